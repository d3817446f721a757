#pragma once

#include "core/Error.h"
#include "core/Json.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace corvanta::mcp {

// JSON-RPC and MCP error codes used by the session.
namespace ErrorCode {
constexpr std::int64_t ParseError = -32700;
constexpr std::int64_t InvalidRequest = -32600;
constexpr std::int64_t MethodNotFound = -32601;
constexpr std::int64_t InvalidParams = -32602;
constexpr std::int64_t InternalError = -32603;
constexpr std::int64_t ConnectionClosed = -32000;
constexpr std::int64_t RequestTimeout = -32001;
constexpr std::int64_t UrlElicitationRequired = -32042;
// Reserved for the protocol from 2026-07-28 on.
constexpr std::int64_t HeaderMismatch = -32020;
constexpr std::int64_t MissingRequiredClientCapability = -32021;
constexpr std::int64_t UnsupportedProtocolVersion = -32022;
} // namespace ErrorCode

// The codes only a server of the 2026-07-28 revision or later answers with.
bool isModernErrorCode(std::int64_t code);
// What a modern error means for the user, in words; none for other codes.
std::optional<std::string> explainErrorCode(std::int64_t code, const std::optional<Json> &data);

// A protocol-level failure; what() reads "MCP error <code>: <message>", followed by what the
// code means where the message alone would leave a user with a number.
class McpError : public Error
{
public:
    McpError(std::int64_t code, const std::string &message, std::optional<Json> data = std::nullopt);

    std::int64_t code() const { return m_code; }
    // The message as the peer gave it, without the "MCP error <code>: " prefix.
    const std::string &rawMessage() const { return m_rawMessage; }
    const std::optional<Json> &data() const { return m_data; }

    // From an error response's `error` object; -32042 with `elicitations` gives the URL variant.
    static std::exception_ptr fromErrorObject(const Json &error);

private:
    std::int64_t m_code;
    std::string m_rawMessage;
    std::optional<Json> m_data;
};

// The server needs the user to visit URLs first; nothing here acts on them.
class UrlElicitationRequiredError : public McpError
{
public:
    UrlElicitationRequiredError(const std::string &message, std::optional<Json> data);
    const Json &elicitations() const { return m_elicitations; }

private:
    Json m_elicitations = Json::array();
};

// A failure a request handler raises to answer with a code of its choosing (any JSON value;
// codes that are not exactly representable integers are answered as -32603).
class HandlerError : public Error
{
public:
    HandlerError(Json code, const std::string &message, std::optional<Json> data = std::nullopt)
        : Error(message), m_code(std::move(code)), m_data(std::move(data))
    { }
    const Json &code() const { return m_code; }
    const std::optional<Json> &data() const { return m_data; }

private:
    Json m_code;
    std::optional<Json> m_data;
};

// A request its caller gave up on; what() reads "Cancelled".
class RequestCancelled : public Error
{
public:
    RequestCancelled() : Error(std::string("Cancelled")) { }
};

// "<TypeName>: <message>", as failures are quoted in cancellation reasons and fault reports.
std::string errorTextForm(const std::exception &error);
std::string errorTextForm(const std::exception_ptr &error);

} // namespace corvanta::mcp
