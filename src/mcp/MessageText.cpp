#include "mcp/MessageText.h"

#include "core/Error.h"
#include "mcp/MessageTransport.h"

#include <QtConcurrent/QtConcurrentRun>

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
    if (!value) {
        if (auto id = topLevelResponseId(text))
            throw UnreadableResponseError(Error(error), std::move(*id));
        throw Error(error);
    }
    return std::move(*value);
}

namespace {

// A forward-only look at the top level of a JSON object text: nested values are stepped over by
// counting brackets, never parsed, so no depth limit applies.
class TopLevelScan
{
public:
    explicit TopLevelScan(std::string_view text) : m_text(text) { }

    std::optional<Json> responseId()
    {
        std::optional<Json> id;
        bool method = false;
        space();
        if (!take('{'))
            return std::nullopt;
        space();
        if (take('}'))
            return std::nullopt;
        while (true) {
            space();
            const auto key = string();
            space();
            if (!key || !take(':'))
                return std::nullopt;
            space();
            const std::size_t valueStart = m_pos;
            if (!skipValue())
                return std::nullopt;
            if (*key == "id") {
                const std::string_view raw = m_text.substr(valueStart, m_pos - valueStart);
                std::string ignored;
                auto value = parseJsonText(raw, &ignored);
                if (!value || !(value->is_string() || value->is_number()))
                    return std::nullopt;
                id = std::move(*value);
            } else if (*key == "method") {
                method = true;
            }
            space();
            if (take(','))
                continue;
            // The damage may lie anywhere after the members seen: what they say is enough.
            break;
        }
        if (method)
            return std::nullopt;
        return id;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek() const { return m_text[m_pos]; }
    bool take(char c)
    {
        if (atEnd() || peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    void space()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_pos;
    }
    // A string's raw contents; escapes are left as they are (member names that matter have none).
    std::optional<std::string_view> string()
    {
        if (!take('"'))
            return std::nullopt;
        const std::size_t start = m_pos;
        while (!atEnd()) {
            const char c = m_text[m_pos++];
            if (c == '\\')
                ++m_pos;
            else if (c == '"')
                return m_text.substr(start, m_pos - 1 - start);
        }
        return std::nullopt;
    }
    bool skipValue()
    {
        if (atEnd())
            return false;
        const char c = peek();
        if (c == '"')
            return string().has_value();
        if (c == '{' || c == '[') {
            std::size_t depth = 0;
            while (!atEnd()) {
                const char d = peek();
                if (d == '"') {
                    if (!string())
                        return false;
                    continue;
                }
                ++m_pos;
                if (d == '{' || d == '[')
                    ++depth;
                else if ((d == '}' || d == ']') && --depth == 0)
                    return true;
            }
            return false;
        }
        const std::size_t start = m_pos;
        while (!atEnd() && peek() != ',' && peek() != '}' && peek() != ']' && peek() != ' ' && peek() != '\t' && peek() != '\n'
            && peek() != '\r')
            ++m_pos;
        return m_pos > start;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

std::optional<Json> topLevelResponseId(std::string_view text) { return TopLevelScan(trimSpace(text)).responseId(); }

QFuture<ParsedText> parseMessageTextInBackground(QByteArrayList pieces)
{
    return QtConcurrent::run([pieces = std::move(pieces)]() mutable -> ParsedText {
        ParsedText parsed;
        try {
            // Each piece is let go once copied, so the text is held about once, not twice.
            std::string text;
            qsizetype total = 0;
            for (const QByteArray &piece : std::as_const(pieces))
                total += piece.size();
            text.reserve(std::size_t(total));
            for (QByteArray &piece : pieces) {
                text.append(piece.constData(), std::size_t(piece.size()));
                piece = QByteArray();
            }
            pieces.clear();
            parsed.value = parseMessageText(trimSpace(text));
        } catch (...) {
            parsed.failure = std::current_exception();
        }
        return parsed;
    });
}

QFuture<ParsedText> parseMessageTextInBackground(std::string text)
{
    return QtConcurrent::run([text = std::move(text)]() -> ParsedText {
        ParsedText parsed;
        try {
            parsed.value = parseMessageText(trimSpace(text));
        } catch (...) {
            parsed.failure = std::current_exception();
        }
        return parsed;
    });
}

} // namespace corvanta::mcp
