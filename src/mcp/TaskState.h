#pragma once

#include "core/Json.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::mcp {

// The tasks extension's name, as client and server capabilities spell it.
inline constexpr std::string_view kTasksExtension = "io.modelcontextprotocol/tasks";

// A tools/call answer that is a task's handle (the tasks extension) rather than the tool's result.
bool isTaskHandle(const Json &result);

// What a task's state says, read the same way from either revision (`ttl`/`pollInterval` of
// 2025-11-25, `ttlMs`/`pollIntervalMs` of the extension).
struct TaskState
{
    std::string taskId;
    std::string status; // working, input_required, completed, failed or cancelled
    std::optional<std::string> statusMessage;
    std::string createdAt;
    std::string lastUpdatedAt;
    // None: unlimited, or not said.
    std::optional<std::chrono::milliseconds> ttl;
    std::optional<std::chrono::milliseconds> pollInterval;

    static TaskState read(const Json &task);
};

bool isTerminalTaskStatus(std::string_view status);

// How a tool may be run, for "Run tool" and "Run as task": a plain call only, either way, or
// only as a task. 2025-11-25 asks the server's `tasks.requests.tools.call` capability and the
// tool's `execution.taskSupport`; with the tasks extension (2026-07-28) the server decides per
// call, so every tool runs as a plain call, which may come back as a task.
enum class TaskRun { PlainOnly, Either, TaskOnly };
TaskRun toolTaskRun(const Json &serverCapabilities, const Json &tool, bool modern);

} // namespace corvanta::mcp
