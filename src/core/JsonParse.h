#pragma once

#include "core/Json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// Nesting deeper than this is refused while parsing, so no later recursive walk can exhaust the stack.
constexpr std::size_t kMaxJsonDepth = 1000;

bool isValidUtf8(std::string_view text);
// Length of the well-formed UTF-8 sequence of two to four bytes at `p` (before `end`), or 0.
std::size_t utf8SequenceLength(const unsigned char *p, const unsigned char *end);
// How JSON writes a character below U+0020, a quote or a backslash: its short escape ("\n")
// where it has one, else "\u00XX". `room` holds the text of the longer form.
std::string_view jsonEscape(unsigned char c, char (&room)[6]);
// Decodes as a UTF-8 decoder does: each invalid sequence becomes U+FFFD.
std::string sanitizeUtf8(std::string_view text);

// Strict JSON, linear in the text (large objects find duplicate keys through an index, strings
// are copied once). Invalid UTF-8 is replaced before a second attempt. On failure, none, and
// `error` gets the parser's message.
std::optional<Json> parseJsonText(std::string_view text, std::string *error = nullptr);

} // namespace corvanta
