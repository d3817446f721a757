#include "connections/Tasks.h"

#include "core/Error.h"
#include "mcp/McpRecords.h"
#include "mcp/TaskState.h"

#include <QDateTime>
#include <QPointer>

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace corvanta {

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QString messageOf(const std::exception &e)
{
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

} // namespace

bool TaskEntry::isFinished() const { return mcp::isTerminalTaskStatus(status) || isUnknown(); }

TaskModel::TaskModel(Sender send, Answerer answer, QObject *parent) : QObject(parent), m_send(std::move(send)), m_answer(std::move(answer))
{ }

TaskModel::~TaskModel() = default;

const TaskEntry *TaskModel::find(const std::string &taskId) const
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const TaskEntry &e) { return e.taskId == taskId; });
    return it == m_entries.end() ? nullptr : &*it;
}

TaskEntry *TaskModel::entry(const std::string &taskId) { return const_cast<TaskEntry *>(find(taskId)); }

TaskEntry &TaskModel::ensure(const std::string &taskId)
{
    if (TaskEntry *e = entry(taskId))
        return *e;
    TaskEntry e;
    e.taskId = taskId;
    e.seenAt = e.changedAt = nowMs();
    m_entries.push_back(std::move(e));
    return m_entries.back();
}

void TaskModel::touched(TaskEntry &e, bool isNew)
{
    e.changedAt = nowMs();
    const QString id = toQString(e.taskId);
    if (isNew)
        emit added(id);
    else
        emit changed(id);
}

void TaskModel::apply(const Json &task)
{
    const mcp::TaskState state = mcp::TaskState::read(task);
    if (state.taskId.empty())
        return;
    const bool isNew = !find(state.taskId);
    TaskEntry &e = ensure(state.taskId);
    // An ended task stays ended, whatever a late or confused answer says.
    if (mcp::isTerminalTaskStatus(e.status) && state.status != e.status) {
        if (isNew)
            touched(e, true);
        return;
    }
    // A server may keep the last working message on the ended task ("Generating report…"):
    // once ended, the status is what the entry shows, unless the server said something new.
    // The message an ended task ended with stays.
    if (!mcp::isTerminalTaskStatus(e.status)) {
        if (mcp::isTerminalTaskStatus(state.status) && state.statusMessage == e.statusMessage)
            e.statusMessage.reset();
        else
            e.statusMessage = state.statusMessage;
    }
    if (!state.status.empty())
        e.status = state.status;
    if (!state.createdAt.empty())
        e.createdAt = state.createdAt;
    if (!state.lastUpdatedAt.empty())
        e.lastUpdatedAt = state.lastUpdatedAt;
    if (member(task, "ttl") || member(task, "ttlMs"))
        e.ttl = state.ttl;
    if (state.pollInterval)
        e.pollInterval = state.pollInterval;
    const Json *requests = member(task, "inputRequests");
    e.inputRequests = e.status == "input_required" && requests && requests->is_object() ? *requests : Json::object();
    if (const Json *result = member(task, "result"); result && result->is_object() && e.status == "completed") {
        Json checked = *result;
        try {
            check::enforce(*mcp::McpRecords::get().callToolResult, checked);
            e.result = std::move(checked);
        } catch (const std::exception &ex) {
            e.note = QStringLiteral("The task's result does not fit a tool result: ") + messageOf(ex);
            e.error = Json{{"message", toStd(e.note)}};
        }
    }
    if (const Json *error = member(task, "error"); error && error->is_object() && e.status == "failed")
        e.error = *error;
    touched(e, isNew);
}

void TaskModel::markUnknown(TaskEntry &e, const QString &why)
{
    if (e.isFinished())
        return;
    e.status = "unknown";
    e.note = why;
    e.inputRequests = Json::object();
    touched(e, false);
}

std::chrono::milliseconds TaskModel::interval(const TaskEntry &e) const
{
    return std::clamp(e.pollInterval.value_or(kDefaultPollInterval), kMinPollInterval, kMaxPollInterval);
}

void TaskModel::adopt(const Json &answer, const QString &toolName, const Json &arguments)
{
    // 2025-11-25 wraps the task in {task}; the extension's handle is the task itself.
    const Json *wrapped = member(answer, "task");
    const Json &task = wrapped && wrapped->is_object() ? *wrapped : answer;
    const auto id = stringMember(task, "taskId");
    if (!id || id->empty())
        return;
    const bool isNew = !find(*id);
    {
        TaskEntry &e = ensure(*id);
        if (e.toolName.isEmpty())
            e.toolName = toolName;
        if (arguments.is_object())
            e.arguments = arguments;
        e.polled = true;
        if (isNew)
            touched(e, true);
    }
    apply(task);
    follow(*id);
}

