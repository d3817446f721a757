#pragma once

#include "core/Json.h"
#include "ui/common/LatestRequest.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>

class QCompleter;
class QLineEdit;
class QStringListModel;

namespace corvanta {
class ActiveRequester;
}

namespace corvanta::ui {

// Offers the server's completion/complete suggestions for one argument input while the user
// types: asks once typing pauses, and only the answer to the latest question is shown.
class ArgumentCompleter : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 200;
    // The other arguments already filled in, sent as `context.arguments`.
    using ContextFn = std::function<Json()>;

    // `ref`: {type: "ref/prompt", name} or {type: "ref/resource", uri}.
    ArgumentCompleter(QLineEdit *input, ActiveRequester *requester, Json ref, QString argument, ContextFn context);

    QStringList suggestions() const { return m_suggestions; }
    QCompleter *completer() const { return m_completer; }
    // Whether the server connected now declares the `completions` capability.
    static bool serverCompletes(const ActiveRequester *requester);
    // Whether the input's completion popup is showing: Enter there picks a value, it sends nothing.
    static bool popupOpen(const QLineEdit *input);

signals:
    void suggestionsChanged(const QStringList &values);

private:
    QCoro::Task<> ask(LatestRequest::Ticket ticket, QString value);

    QPointer<QLineEdit> m_input;
    QPointer<ActiveRequester> m_requester;
    Json m_ref;
    QString m_argument;
    ContextFn m_context;
    QTimer m_debounce;
    LatestRequest m_question;
    QStringList m_suggestions;
    QCompleter *m_completer;
    QStringListModel *m_model;
};

} // namespace corvanta::ui
