#pragma once

#include "core/Json.h"
#include "mcp/TaskState.h"
#include "ui/common/LatestRequest.h"
#include "ui/features/RequestRun.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace corvanta {

class ActiveRequester;
class CallHistory;
class TaskModel;
struct TaskEntry;

// What the Tools view works on, without its widgets: the listed tools, the selected one with its
// argument values, the running call and its last outcome.
class ToolsModel : public QObject
{
    Q_OBJECT
public:
    // A listing run stops at the first page that brings it to this many tools.
    static constexpr std::size_t kToolLimit = 1000;

    // Starts loading at once when there is a connection.
    explicit ToolsModel(ActiveRequester *requester, QObject *parent = nullptr);
    ~ToolsModel() override;

    ActiveRequester *requester() const;
    // The connection the list was asked of; a new one loads the list again.
    const std::optional<QString> &connectionId() const { return m_connectionId; }

    const std::vector<Json> &tools() const { return m_tools; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString> &listError() const { return m_listError; }
    const std::optional<QString> &selectedName() const { return m_selectedName; }
    const Json &values() const { return m_values; }
    bool isRunning() const { return m_run.isRunning() || m_taskStarting; }
    const SharedJson &result() const { return m_result; }
    // The arguments the last call sent, defaults filled in.
    const Json &sentArguments() const { return m_sentArguments; }
    const std::optional<QString> &callError() const { return m_callError; }
    // The running call: its state and the server's progress.
    ui::RequestRun &run() { return m_run; }
    const ui::RequestRun &run() const { return m_run; }
    // The selection the shown outcome belongs to; stale once another tool is selected.
    ui::LatestRequest::Ticket selection() const { return m_selection.latest(); }

    // The tasks of the active connection; null while there is none.
    std::shared_ptr<TaskModel> tasks() const;
    // How the selected tool may run: plain call, either, or only as a task.
    mcp::TaskRun taskRun() const;
    // The task the outcome follows (started with "Run as task", or a call the server turned into
    // one), while it belongs to the current selection.
    const std::optional<std::string> &followedTask() const { return m_followedTask; }
    const TaskEntry *followedEntry() const;
    // A task still running when another call of the tool started: it goes on beside the new
    // call, and its result comes into the result area only when asked for.
    const TaskEntry *asideEntry() const;
    // Follows the task set aside again, in place of the last call's outcome; false while a call
    // is running or there is none.
    bool showAsideTask();

    // Why the tool cannot be run on this connection (its header declarations are invalid); none
    // when it can.
    std::optional<QString> toolProblem(const QString &name) const;

    // Derived.
    const Json *selectedTool() const;
    QStringList missingRequired() const;
    bool canRun() const;
    // The active configuration, whose call history the calls go to.
    std::optional<QString> activeConfigId() const;

    // A tool counts as read-only only when `annotations.readOnlyHint` is exactly true.
    static bool isReadOnly(const Json &tool);
    // The tool's `title` when it is non-empty text, else its `name`.
    static QString displayName(const Json &tool);

    // Loads the list again, unless there is no connection to ask.
    void reload();
    // Selects the first listed tool of that name with these values; no result, no error.
    void select(const QString &name, Json values = Json::object());
    void setValues(Json values) { m_values = std::move(values); }
    // Calls the selected tool with the values, when it can run; false when it did not start.
    bool runSelected();
    // Starts the selected tool as a task through the connection's tasks; the outcome follows the
    // task and takes its result once it ends. False when it did not start.
    bool runSelectedAsTask();
    // Gives up on the running call at once and tells the server; a late result is dropped.
    bool cancel() { return m_run.cancel(); }

signals:
    // The connection changed; a load follows when there is one.
    void connectionIdChanged();
    // A load started or ended; `replaced` when it brought a new list.
    void listChanged(bool replaced);
    // The call ended; `shown` when its outcome belongs to the current selection.
    void callFinished(bool shown);
    // The followed task started, changed its state or ended.
    void taskChanged();

private:
    QCoro::Task<> load(ui::LatestRequest::Ticket ticket);
    void onConnectionIdChanged();
    void onRunFinished();
    QCoro::Task<> startTask(QString name, Json arguments, ui::LatestRequest::Ticket selection);
    void follow(const std::string &taskId);
    void putFollowedAside();
    void dropAside();
    void onTaskChanged(const QString &taskId);

    QPointer<ActiveRequester> m_requester;
    QPointer<CallHistory> m_history;
    std::optional<QString> m_connectionId;

    std::vector<Json> m_tools;
    bool m_loading = false;
    std::optional<QString> m_listError;
    std::optional<QString> m_selectedName;
    Json m_values = Json::object();
    SharedJson m_result; // shared with the event log
    Json m_sentArguments = Json::object();
    std::optional<QString> m_callError;

    // Only the latest load may change the list; a call's outcome shows only for the selection it
    // was started from and only when no later call was started.
    ui::LatestRequest m_load;
    ui::RequestRun m_run;
    ui::LatestRequest m_selection; // a new one per selection
    ui::LatestRequest::Ticket m_callSelection;

    bool m_taskStarting = false;
    std::optional<std::string> m_followedTask;
    std::weak_ptr<TaskModel> m_followedModel;
    QMetaObject::Connection m_taskConnection;
    std::optional<std::string> m_asideTask;
    std::weak_ptr<TaskModel> m_asideModel;
    QMetaObject::Connection m_asideConnection;
};

} // namespace corvanta