void TaskModel::applyNotification(const Json &task)
{
    const auto id = stringMember(task, "taskId");
    if (!id || m_closed)
        return;
    apply(task);
    if (const TaskEntry *e = find(*id); e && e->polled) {
        if (m_modern && e->status == "input_required")
            answerInput(*id);
        else if (!m_modern && (e->status == "input_required" || (e->status == "completed" || e->status == "failed")) && !e->result)
            fetchResult(*id);
    }
}

void TaskModel::follow(const std::string &taskId)
{
    if (m_closed || m_polling.count(taskId))
        return;
    const TaskEntry *e = find(taskId);
    if (!e)
        return;
    m_polling.insert(taskId);
    poll(taskId);
}

QCoro::Task<void> TaskModel::poll(std::string taskId)
{
    QPointer<TaskModel> self(this);
    try {
        int failures = 0;
        for (;;) {
            const TaskEntry *e = find(taskId);
            if (!e || m_closed)
                break;
            if (m_modern && e->status == "input_required")
                answerInput(taskId);
            if (!m_modern && !e->result && (e->status == "input_required" || e->status == "completed" || e->status == "failed")) {
                // tasks/result waits for the end and carries the task's requests for input meanwhile.
                auto fetching = fetchResult(taskId);
                if (e->status != "input_required") {
                    co_await fetching;
                    break;
                }
            }
            if (e->isFinished())
                break;
            const auto wait = interval(*e);
            auto sleeping = QCoro::sleepFor(wait);
            co_await sleeping;
            if (!self)
                co_return;
            e = find(taskId);
            if (!e || m_closed || e->isFinished())
                break;
            // A task past its time to live may be gone: it is not polled for ever.
            if (e->ttl && nowMs() - e->seenAt > e->ttl->count() + wait.count()) {
                markUnknown(*entry(taskId),
                    QStringLiteral("The task outlived its time to live (%1 ms) without ending; it is no longer polled.")
                        .arg(e->ttl->count()));
                break;
            }
            Json got;
            std::optional<QString> failure;
            try {
                auto getting = m_send(mcp::MethodId::GetTask, Json{{"taskId", taskId}});
                got = co_await getting;
            } catch (const std::exception &ex) {
                failure = messageOf(ex);
            }
            if (!self)
                co_return;
            if (m_closed)
                break;
            if (failure) {
                if (++failures >= kMaxPollFailures) {
                    if (TaskEntry *again = entry(taskId))
                        markUnknown(*again, QStringLiteral("Polling the task failed: ") + *failure);
                    break;
                }
                continue;
            }
            failures = 0;
            apply(got);
        }
    } catch (const std::exception &ex) {
        if (self)
            if (TaskEntry *e = entry(taskId))
                markUnknown(*e, QStringLiteral("Following the task failed: ") + messageOf(ex));
    } catch (...) {
        // Nothing can be told about an unknown failure; the entry keeps its last state.
    }
    if (self)
        m_polling.erase(taskId);
}

QCoro::Task<void> TaskModel::fetchResult(std::string taskId)
{
    if (m_fetching.count(taskId))
        co_return;
    m_fetching.insert(taskId);
    QPointer<TaskModel> self(this);
    Json result;
    std::optional<QString> failure;
    try {
        auto fetching = m_send(mcp::MethodId::GetTaskResult, Json{{"taskId", taskId}});
        result = co_await fetching;
    } catch (const std::exception &ex) {
        failure = messageOf(ex);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!self)
        co_return;
    m_fetching.erase(taskId);
    TaskEntry *e = entry(taskId);
    if (!e)
        co_return;
    if (failure) {
        // A failed request's error is what tasks/result gives for it.
        if (mcp::isTerminalTaskStatus(e->status))
            e->error = Json{{"message", toStd(*failure)}};
        else if (!m_closed)
            e->note = QStringLiteral("Fetching the task's result failed: ") + *failure;
    } else {
        e->result = std::move(result);
        // The result means the task ended; the next poll (or this) says how.
        if (!mcp::isTerminalTaskStatus(e->status) && !e->isUnknown()) {
            const Json *isError = member(*e->result, "isError");
            e->status = isError && isError->is_boolean() && isError->get<bool>() ? "failed" : "completed";
            e->statusMessage.reset(); // it spoke of the work, which is over
        }
    }
    touched(*e, false);
}

