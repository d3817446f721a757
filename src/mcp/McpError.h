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
} // namespace ErrorCode

// A protocol-level failure; what() reads "MCP error <code>: <message>".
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
