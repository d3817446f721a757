#pragma once

#include "core/ValidationReport.h"

namespace corvanta::mcp {

// The records that server data and results are checked against, built once.
struct McpRecords
{
    check::RulePtr icon, implementation, serverCapabilities, initializeResult, emptyResult;
    check::RulePtr tool, listToolsResult;
    check::RulePtr annotations, contentBlock, callToolResult;
    check::RulePtr resource, resourceTemplate, listResourcesResult, listResourceTemplatesResult;
    check::RulePtr textContents, blobContents, readResourceResult;
    check::RulePtr prompt, listPromptsResult, getPromptResult, completeResult;
    // The 2026-07-28 revision: what server/discover answers, and a result that asks for input first.
    check::RulePtr discoverResult, inputRequiredResult;
    // Tasks: a task's state (either revision's member names), what a task-augmented tools/call
    // answers (2025-11-25), the handle a tools/call answers with instead of its result (the tasks
    // extension), and the results of the tasks/* methods.
    check::RulePtr task, createTaskResult, taskHandle, getTaskResult, listTasksResult, cancelTaskResult;

    static const McpRecords &get();

private:
    McpRecords();
};

} // namespace corvanta::mcp
