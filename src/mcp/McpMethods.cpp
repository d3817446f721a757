#include "mcp/McpMethods.h"

#include "mcp/McpRecords.h"

#include <array>

namespace corvanta::mcp {

namespace {

using R = McpRecords;

constexpr auto kLegacy = MethodEra::Legacy;
constexpr auto kBoth = MethodEra::Both;

constexpr std::array<McpMethod, 19> kMethods = {{
    {MethodId::Ping, "ping", ParamsRule::None, &R::emptyResult, {}, false, kLegacy},
    {MethodId::ListTools, "tools/list", ParamsRule::Whole, &R::listToolsResult, "tools"},
    {MethodId::CallTool, "tools/call", ParamsRule::NameArguments, &R::callToolResult, {}, true, kBoth, true},
    {MethodId::ListResources, "resources/list", ParamsRule::Whole, &R::listResourcesResult, "resources"},
    {MethodId::ListResourceTemplates, "resources/templates/list", ParamsRule::Whole, &R::listResourceTemplatesResult, "resourceTemplates"},
    {MethodId::ReadResource, "resources/read", ParamsRule::Uri, &R::readResourceResult, {}, true, kBoth, true},
    {MethodId::SubscribeResource, "resources/subscribe", ParamsRule::Uri, &R::emptyResult, {}, false, kLegacy},
    {MethodId::UnsubscribeResource, "resources/unsubscribe", ParamsRule::Uri, &R::emptyResult, {}, false, kLegacy},
    {MethodId::ListPrompts, "prompts/list", ParamsRule::Whole, &R::listPromptsResult, "prompts"},
    {MethodId::GetPrompt, "prompts/get", ParamsRule::NameArguments, &R::getPromptResult, {}, true, kBoth, true},
    {MethodId::Complete, "completion/complete", ParamsRule::Whole, &R::completeResult, {}},
    {MethodId::SetLoggingLevel, "logging/setLevel", ParamsRule::Level, &R::emptyResult, {}, false, kLegacy},
    {MethodId::Discover, "server/discover", ParamsRule::None, &R::discoverResult, {}, false, MethodEra::Modern},
    // Listed after tools/call, so that the name finds the plain call.
    {MethodId::CallToolAsTask, "tools/call", ParamsRule::NameArgumentsTask, &R::createTaskResult, {}, false, kLegacy},
    {MethodId::GetTask, "tasks/get", ParamsRule::TaskId, &R::getTaskResult, {}},
    {MethodId::GetTaskResult, "tasks/result", ParamsRule::TaskId, &R::callToolResult, {}, false, kLegacy},
    {MethodId::ListTasks, "tasks/list", ParamsRule::Whole, &R::listTasksResult, "tasks", false, kLegacy},
    {MethodId::CancelTask, "tasks/cancel", ParamsRule::TaskId, &R::cancelTaskResult, {}},
    {MethodId::UpdateTask, "tasks/update", ParamsRule::TaskInput, &R::emptyResult, {}, false, MethodEra::Modern},
}};

// The table is indexed by id.
constexpr bool indexedById()
{
    for (std::size_t i = 0; i < kMethods.size(); ++i)
        if (static_cast<std::size_t>(kMethods[i].id) != i)
            return false;
    return true;
}
// Swapped rows stop the build here; otherwise mcpMethod would return another method's entry.
static_assert(indexedById());

// A missing member becomes null, so its key is still sent and the server judges it.
Json memberOrNull(const Json &params, std::string_view key)
{
    const Json *m = member(params, key);
    return m ? *m : Json();
}

} // namespace

std::span<const McpMethod> mcpMethods() { return kMethods; }

const McpMethod &mcpMethod(MethodId id) { return kMethods[static_cast<std::size_t>(id)]; }

const McpMethod *findMcpMethod(std::string_view name)
{
    for (const McpMethod &method : kMethods)
        if (method.name == name)
            return &method;
    return nullptr;
}

std::optional<Json> methodParams(const McpMethod &method, const Json &given)
{
    switch (method.params) {
    case ParamsRule::None:
        return std::nullopt;
    case ParamsRule::Whole:
        return given.is_object() ? given : Json::object();
    case ParamsRule::NameArguments: {
        const Json *args = member(given, "arguments");
        return Json{{"name", memberOrNull(given, "name")}, {"arguments", args && !args->is_null() ? *args : Json::object()}};
    }
    case ParamsRule::NameArgumentsTask: {
        const Json *args = member(given, "arguments");
        Json p{{"name", memberOrNull(given, "name")}, {"arguments", args && !args->is_null() ? *args : Json::object()}};
        const Json *task = member(given, "task");
        p["task"] = task && task->is_object() ? *task : Json::object();
        return p;
    }
    case ParamsRule::TaskId:
        return Json{{"taskId", memberOrNull(given, "taskId")}};
    case ParamsRule::TaskInput: {
        const Json *responses = member(given, "inputResponses");
        return Json{{"taskId", memberOrNull(given, "taskId")}, {"inputResponses", responses ? *responses : Json::object()}};
    }
    case ParamsRule::Uri:
        return Json{{"uri", memberOrNull(given, "uri")}};
    case ParamsRule::Level: {
        const Json level = memberOrNull(given, "level");
        return Json{{"level", level.is_string() ? level.get<std::string>() : dumpJson(level)}};
    }
    }
    return std::nullopt;
}

} // namespace corvanta::mcp
