#pragma once

#include "core/Json.h"
#include "ui/common/LatestRequest.h"
#include "ui/features/RequestRun.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvanta {

class ActiveRequester;

// What the Prompts view works on, without its widgets: the listed prompts, the selected one,
// the running get and the messages it rendered to.
class PromptsModel : public QObject
{
    Q_OBJECT
public:
    // Starts loading at once when there is a connection.
    explicit PromptsModel(ActiveRequester *requester, QObject *parent = nullptr);
    ~PromptsModel() override;

    ActiveRequester *requester() const;

    const Json &prompts() const { return m_prompts; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString> &listError() const { return m_listError; }
    const std::optional<QString> &selectedName() const { return m_selected; }
    // The first listed prompt of the selected name, or null.
    const Json *selectedPrompt() const;
    bool isGetting() const { return m_run.isRunning(); }
    const std::optional<Json> &messages() const { return m_messages; }
    const std::optional<QString> &resultDescription() const { return m_description; }
    const std::optional<QString> &getError() const { return m_getError; }
    // The prompt and arguments of the last get sent, as they went.
    const QString &sentName() const { return m_sentName; }
    const Json &sentArguments() const { return m_sentArguments; }
    ui::RequestRun &run() { return m_run; }

    // Loads the first page of prompts; only the most recent load counts.
    QCoro::Task<> load();
    // Selects the prompt of that name, with no messages and no error.
    void select(const QString &name);
    // Sends "prompts/get" for the selected prompt with these arguments; ends with the get.
    QCoro::Task<> get(Json arguments);
    bool cancel() { return m_run.cancel(); }

signals:
    // A load started or ended.
    void listChanged();
    // The get ended; `shown` when its outcome belongs to the current selection.
    void getFinished(bool shown);

private:
    void onConnectionChanged();
    void onRunFinished();

    QPointer<ActiveRequester> m_requester;
    std::optional<QString> m_connectionId;
    Json m_prompts = Json::array();
    bool m_loading = false;
    std::optional<QString> m_listError;
    std::optional<QString> m_selected;
    std::optional<Json> m_messages;
    std::optional<QString> m_description;
    std::optional<QString> m_getError;
    QString m_sentName;
    Json m_sentArguments = Json::object();
    ui::LatestRequest m_load;
    ui::RequestRun m_run;
    ui::LatestRequest m_selection; // a new one per selection, so a get answers only the selection it was sent for
    ui::LatestRequest::Ticket m_getSelection;
};

} // namespace corvanta
