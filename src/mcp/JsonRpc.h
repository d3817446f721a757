#pragma once

#include "core/Json.h"

#include <optional>

namespace corvanta::mcp {

enum class MessageKind { Request, Notification, Result, Error };

// The kind a value fits, or none when it is not a JSON-RPC message (no extra top-level
// members are allowed for any kind).
std::optional<MessageKind> messageKind(const Json &message);

// Checks a received value against the four kinds and drops the members of an `error` object
// other than code, message and data. Throws ValidationError with the report otherwise.
MessageKind validateMessage(Json &message);

// The kind of a message that validateMessage accepted, read from the members it has (no walk).
MessageKind kindOfValid(const Json &message);

} // namespace corvanta::mcp
