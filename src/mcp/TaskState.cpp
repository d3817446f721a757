#include "mcp/TaskState.h"

namespace corvanta::mcp {

namespace {

// A whole, non-negative number of milliseconds; anything else says nothing.
std::optional<std::chrono::milliseconds> millis(const Json &task, std::string_view modern, std::string_view legacy)
{
    const Json *value = member(task, modern);
    if (!value)
        value = member(task, legacy);
    if (!value || !value->is_number() || value->get<double>() < 0)
        return std::nullopt;
    // Beyond a year means nothing to a poller; the cap keeps the arithmetic safe.
    const double ms = std::min(value->get<double>(), 365.0 * 24 * 3600 * 1000);
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

} // namespace

bool isTaskHandle(const Json &result)
{
    const Json *kind = member(result, "resultType");
    return kind && kind->is_string() && kind->get_ref<const std::string &>() == "task";
}

TaskState TaskState::read(const Json &task)
{
    TaskState state;
    state.taskId = stringMember(task, "taskId").value_or(std::string());
    state.status = stringMember(task, "status").value_or(std::string());
    state.statusMessage = stringMember(task, "statusMessage");
    state.createdAt = stringMember(task, "createdAt").value_or(std::string());
    state.lastUpdatedAt = stringMember(task, "lastUpdatedAt").value_or(std::string());
    state.ttl = millis(task, "ttlMs", "ttl");
    state.pollInterval = millis(task, "pollIntervalMs", "pollInterval");
    return state;
}

bool isTerminalTaskStatus(std::string_view status) { return status == "completed" || status == "failed" || status == "cancelled"; }

TaskRun toolTaskRun(const Json &serverCapabilities, const Json &tool, bool modern)
{
    if (modern)
        return TaskRun::PlainOnly;
    const Json *tasks = member(serverCapabilities, "tasks");
    const Json *requests = tasks ? member(*tasks, "requests") : nullptr;
    const Json *tools = requests ? member(*requests, "tools") : nullptr;
    if (!tools || !member(*tools, "call"))
        return TaskRun::PlainOnly;
    const Json *execution = member(tool, "execution");
    const auto support = execution ? stringMember(*execution, "taskSupport") : std::nullopt;
    if (support == "required")
        return TaskRun::TaskOnly;
    if (support == "optional")
        return TaskRun::Either;
    return TaskRun::PlainOnly;
}

} // namespace corvanta::mcp
