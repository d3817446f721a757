/*
 * Turns JSON-RPC error objects into exceptions that can be caught by type, and exceptions into
 * one-line text. Reading an error object is lenient: unusable members fall back to defaults, so a
 * malformed error still yields an exception to throw.
 */
#include "mcp/McpError.h"

#include "core/ValidationReport.h"

#include <cmath>
#include <cstdint>

namespace corvanta::mcp {

McpError::McpError(std::int64_t code, const std::string &message, std::optional<Json> data)
    : Error("MCP error " + std::to_string(code) + ": " + message), m_code(code), m_rawMessage(message), m_data(std::move(data))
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
