#pragma once

#include "core/Json.h"
#include "mcp/McpMethods.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvanta {

// One task the server runs for this connection, as last seen.
struct TaskEntry
{
    std::string taskId;
    QString toolName; // empty for a task only a list named
    Json arguments = Json::object();
    // working, input_required, completed, failed, cancelled, or "unknown" once the connection
    // closed (or polling stopped) before the task ended.
    std::string status;
    std::optional<std::string> statusMessage;
    std::string createdAt;
    std::string lastUpdatedAt;
    std::optional<std::chrono::milliseconds> ttl; // none: unlimited
    std::optional<std::chrono::milliseconds> pollInterval; // the server's suggestion
    qint64 seenAt = 0; // ms since epoch: when this client learnt of the task
    qint64 changedAt = 0; // ms since epoch: the latest change seen
    // The tool's result once the task completed (or failed with a result, 2025-11-25).
    std::optional<Json> result;
    // The JSON-RPC error of a failed task.
    std::optional<Json> error;
    // What this client has to say about the task (why its state is unknown, a fetch that failed).
    QString note;
    // The input the task waits for ({key: {method, params}}), not yet answered.
    Json inputRequests = Json::object();
    bool polled = false; // started here, so followed until it ends

    bool isFinished() const;
    bool isUnknown() const { return status == "unknown"; }
};

// Every task of one live connection, fed by both protocol eras: 2025-11-25's task-augmented tool
// calls with tasks/get polling, tasks/result, tasks/list, tasks/cancel and status notifications;
// the 2026-07-28 tasks extension's handles, tasks/get polling with inline results, tasks/update
// for the input a task asks for, tasks/cancel and notifications/tasks. Polling is bounded: never
// faster than kMinPollInterval, and it stops once a task has outlived its time to live.
class TaskModel : public QObject
{
    Q_OBJECT
public:
    // Sends one method of the table on the connection, logged like every request.
    using Sender = std::function<QCoro::Task<Json>(mcp::MethodId method, Json params)>;
    // Answers the input requests of a task ({key: request}) through the connection's handlers: {key: result}.
    using Answerer = std::function<QCoro::Task<Json>(Json inputRequests, std::string taskId)>;

    static constexpr std::chrono::milliseconds kMinPollInterval{500};
    static constexpr std::chrono::milliseconds kMaxPollInterval{30000};
    static constexpr std::chrono::milliseconds kDefaultPollInterval{2000};
    // What "Run as task" asks for.
    static constexpr qint64 kDefaultTtlMs = 10 * 60 * 1000;
    // Polls that fail in a row before the task is given up as unknown.
    static constexpr int kMaxPollFailures = 3;

    TaskModel(Sender send, Answerer answer, QObject *parent = nullptr);
    ~TaskModel() override;

    // Set once the connection has started: whether it speaks the 2026 era.
    void setModern(bool modern) { m_modern = modern; }
    bool isModern() const { return m_modern; }

    const std::vector<TaskEntry> &entries() const { return m_entries; }
    const TaskEntry *find(const std::string &taskId) const;

    // What starting a task came to: the task's id, or the tool's result when the server
    // answered at once (the extension lets the server decide).
    struct Started
    {
        std::optional<std::string> taskId;
        Json result;
    };
    // Calls the tool as a task: 2025-11-25 with `task` {ttl} in its params, 2026-07-28 as a plain
    // call that the server may answer with a handle. The task is followed until it ends.
    QCoro::Task<Started> callAsTask(QString name, Json arguments, std::optional<qint64> ttlMs = std::nullopt);

    // A task the server named in a tools/call answer ({task} of 2025-11-25, or the extension's
    // handle): added (or brought up to date) and followed until it ends.
    void adopt(const Json &answer, const QString &toolName, const Json &arguments);
    // A status notification's params (notifications/tasks/status, notifications/tasks).
    void applyNotification(const Json &task);

    // tasks/get once; the entry is brought up to date.
    QCoro::Task<Json> refresh(std::string taskId);
    // tasks/cancel; the entry shows what the server answered (a cancellation is cooperative in
    // the extension, so polling goes on until the task ends).
    QCoro::Task<Json> cancel(std::string taskId);
    // tasks/list (2025-11-25 only): tasks this client did not start are added, not followed.
    QCoro::Task<Json> list(Json params = Json::object());

    // The connection closed: tasks that had not ended are unknown from now on, never failed.
    void connectionClosed();
    bool isClosed() const { return m_closed; }

signals:
    void added(const QString &taskId);
    void changed(const QString &taskId);

private:
    TaskEntry *entry(const std::string &taskId);
    TaskEntry &ensure(const std::string &taskId);
    // Takes a task's state as the server gave it; true when the entry changed.
    void apply(const Json &task);
    void touched(TaskEntry &e, bool isNew);
    void markUnknown(TaskEntry &e, const QString &why);
    void follow(const std::string &taskId);
    QCoro::Task<void> poll(std::string taskId);
    QCoro::Task<void> fetchResult(std::string taskId);
    QCoro::Task<void> answerInput(std::string taskId);
    std::chrono::milliseconds interval(const TaskEntry &e) const;

    Sender m_send;
    Answerer m_answer;
    bool m_modern = false;
    bool m_closed = false;
    std::vector<TaskEntry> m_entries;
    std::set<std::string> m_polling;
    std::set<std::string> m_fetching; // tasks/result outstanding (2025-11-25)
    std::set<std::string> m_answering; // input being answered (the extension)
    std::map<std::string, std::set<std::string>> m_answeredKeys; // input keys already taken up
};

} // namespace corvanta
