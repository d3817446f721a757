#pragma once

#include "core/Json.h"
#include "core/JsonParse.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanta::mcp {

// White space as trimmed from message lines and as separating arguments: every Unicode space
// separator, tab, vertical tab, form feed, line breaks (LF, CR, U+2028, U+2029) and U+FEFF.
bool isTrimSpace(char32_t c);

// The text without leading and trailing white space, on UTF-8 bytes.
std::string_view trimSpace(std::string_view text);

using corvanta::isValidUtf8;
using corvanta::kMaxJsonDepth;
using corvanta::sanitizeUtf8;

// Parses one message text (strict JSON). Invalid UTF-8 is replaced before a second attempt.
// Throws Error with the parser's message.
Json parseMessageText(std::string_view text);

} // namespace corvanta::mcp
