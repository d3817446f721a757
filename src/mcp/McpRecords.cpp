#include "mcp/McpRecords.h"

namespace corvanta::mcp {

using namespace corvanta::check;

// The set is built on the first call and shared from then on. Initialization of a local static is
// thread-safe in C++, and the const reference keeps callers from altering shared rules.
const McpRecords &McpRecords::get()
{
    static const McpRecords records;
    return records;
}

McpRecords::McpRecords()
{
    const RulePtr meta = object();
    const RulePtr strings = arrayOf(string());
    const auto listChanged = [] { return opt("listChanged", boolean()); };
    // Members every result may carry from 2026-07-28 on: its kind, and how long it may be cached.
    const RulePtr resultType = oneOf({"complete", "input_required"});
    const auto result = [&](std::vector<Field> fields, Others others) {
        fields.push_back(opt("resultType", resultType));
        fields.push_back(opt("ttlMs", integer()));
        fields.push_back(opt("cacheScope", oneOf({"public", "private"})));
        return record(std::move(fields), others);
    };

    icon = record(
        {req("src", string()), opt("mimeType", string()), opt("sizes", strings), opt("theme", oneOf({"light", "dark"}))}, Others::Trimmed);
    const RulePtr icons = arrayOf(icon);
    implementation = record({req("name", string()), opt("title", string()), opt("icons", icons), req("version", string()),
                                opt("websiteUrl", string()), opt("description", string())},
        Others::Trimmed);
    serverCapabilities = record(
        {opt("experimental", mapOf(objectOrArray())), opt("logging", objectOrArray()), opt("completions", objectOrArray()),
            opt("prompts", record({listChanged()}, Others::Trimmed)),
            opt("resources", record({opt("subscribe", boolean()), listChanged()}, Others::Trimmed)),
            opt("tools", record({listChanged()}, Others::Trimmed)), opt("tasks", object()), opt("extensions", mapOf(objectOrArray()))},
        Others::Trimmed);
    initializeResult = result({req("protocolVersion", string()), req("capabilities", serverCapabilities), req("serverInfo", implementation),
                                  opt("instructions", string()), opt("_meta", meta)},
        Others::Retained);
    emptyResult = result({opt("_meta", meta)}, Others::Exact);

    // Input and output schemas: an object schema; everything else in them is the validator's business.
    const RulePtr objectSchema =
        record({req("type", literal("object")), opt("properties", mapOf(objectOrArray())), opt("required", strings)}, Others::Retained);
    const RulePtr toolAnnotations = record({opt("title", string()), opt("readOnlyHint", boolean()), opt("destructiveHint", boolean()),
                                               opt("idempotentHint", boolean()), opt("openWorldHint", boolean())},
        Others::Trimmed);
    const RulePtr execution = record({opt("taskSupport", oneOf({"required", "optional", "forbidden"}))}, Others::Trimmed);
    tool = record(
        {req("name", string()), opt("title", string()), opt("icons", icons), opt("description", string()), req("inputSchema", objectSchema),
            opt("outputSchema", objectSchema), opt("annotations", toolAnnotations), opt("execution", execution), opt("_meta", meta)},
        Others::Trimmed);
    listToolsResult = result({req("tools", arrayOf(tool)), opt("nextCursor", string()), opt("_meta", meta)}, Others::Retained);

    annotations = record(
        {opt("audience", arrayOf(oneOf({"user", "assistant"}))), opt("priority", numberRange(0, 1)), opt("lastModified", dateTime())},
        Others::Trimmed);
    const auto resourceFields = [&](std::vector<Field> extra) {
        std::vector<Field> fields{req("name", string()), opt("title", string()), opt("icons", icons), req("uri", string()),
            opt("description", string()), opt("mimeType", string()), opt("size", number()), opt("annotations", annotations),
            opt("_meta", meta)};
        for (Field &f : extra)
            fields.push_back(std::move(f));
        return fields;
    };
    resource = record(resourceFields({}), Others::Trimmed);
    resourceTemplate =
        record({req("name", string()), opt("title", string()), opt("icons", icons), req("uriTemplate", string()),
                   opt("description", string()), opt("mimeType", string()), opt("annotations", annotations), opt("_meta", meta)},
            Others::Trimmed);

    textContents = record({req("uri", string()), opt("mimeType", string()), opt("_meta", meta), req("text", string())}, Others::Trimmed);
    blobContents = record({req("uri", string()), opt("mimeType", string()), opt("_meta", meta), req("blob", base64())}, Others::Trimmed);
    const RulePtr contents = firstOf({textContents, blobContents}, "text or blob resource contents");

    const auto block = [&](std::vector<Field> fields) {
        fields.push_back(opt("annotations", annotations));
        fields.push_back(opt("_meta", meta));
        return record(std::move(fields), Others::Trimmed);
    };
    contentBlock = firstOf({block({req("type", literal("text")), req("text", string())}),
                               block({req("type", literal("image")), req("data", base64()), req("mimeType", string())}),
                               block({req("type", literal("audio")), req("data", base64()), req("mimeType", string())}),
                               record(resourceFields({req("type", literal("resource_link"))}), Others::Trimmed),
                               block({req("type", literal("resource")), req("resource", contents)})},
        "text, image, audio, resource_link or resource content");
    callToolResult = result({withDefault("content", arrayOf(contentBlock), Json::array()), opt("structuredContent", object()),
                                opt("isError", boolean()), opt("_meta", meta)},
        Others::Retained);

    listResourcesResult = result({req("resources", arrayOf(resource)), opt("nextCursor", string()), opt("_meta", meta)}, Others::Retained);
    listResourceTemplatesResult =
        result({req("resourceTemplates", arrayOf(resourceTemplate)), opt("nextCursor", string()), opt("_meta", meta)}, Others::Retained);
    readResourceResult = result({req("contents", arrayOf(contents)), opt("_meta", meta)}, Others::Retained);

    const RulePtr argument = record({req("name", string()), opt("description", string()), opt("required", boolean())}, Others::Trimmed);
    prompt = record({req("name", string()), opt("title", string()), opt("icons", icons), opt("description", string()),
                        opt("arguments", arrayOf(argument)), opt("_meta", meta)},
        Others::Trimmed);
    listPromptsResult = result({req("prompts", arrayOf(prompt)), opt("nextCursor", string()), opt("_meta", meta)}, Others::Retained);
    const RulePtr message = record({req("role", oneOf({"user", "assistant"})), req("content", contentBlock)}, Others::Trimmed);
    getPromptResult = result({opt("description", string()), req("messages", arrayOf(message)), opt("_meta", meta)}, Others::Retained);

    const RulePtr completion =
        record({req("values", arrayOf(string(), 100)), opt("total", integer()), opt("hasMore", boolean())}, Others::Retained);
    completeResult = result({req("completion", completion), opt("_meta", meta)}, Others::Retained);

    discoverResult = result({req("supportedVersions", strings), req("capabilities", serverCapabilities), opt("instructions", string()),
                                opt("serverInfo", implementation), opt("_meta", meta)},
        Others::Retained);
    const RulePtr inputRequest = record({req("method", string()), opt("params", object())}, Others::Retained);
    inputRequiredResult =
        result({opt("inputRequests", mapOf(inputRequest)), opt("requestState", string()), opt("_meta", meta)}, Others::Retained);

    // The TTL is a number or null (unlimited); the task model reads it, so any value passes here.
    const auto taskFields = [&](std::vector<Field> extra) {
        std::vector<Field> fields{req("taskId", string()),
            req("status", oneOf({"working", "input_required", "completed", "failed", "cancelled"})), opt("statusMessage", string()),
            req("createdAt", string()), req("lastUpdatedAt", string()), opt("ttl", any()), opt("ttlMs", any()),
            opt("pollInterval", integer()), opt("pollIntervalMs", integer()), opt("inputRequests", mapOf(inputRequest)),
            opt("result", object()), opt("error", object()), opt("_meta", meta)};
        for (Field &f : extra)
            fields.push_back(std::move(f));
        return fields;
    };
    task = record(taskFields({}), Others::Retained);
    createTaskResult = result({req("task", task), opt("_meta", meta)}, Others::Retained);
    taskHandle = record(taskFields({req("resultType", literal("task"))}), Others::Retained);
    getTaskResult = result(taskFields({}), Others::Retained);
    listTasksResult = result({req("tasks", arrayOf(task)), opt("nextCursor", string()), opt("_meta", meta)}, Others::Retained);
    // A task (2025-11-25) or an empty acknowledgement (the tasks extension).
    cancelTaskResult = firstOf({getTaskResult, emptyResult}, "a task or an empty result");
}

} // namespace corvanta::mcp
