/*
 * Sorts JSON-RPC messages into requests, notifications, results and errors, and checks them
 * against one rule per kind. likelyKind() picks a candidate from the members present,
 * messageKind() tests the message against that rule alone, and validateMessage() returns the kind
 * or throws a ValidationError. The rules sit in a single Kinds object shared by these functions.
 */
#include "mcp/JsonRpc.h"

#include "core/ValidationReport.h"

namespace corvanta::mcp {

namespace {

using namespace corvanta::check;

struct Kinds
{
    RulePtr request, notification, result, error;

    Kinds()
    {
        const RulePtr version = literal("2.0");
        const RulePtr relatedTask = record({req("taskId", string())}, Others::Retained);
        const RulePtr meta =
            record({opt("progressToken", stringOrInteger()), opt("io.modelcontextprotocol/related-task", relatedTask)}, Others::Retained);
        const RulePtr params = record({opt("_meta", meta)}, Others::Retained);
        request =
            record({req("jsonrpc", version), req("id", stringOrInteger()), req("method", string()), opt("params", params)}, Others::Exact);
        notification = record({req("jsonrpc", version), req("method", string()), opt("params", params)}, Others::Exact);
        result = record({req("jsonrpc", version), req("id", stringOrInteger()), req("result", object())}, Others::Exact);
        const RulePtr errorObject = record({req("code", integer()), req("message", string()), opt("data", any())}, Others::Trimmed);
        // Unlike in a result, the id may be missing here, so an error that answers no identifiable
        // request still fits.
        error = record({req("jsonrpc", version), opt("id", stringOrInteger()), req("error", errorObject)}, Others::Exact);
    }

    const Rule &of(MessageKind kind) const
    {
        switch (kind) {
        case MessageKind::Request:
            return *request;
        case MessageKind::Notification:
            return *notification;
        case MessageKind::Result:
            return *result;
        case MessageKind::Error:
            break;
        }
        return *error;
    }
};

const Kinds &kinds()
{
    // Built on first use and then shared; the language makes this initialization thread-safe.
    static const Kinds k;
    return k;
}

// The kind whose issues best explain a value that fits none.
MessageKind likelyKind(const Json &message)
{
    // The order matters: "method" outranks "error", and an object with neither counts as a result,
    // even an empty one.
    if (message.contains("method"))
        return message.contains("id") ? MessageKind::Request : MessageKind::Notification;
    if (message.contains("error"))
        return MessageKind::Error;
    return MessageKind::Result;
}

} // namespace

std::optional<MessageKind> messageKind(const Json &message)
{
    if (!message.is_object())
        return std::nullopt;
    // The records are exact and their required members tell them apart, so a message can fit
    // only the kind its members point to: one walk instead of up to four.
    const MessageKind kind = likelyKind(message);
    if (fits(kinds().of(kind), message))
        return kind;
    return std::nullopt;
}

MessageKind validateMessage(Json &message)
{
    const std::optional<MessageKind> kind = messageKind(message);
    if (kind) {
        // Only the error kind holds a record marked Trimmed, so only it is enforced after it fits;
        // the other kinds return at once.
        if (*kind == MessageKind::Error)
            enforce(kinds().error.operator*(), message);
        return *kind;
    }
    if (!message.is_object()) {
        // A non-object has no members to suggest a kind, so the result rule is applied just to
        // collect issues for the exception.
        std::vector<ValidationIssue> issues;
        Context ctx(&issues, false);
        kinds().result->apply(message, ctx);
        throw ValidationError(std::move(issues));
    }
    enforce(kinds().of(likelyKind(message)), message);
    // A value that fits the likely kind's record would have fitted above.
    throw ValidationError({{"invalid_union", Json::array(), "Invalid input: not a JSON-RPC message"}});
}

// Looks only at which members exist, so the message must have passed validation: an empty object
// would be called a result.
MessageKind kindOfValid(const Json &message) { return likelyKind(message); }

} // namespace corvanta::mcp
