#pragma once

#include "core/Json.h"
#include "core/ValidationReport.h"

#include <optional>
#include <span>
#include <string_view>

namespace corvanta::mcp {

struct McpRecords;

// The requests this client issues, one entry each in the method table.
enum class MethodId {
    Ping,
    ListTools,
    CallTool,
    ListResources,
    ListResourceTemplates,
    ReadResource,
    SubscribeResource,
    UnsubscribeResource,
    ListPrompts,
    GetPrompt,
    Complete,
    SetLoggingLevel,
    Discover,
    // Tasks: the 2025-11-25 utility, and the tasks extension of 2026-07-28.
    CallToolAsTask, // tools/call with `task` in its params (2025-11-25)
    GetTask,
    GetTaskResult,
    ListTasks,
    CancelTask,
    UpdateTask,
};

// The protocol revisions a method exists in.
enum class MethodEra {
    Both,
    Legacy, // only with the initialize handshake (2025-11-25 and earlier)
    Modern, // only in stateless requests (2026-07-28)
};

// What a method takes from the parameters a caller hands it.
enum class ParamsRule {
    None, // nothing: the request has no params member
    Whole, // the whole parameter object (a cursor, a completion reference)
    NameArguments, // `name`, and `arguments` (an empty object when absent or null)
    Uri, // `uri` only
    Level, // `level` only, as text
    NameArgumentsTask, // as NameArguments, and `task` ({ttl}) when given
    TaskId, // `taskId` only
    TaskInput, // `taskId` and `inputResponses`
};

struct McpMethod
{
    MethodId id;
    std::string_view name;
    ParamsRule params;
    check::RulePtr McpRecords::*result;
    // The array member of a list result that pages extend; empty for other methods.
    std::string_view listMember;
    // The request asks for progress (`_meta.progressToken`) and may be cancelled while it runs.
    bool reportsProgress = false;
    MethodEra era = MethodEra::Both;
    // The server may answer with a request for input first (and the retry carries the answers).
    bool takesInput = false;
};

// Every method, in the order the protocol documents them.
std::span<const McpMethod> mcpMethods();
const McpMethod &mcpMethod(MethodId id);
// Null when the client does not issue this method.
const McpMethod *findMcpMethod(std::string_view name);

// The params sent for a caller's parameters: exactly what the method passes on.
std::optional<Json> methodParams(const McpMethod &method, const Json &given);

} // namespace corvanta::mcp