QCoro::Task<void> TaskModel::answerInput(std::string taskId)
{
    if (m_answering.count(taskId))
        co_return;
    const TaskEntry *e = find(taskId);
    if (!e || !e->inputRequests.is_object() || e->inputRequests.empty())
        co_return;
    // Each key is asked once, however many polls repeat it.
    std::set<std::string> &answered = m_answeredKeys[taskId];
    Json fresh = Json::object();
    for (auto it = e->inputRequests.begin(); it != e->inputRequests.end(); ++it)
        if (!answered.count(it.key()))
            fresh[it.key()] = it.value();
    if (fresh.empty())
        co_return;
    for (auto it = fresh.begin(); it != fresh.end(); ++it)
        answered.insert(it.key());
    m_answering.insert(taskId);
    QPointer<TaskModel> self(this);
    std::optional<QString> failure;
    try {
        auto answering = m_answer(fresh, taskId);
        Json responses = co_await answering;
        if (!self)
            co_return;
        if (!m_closed) {
            auto updating = m_send(mcp::MethodId::UpdateTask, Json{{"taskId", taskId}, {"inputResponses", std::move(responses)}});
            co_await updating;
        }
    } catch (const std::exception &ex) {
        failure = messageOf(ex);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!self)
        co_return;
    m_answering.erase(taskId);
    if (failure) {
        if (TaskEntry *again = entry(taskId); again && !m_closed) {
            again->note = QStringLiteral("Answering the task's request for input failed: ") + *failure;
            touched(*again, false);
        }
    }
}

QCoro::Task<TaskModel::Started> TaskModel::callAsTask(QString name, Json arguments, std::optional<qint64> ttlMs)
{
    QPointer<TaskModel> self(this);
    const Json args = arguments.is_object() ? arguments : Json::object();
    Started started;
    if (m_modern) {
        // The server decides; a handle it answers with is adopted on the way (see the gateway).
        auto calling = m_send(mcp::MethodId::CallTool, Json{{"name", toStd(name)}, {"arguments", args}});
        Json answer = co_await calling;
        if (mcp::isTaskHandle(answer)) {
            started.taskId = stringMember(answer, "taskId");
            if (self && started.taskId && !find(*started.taskId))
                adopt(answer, name, args);
        }
        started.result = std::move(answer);
        co_return started;
    }
    Json params{{"name", toStd(name)}, {"arguments", args}, {"task", {{"ttl", ttlMs.value_or(kDefaultTtlMs)}}}};
    auto calling = m_send(mcp::MethodId::CallToolAsTask, std::move(params));
    Json answer = co_await calling;
    started.taskId = stringMember(answer["task"], "taskId");
    if (self)
        adopt(answer, name, args);
    started.result = std::move(answer);
    co_return started;
}

QCoro::Task<Json> TaskModel::refresh(std::string taskId)
{
    QPointer<TaskModel> self(this);
    auto getting = m_send(mcp::MethodId::GetTask, Json{{"taskId", taskId}});
    Json got = co_await getting;
    if (self && !m_closed)
        apply(got);
    co_return got;
}

QCoro::Task<Json> TaskModel::cancel(std::string taskId)
{
    QPointer<TaskModel> self(this);
    auto cancelling = m_send(mcp::MethodId::CancelTask, Json{{"taskId", taskId}});
    Json answer = co_await cancelling;
    // 2025-11-25 answers with the task; the extension with an empty acknowledgement.
    if (self && !m_closed && member(answer, "taskId"))
        apply(answer);
    co_return answer;
}

QCoro::Task<Json> TaskModel::list(Json params)
{
    QPointer<TaskModel> self(this);
    auto listing = m_send(mcp::MethodId::ListTasks, params.is_object() ? params : Json::object());
    Json answer = co_await listing;
    if (self && !m_closed)
        if (const Json *tasks = member(answer, "tasks"); tasks && tasks->is_array())
            for (const Json &task : *tasks)
                apply(task);
    co_return answer;
}

void TaskModel::connectionClosed()
{
    if (m_closed)
        return;
    m_closed = true;
    for (TaskEntry &e : m_entries)
        markUnknown(e, QStringLiteral("The connection closed before the task ended; its state is unknown."));
}

} // namespace corvanta
