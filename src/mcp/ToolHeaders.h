#pragma once

#include "core/Json.h"
#include "host/Fetch.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::mcp {

// A tool parameter the server wants mirrored into an `Mcp-Param-<name>` header (`x-mcp-header`).
struct ToolHeader
{
    std::vector<std::string> path; // the chain of `properties` keys leading to the parameter
    std::string name;
    std::string type; // "string", "integer" or "boolean"
};

struct ToolHeaders
{
    std::vector<ToolHeader> headers;
    // Why the declarations are invalid (the tool cannot be called then); none when they are fine.
    std::optional<std::string> problem;
};

// Reads the `x-mcp-header` declarations of a tool's input schema and checks them.
ToolHeaders toolHeaders(const Json &inputSchema);

// A header value as sent: as it is when it is plain visible ASCII without surrounding blanks,
// else `=?base64?<UTF-8 as Base64>?=`.
QByteArray encodeHeaderValue(std::string_view value);

// The `Mcp-Param-*` headers for a call's arguments; parameters absent or null have none.
host::HeaderList paramHeaders(const std::vector<ToolHeader> &headers, const Json &arguments);

} // namespace corvanta::mcp
