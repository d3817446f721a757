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

    static const McpRecords &get();

private:
    McpRecords();
};

} // namespace corvanta::mcp
