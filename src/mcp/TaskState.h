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

} // namespace corvanta::mcp
