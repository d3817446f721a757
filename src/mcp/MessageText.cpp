/*
 * Trims Unicode white space from both ends of UTF-8 text and parses one message text into Json,
 * throwing Error when that fails. The two scanning helpers return the byte length of a space at
 * one end, and trimSpace cuts that many bytes until both return 0.
 */
#include "mcp/MessageText.h"

#include "core/Error.h"

#include <charconv>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corvanta::mcp {

namespace {

// Length and code point of the UTF-8 sequence at the start of `s`, or 0 when it is not one
// of the white-space characters (all of which are one to three bytes long).
std::size_t spaceAtFront(std::string_view s)
{
    if (s.empty())
        return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return isTrimSpace(b0) ? 1 : 0;
    if (b0 == 0xC2 && s.size() >= 2)
        return static_cast<unsigned char>(s[1]) == 0xA0 ? 2 : 0;
    // These four lead bytes cover the three-byte entries of isTrimSpace. The bytes E2 80 89 give
    // 0x2 << 12 | 0 << 6 | 0x09 = U+2009, so the answer is 3.
    if ((b0 == 0xE1 || b0 == 0xE2 || b0 == 0xE3 || b0 == 0xEF) && s.size() >= 3) {
        const char32_t c = char32_t(b0 & 0x0F) << 12 | char32_t(static_cast<unsigned char>(s[1]) & 0x3F) << 6
            | char32_t(static_cast<unsigned char>(s[2]) & 0x3F);
        const bool continuation = (static_cast<unsigned char>(s[1]) & 0xC0) == 0x80 && (static_cast<unsigned char>(s[2]) & 0xC0) == 0x80;
        return continuation && isTrimSpace(c) ? 3 : 0;
    }
    return 0;
}

std::size_t spaceAtBack(std::string_view s)
{
    if (s.empty())
        return 0;
    if (static_cast<unsigned char>(s.back()) < 0x80)
        return isTrimSpace(static_cast<unsigned char>(s.back())) ? 1 : 0;
    // The tail is decoded from its front, and the length must match the whole tail. For 20 C3 A9
    // the three-byte try finds the blank and returns 1, not 3, so nothing is cut.
    if (s.size() >= 2 && spaceAtFront(s.substr(s.size() - 2)) == 2)
        return 2;
    if (s.size() >= 3 && spaceAtFront(s.substr(s.size() - 3)) == 3)
        return 3;
    return 0;
}

} // namespace

bool isTrimSpace(char32_t c)
{
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trimSpace(std::string_view text)
{
    while (std::size_t n = spaceAtFront(text))
        text.remove_prefix(n);
    while (std::size_t n = spaceAtBack(text))
        text.remove_suffix(n);
    return text;
}

Json parseMessageText(std::string_view text)
{
    std::string error;
    auto value = parseJsonText(text, &error);
    if (!value)
        throw Error(error);
    return std::move(*value);
}

} // namespace corvanta::mcp
