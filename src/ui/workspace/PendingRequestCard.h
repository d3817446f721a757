#pragma once

#include "connections/PendingRequests.h"

#include <QFrame>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace corvanta {

namespace ui {
class SchemaForm;
}
namespace schema {
class Validator;
}

// One request from a server that waits for the user: a sampling request answered with a written
// reply or rejected, an elicitation form accepted, declined or cancelled, or a URL opened only
// once the user agrees. Its answer goes to the pending-request model.
class PendingRequestCard : public QFrame
{
    Q_OBJECT
public:
    using UrlOpener = std::function<QCoro::Task<void>(QString url)>;
    // Longest message text shown; the rest is counted, not laid out.
    static constexpr qsizetype kShownChars = 4000;
    static constexpr int kShownMessages = 50;

    // `openUrl` defaults to the system browser through the open-URL policy.
    // `requests` is the model the request waits in (the connector's).
    PendingRequestCard(PendingRequests &requests, const PendingRequest &request, UrlOpener openUrl = {}, QWidget *parent = nullptr);

    qint64 requestId() const { return m_id; }
    QPlainTextEdit *answerText() const { return m_answer; }
    QLineEdit *modelEdit() const { return m_model; }
    QComboBox *stopReasonBox() const { return m_stopReason; }
    ui::SchemaForm *form() const { return m_form; }
    QPushButton *primaryButton() const { return m_primary; }
    QLabel *errorLabel() const { return m_error; }
    // What the form's values break in the requested schema, one rule a line; hidden when none.
    QLabel *problemsLabel() const { return m_problems; }

    // The server's time-out as it runs down; hidden when none is known.
    QLabel *countdownLabel() const { return m_countdown; }
    // "Times out in 1:05"
    static QString countdownText(qint64 msLeft);
    // Withdrawn or timed out: the card says so and stays until dismissed.
    bool isEnded() const { return m_ended; }
    QLabel *endedLabel() const { return m_endedLabel; }
    QPushButton *dismissButton() const { return m_dismiss; }
    // Puts the keyboard in the card's first field (or its main button).
    void focusAnswer();
    // Sampling is deprecated in 2026-07-28: a request from a connection speaking it says so.
    void setModern(bool modern);
    // Null for a request that is not sampling.
    QLabel *deprecatedBadge() const { return m_deprecated; }

    // The result a written sampling answer sends.
    static Json samplingResult(const QString &text, const QString &model, const QString &stopReason);

signals:
    // The card is going: answered, dropped with its connection, or dismissed once ended.
    void closing(qint64 id);

private:
    void end(const QString &why);
    QLabel *m_deprecated = nullptr;
    void leave();
    void tick();
    void buildSampling(const PendingRequest &request);
    void buildForm(const PendingRequest &request);
    void buildUrl(const PendingRequest &request);
    QPushButton *addButton(const QString &text, const char *variant, const QString &objectName);
    void answer(Json result);
    void refreshPrimary();
    QString formProblems() const;
    QCoro::Task<void> openAndAccept(QString url);

    qint64 m_id;
    QPointer<PendingRequests> m_requests;
    UrlOpener m_openUrl;
    QWidget *m_body = nullptr;
    QWidget *m_buttons = nullptr;
    QPlainTextEdit *m_answer = nullptr;
    QLineEdit *m_model = nullptr;
    QComboBox *m_stopReason = nullptr;
    ui::SchemaForm *m_form = nullptr;
    std::shared_ptr<const schema::Validator> m_validator;
    QLabel *m_problems = nullptr;
    QPushButton *m_primary = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_countdown = nullptr;
    QTimer *m_ticker = nullptr;
    std::optional<qint64> m_deadline;
    bool m_ended = false;
    QLabel *m_endedLabel = nullptr;
    QPushButton *m_dismiss = nullptr;
};

} // namespace corvanta
