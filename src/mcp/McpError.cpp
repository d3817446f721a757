#include "mcp/McpError.h"

#include "core/ValidationReport.h"

#include <cmath>
#include <cstdint>

namespace corvanta::mcp {

namespace {

std::string joinedStrings(const Json *list)
{
    std::string text;
    if (!list || !list->is_array())
        return text;
    for (const Json &item : *list) {
        const std::string word = item.is_string() ? item.get<std::string>() : dumpJson(item);
        text += (text.empty() ? "" : ", ") + word;
    }
    return text;
}

std::string fullMessage(std::int64_t code, const std::string &message, const std::optional<Json> &data)
{
    std::string text = "MCP error " + std::to_string(code) + ": " + message;
    if (const auto explanation = explainErrorCode(code, data))
        text += " — " + *explanation;
    return text;
}

} // namespace

bool isModernErrorCode(std::int64_t code)
{
    return code == ErrorCode::HeaderMismatch || code == ErrorCode::MissingRequiredClientCapability
        || code == ErrorCode::UnsupportedProtocolVersion;
}

std::optional<std::string> explainErrorCode(std::int64_t code, const std::optional<Json> &data)
{
    const Json empty = Json::object();
    const Json &d = data ? *data : empty;
    switch (code) {
    case ErrorCode::HeaderMismatch:
        return std::string("the server found that the request's HTTP headers do not match its body. Something between "
                           "the client and the server may have changed them, or the tool's header parameters changed: "
                           "list the tools again and retry.");
    case ErrorCode::MissingRequiredClientCapability: {
        std::string text = "the server needs a client capability that this request did not declare";
        if (const Json *required = member(d, "requiredCapabilities"); required && required->is_object() && !required->empty()) {
            std::string names;
            for (auto it = required->begin(); it != required->end(); ++it)
                names += (names.empty() ? "" : ", ") + it.key();
            text += " (" + names + ")";
        } else if (required && required->is_array() && !required->empty()) {
            text += " (" + joinedStrings(required) + ")";
        }
        return text + ". Turn it on for this connection, or use a tool that does not need it.";
    }
    case ErrorCode::UnsupportedProtocolVersion: {
        std::string text = "the server does not support the protocol revision";
        if (const auto requested = stringMember(d, "requested"))
            text += " " + *requested;
        text += " that this request used.";
        const std::string supported = joinedStrings(member(d, "supported"));
        if (!supported.empty())
            text += " It supports " + supported + ": choose one of those (or Auto) for the connection.";
        return text;
    }
    default:
        return std::nullopt;
    }
}

McpError::McpError(std::int64_t code, const std::string &message, std::optional<Json> data)
    : Error(fullMessage(code, message, data)), m_code(code), m_rawMessage(message), m_data(std::move(data))
{ }

UrlElicitationRequiredError::UrlElicitationRequiredError(const std::string &message, std::optional<Json> data)
    : McpError(ErrorCode::UrlElicitationRequired, message, data)
{
    // The base class received a copy, so data is still intact here. Without an array the member
    // stays an empty list.
    if (data) {
        if (const Json *list = member(*data, "elicitations"); list && list->is_array())
            m_elicitations = *list;
    }
}

std::exception_ptr McpError::fromErrorObject(const Json &error)
{
    const Json *codeValue = member(error, "code");
    // Stays -32603 when the code is missing, not a number or out of range. A float is truncated,
    // so -32042.0 gives -32042; the 9.0e18 bound keeps the cast inside int64, and NaN fails the
    // comparison.
    std::int64_t code = ErrorCode::InternalError;
    if (codeValue && codeValue->is_number_integer() && !codeValue->is_number_unsigned())
        code = codeValue->get<std::int64_t>();
    else if (codeValue && codeValue->is_number_unsigned() && codeValue->get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
        code = std::int64_t(codeValue->get<std::uint64_t>());
    else if (codeValue && codeValue->is_number_float() && std::fabs(codeValue->get<double>()) < 9.0e18)
        code = std::int64_t(codeValue->get<double>());
    const std::string message = stringMember(error, "message").value_or(std::string());
    std::optional<Json> data;
    if (const Json *d = member(error, "data"))
        data = *d;
    // Code -32042 without an elicitations array becomes a plain McpError with that same code.
    if (const Json *list = data ? member(*data, "elicitations") : nullptr;
        code == ErrorCode::UrlElicitationRequired && list && list->is_array())
        return std::make_exception_ptr(UrlElicitationRequiredError(message, std::move(data)));
    return std::make_exception_ptr(McpError(code, message, std::move(data)));
}

std::string errorTextForm(const std::exception &error)
{
    // The URL variant derives from McpError and is labelled as such; HandlerError and
    // RequestCancelled fall through to "Error: ".
    if (dynamic_cast<const McpError *>(&error))
        return std::string("McpError: ") + error.what();
    if (dynamic_cast<const ValidationError *>(&error))
        return std::string("ValidationError: ") + error.what();
    return std::string("Error: ") + error.what();
}

std::string errorTextForm(const std::exception_ptr &error)
{
    // Rethrowing is the way to reach the object behind the pointer, which must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorTextForm(e);
    } catch (...) {
        return "Error: unknown failure";
    }
}

} // namespace corvanta::mcp
