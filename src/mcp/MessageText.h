#pragma once

#include "core/Json.h"
#include "core/JsonParse.h"

#include <QByteArrayList>
#include <QFuture>

#include <cstddef>
#include <exception>
#include <optional>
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
// Throws Error with the parser's message; UnreadableResponseError when the text still shows at its
// top level the id of the request it answers.
Json parseMessageText(std::string_view text);

// The id a response names at the top level of its text, found without building the value (so
// also where the value is too deep or damaged further in); none for requests and notifications.
std::optional<Json> topLevelResponseId(std::string_view text);

// Message texts this long are parsed off the GUI thread (50 MB take a tenth of a second or more).
inline constexpr std::size_t kBackgroundParseBytes = 4 << 20;

struct ParsedText
{
    Json value;
    std::exception_ptr failure; // what parseMessageText threw
};
// parseMessageText on a worker thread (leading and trailing white space trimmed).
QFuture<ParsedText> parseMessageTextInBackground(std::string text);
// The same for a body in the pieces it came off the network in: they are joined on the worker, so
// the GUI thread never copies tens of megabytes in one go.
QFuture<ParsedText> parseMessageTextInBackground(QByteArrayList pieces);

} // namespace corvanta::mcp
