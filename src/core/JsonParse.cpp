/*
 * Parses JSON text into a Json value and holds UTF-8 and escaping helpers that the compact writer
 * also uses. parseJsonText runs a Parser, a recursive descent over one byte cursor; if that fails
 * on text with bad UTF-8, it repairs a copy and runs a second Parser over it. Inside the Parser, a
 * value's method takes the cursor at the start of its token and leaves it just past the end. On
 * failure an error is recorded and false is passed straight up. Members of open objects share one
 * stack across nesting levels.
 */
#include "core/JsonParse.h"

#include <charconv>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corvanta {

namespace {

// A strict RFC 8259 parser. Compared with the general-purpose parser it
// copies each string once, at its exact size (a 50 MB text block costs 50 MB, not three growing
// buffers), scans plain runs in bulk, bounds nesting, and finds duplicate keys of large
// objects through an index instead of a linear search per member.
class Parser
{
public:
    // Keeps pointers into text, which has to outlive the parser. Nothing resets the cursor or
    // m_members, so a Parser is good for one parse() call.
    explicit Parser(std::string_view text) : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()) { }

    bool parse(Json &out)
    {
        skipSpace();
        if (!value(out, 0))
            return false;
        skipSpace();
        if (m_p != m_end)
            return fail("Unexpected non-whitespace character after JSON");
        return true;
    }

    const std::string &error() const { return m_error; }
    bool invalidUtf8() const { return m_invalidUtf8; }

private:
    // The position is the cursor's zero-based byte offset, not a character count. The result is
    // false so that callers can return the call itself.
    bool fail(const std::string &what)
    {
        m_error = what + " at position " + std::to_string(m_p - m_begin);
        return false;
    }
    bool unexpected()
    {
        if (m_p >= m_end)
            return fail("Unexpected end of JSON input");
        const unsigned char c = static_cast<unsigned char>(*m_p);
        if (c >= 0x20 && c < 0x7F)
            return fail(std::string("Unexpected token '") + char(c) + "'");
        return fail("Unexpected byte 0x" + hex(c));
    }
    static std::string hex(unsigned c)
    {
        static const char digits[] = "0123456789abcdef";
        return {digits[(c >> 4) & 0xF], digits[c & 0xF]};
    }
    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }
    bool literal(std::string_view word)
    {
        // The cursor stays on the first letter when the word does not match, so nul is reported as
        // an unexpected n. Letters after a match, as in truex, are left for the caller to reject.
        if (std::size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return unexpected();
        m_p += word.size();
        return true;
    }

    // depth counts the containers around this value, so a top-level object or array runs at depth
    // 1 and kMaxJsonDepth levels are accepted before one more is refused. That check is what
    // bounds the recursion.
    bool value(Json &out, std::size_t depth)
    {
        if (m_p >= m_end)
            return unexpected();
        switch (*m_p) {
        case '{':
            return object(out, depth + 1);
        case '[':
            return array(out, depth + 1);
        case '"': {
            std::string s;
            if (!string(s))
                return false;
            out = std::move(s);
            return true;
        }
        case 't':
            out = true;
            return literal("true");
        case 'f':
            out = false;
            return literal("false");
        case 'n':
            out = nullptr;
            return literal("null");
        default:
            return number(out);
        }
    }

    bool object(Json &out, std::size_t depth)
    {
        if (depth > kMaxJsonDepth)
            return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        ++m_p;
        out = Json::object();
        skipSpace();
        // An empty object has to be recognised here, because the loop demands a key on each round.
        // That is also how a trailing comma, as in {"a":1,}, is refused.
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        // Members gather on a stack shared by all levels and move into the object once, at its
        // exact size: the object's own vector holds const keys, so each time it grew it would
        // copy every value parsed so far, nested objects and long strings included.
        const std::size_t base = m_members.size();
        std::unordered_map<std::string, std::size_t> index; // built once the object is large
        while (true) {
            skipSpace();
            if (m_p >= m_end || *m_p != '"')
                return unexpected();
            std::string key;
            if (!string(key))
                return false;
            skipSpace();
            if (m_p >= m_end || *m_p != ':')
                return unexpected();
            ++m_p;
            skipSpace();
            // Parsed into a local because nested objects push to m_members and may reallocate it.
            // They shrink it back to their own base before returning, so positions counted from
            // this base still hold.
            Json member;
            if (!value(member, depth))
                return false;
            // A repeated key keeps its first place and takes the last value.
            const std::size_t count = m_members.size() - base;
            // count stands for not found. With {"a":1,"b":2,"a":3} the third member finds position
            // 0 and replaces the 1, leaving a:3 before b:2.
            std::size_t at = count;
            if (count < kIndexFrom) {
                for (std::size_t i = 0; i < count; ++i) {
                    if (m_members[base + i].first == key) {
                        at = i;
                        break;
                    }
                }
            } else {
                // Runs the first time the object already holds kIndexFrom different keys; from
                // then on a new key is added as it arrives. Positions are relative to base.
                if (index.empty()) {
                    for (std::size_t i = 0; i < count; ++i)
                        index.emplace(m_members[base + i].first, i);
                }
                if (auto it = index.find(key); it != index.end())
                    at = it->second;
                else
                    index.emplace(key, count);
            }
            if (at < count)
                m_members[base + at].second = std::move(member);
            else
                m_members.emplace_back(std::move(key), std::move(member));
            skipSpace();
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p < m_end && *m_p == '}') {
                ++m_p;
                // Goes to the vector under ordered_map, whose own insertion would search the
                // earlier members for the key each time. Skipping that is correct because
                // duplicates were merged above.
                auto &members = static_cast<Json::object_t::Container &>(out.get_ref<Json::object_t &>());
                members.reserve(m_members.size() - base);
                for (std::size_t i = base; i < m_members.size(); ++i)
                    members.emplace_back(std::move(m_members[i].first), std::move(m_members[i].second));
                // Drops this object's moved-from entries, so the enclosing object finds its own
                // members on top again.
                m_members.resize(base);
                return true;
            }
            return unexpected();
        }
    }

    bool array(Json &out, std::size_t depth)
    {
        if (depth > kMaxJsonDepth)
            return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        ++m_p;
        out = Json::array();
        auto &items = out.get_ref<Json::array_t &>();
        skipSpace();
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
            return true;
        }
        while (true) {
            skipSpace();
            // Elements are parsed in place. The reference from back() holds during the call, since
            // nested values grow their own arrays and not this one. In [1,] the closing bracket
            // reaches value() and is refused as an unexpected token.
            items.emplace_back();
            if (!value(items.back(), depth))
                return false;
            skipSpace();
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p < m_end && *m_p == ']') {
                ++m_p;
                return true;
            }
            return unexpected();
        }
    }

    // Plain bytes up to the next quote, backslash or control character; ORs them into `high`.
    std::size_t plainRun(const char *from, unsigned char &high) const
    {
        const char *q = from;
        unsigned char seen = 0;
        while (q < m_end) {
            const unsigned char c = static_cast<unsigned char>(*q);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            // Bit 0x80 of the result is set exactly when some byte is not ASCII, which lets
            // string() skip the UTF-8 check for ASCII runs.
            seen |= c;
            ++q;
        }
        high |= seen;
        return std::size_t(q - from);
    }

    bool string(std::string &out)
    {
        ++m_p; // opening quote
        unsigned char high = 0;
        std::size_t run = plainRun(m_p, high);
        // The common case, a string without escapes, is copied once at its exact size.
        if (m_p + run < m_end && m_p[run] == '"') {
            if ((high & 0x80) && !isValidUtf8(std::string_view(m_p, run)))
                return badUtf8();
            out.assign(m_p, run);
            m_p += run + 1;
            return true;
        }
        // With escapes the text shrinks as it is decoded: room for the raw length is enough, and
        // reserving it spares a 50 MB string its growing copies.
        out.reserve(run + escapedLength(m_p + run));
        // Each round appends one plain run, then decodes the escape that ended it. Checking runs
        // separately for UTF-8 is enough: quotes, backslashes and control characters cannot be
        // part of a multi-byte sequence, so one split there is invalid anyway.
        while (true) {
            if ((high & 0x80) && !isValidUtf8(std::string_view(m_p, run)))
                return badUtf8();
            out.append(m_p, run);
            m_p += run;
            if (m_p >= m_end)
                return fail("Unterminated string in JSON");
            const char c = *m_p;
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c != '\\')
                return fail("Bad control character in string literal");
            if (!escape(out))
                return false;
            high = 0;
            run = plainRun(m_p, high);
        }
    }

    // Bytes from `from` (inside a string) to the string's closing quote, or to the end of input.
    std::size_t escapedLength(const char *from) const
    {
        for (const char *q = from; q < m_end; ++q) {
            if (*q == '\\')
                ++q; // the escaped character, a quote or not
            else if (*q == '"')
                return std::size_t(q - from);
        }
        return std::size_t(m_end - from);
    }

    bool badUtf8()
    {
        // The flag tells parseJsonText that a repaired copy is worth trying. The position reported
        // is the start of the run, not the bad byte.
        m_invalidUtf8 = true;
        return fail("Invalid UTF-8 in string");
    }

    bool escape(std::string &out)
    {
        ++m_p; // backslash
        if (m_p >= m_end)
            return fail("Unterminated string in JSON");
        const char c = *m_p++;
        switch (c) {
        case '"':
            out.push_back('"');
            return true;
        case '\\':
            out.push_back('\\');
            return true;
        case '/':
            out.push_back('/');
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            --m_p;
            return fail("Bad escaped character in JSON");
        }
        char32_t unit = 0;
        if (!hex4(unit))
            return false;
        char32_t code = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && m_end - m_p >= 6 && m_p[0] == '\\' && m_p[1] == 'u') {
            const char *save = m_p;
            m_p += 2;
            char32_t low = 0;
            if (!hex4(low))
                return false;
            if (low >= 0xDC00 && low <= 0xDFFF)
                code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            else
                m_p = save; // the next escape stands on its own
        }
        // A lone surrogate has no UTF-8 form: it reads as the replacement character.
        if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        appendUtf8(out, code);
        return true;
    }

    // unit must come in as 0, because the digits are shifted into it: 00e9 ends as 0xe9.
    bool hex4(char32_t &unit)
    {
        if (m_end - m_p < 4)
            return fail("Bad Unicode escape in JSON");
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            unit <<= 4;
            if (c >= '0' && c <= '9')
                unit |= char32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                unit |= char32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                unit |= char32_t(c - 'A' + 10);
            else
                return fail("Bad Unicode escape in JSON");
        }
        return true;
    }

    // c must be at most 0x10FFFF and no surrogate, which escape() ensures. The branches pick the
    // shortest form; 0x20ac takes three bytes, E2 82 AC.
    static void appendUtf8(std::string &out, char32_t c)
    {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }

    bool number(Json &out)
    {
        const char *start = m_p;
        const auto digit = [this] { return m_p < m_end && *m_p >= '0' && *m_p <= '9'; };
        bool integral = true;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        if (!digit())
            return unexpected();
        // A leading zero ends the integer part, so 01 stops after the 0 and the caller refuses the
        // 1 that follows.
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (digit())
                ++m_p;
        }
        if (m_p < m_end && *m_p == '.') {
            integral = false;
            ++m_p;
            if (!digit())
                return unexpected();
            while (digit())
                ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            integral = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digit())
                return unexpected();
            while (digit())
                ++m_p;
        }
        // The sign picks the type: negatives try int64, the rest uint64, so 9223372036854775808 is
        // still exact. 1.0 and 1e3 skip this and stay doubles; 18446744073709551616 overflows and
        // falls through to a double.
        if (integral) {
            if (*start == '-') {
                std::int64_t v = 0;
                if (auto r = std::from_chars(start, m_p, v); r.ec == std::errc() && r.ptr == m_p) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (auto r = std::from_chars(start, m_p, v); r.ec == std::errc() && r.ptr == m_p) {
                    out = v;
                    return true;
                }
            }
        }
        // Fractions, exponents and integers beyond 64 bits are doubles.
        double d = 0;
        const auto r = std::from_chars(start, m_p, d);
        if (r.ec != std::errc() || r.ptr != m_p) {
            // Puts the error position at the number's first character; 1e400 ends here.
            m_p = start;
            return fail("Number out of range");
        }
        out = d;
        return true;
    }

    static constexpr std::size_t kIndexFrom = 16;

    const char *m_begin;
    const char *m_p;
    const char *m_end;
    std::string m_error;
    bool m_invalidUtf8 = false;
    // Members of the objects being parsed, innermost last.
    std::vector<std::pair<std::string, Json>> m_members;
};

// error and invalidUtf8 are written when parsing fails; out may then be partly filled.
bool parseInto(std::string_view text, Json &out, std::string &error, bool &invalidUtf8)
{
    Parser parser(text);
    if (parser.parse(out))
        return true;
    error = parser.error();
    invalidUtf8 = parser.invalidUtf8();
    return false;
}

} // namespace

namespace {

// What a lead byte of two to four bytes asks of what follows: its length and the range of the
// second byte (no overlong forms, no surrogates, nothing past U+10FFFF). Length 0: not a lead byte.
struct Utf8Lead
{
    std::size_t length = 0;
    unsigned char lower = 0x80, upper = 0xBF;
};

// C0 and C1 are left out because they could spell nothing but ASCII in two bytes. E0 needs a
// second byte from A0 and F0 one from 90 to avoid overlong forms. ED stops at 9F, as ED A0 80
// would be U+D800, and F4 at 8F, which ends at U+10FFFF.
Utf8Lead utf8Lead(unsigned char c)
{
    if (c >= 0xC2 && c <= 0xDF)
        return {2};
    if (c >= 0xE0 && c <= 0xEF)
        return {3, static_cast<unsigned char>(c == 0xE0 ? 0xA0 : 0x80), static_cast<unsigned char>(c == 0xED ? 0x9F : 0xBF)};
    if (c >= 0xF0 && c <= 0xF4)
        return {4, static_cast<unsigned char>(c == 0xF0 ? 0x90 : 0x80), static_cast<unsigned char>(c == 0xF4 ? 0x8F : 0xBF)};
    return {};
}

} // namespace

std::string_view jsonEscape(unsigned char c, char (&room)[6])
{
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default: {
        static constexpr char kHex[] = "0123456789abcdef";
        room[0] = '\\';
        room[1] = 'u';
        room[2] = room[3] = '0';
        room[4] = kHex[c >> 4];
        room[5] = kHex[c & 0xF];
        return {room, sizeof room};
    }
    }
}

// Returns 0 for whatever is not a complete, valid multi-byte sequence, ASCII included, so callers
// step over ASCII first. p must be before end. The length test comes before p[1] is read, which
// keeps a cut-off sequence from being read past the end.
std::size_t utf8SequenceLength(const unsigned char *p, const unsigned char *end)
{
    const Utf8Lead lead = utf8Lead(*p);
    if (lead.length == 0 || std::size_t(end - p) < lead.length || p[1] < lead.lower || p[1] > lead.upper)
        return 0;
    for (std::size_t k = 2; k < lead.length; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
    }
    return lead.length;
}

bool isValidUtf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = utf8SequenceLength(p, end);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

std::string sanitizeUtf8(std::string_view text)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size() + 16);
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            out.push_back(char(*p++));
            continue;
        }
        const Utf8Lead lead = utf8Lead(*p);
        if (lead.length == 0) {
            out += kReplacement;
            ++p;
            continue;
        }
        const std::size_t need = lead.length - 1;
        const unsigned char lower = lead.lower, upper = lead.upper;
        // Take the longest valid prefix; an interrupted sequence is one replacement character,
        // and the byte that interrupted it is read again.
        std::size_t taken = 1;
        // E2 82 41 takes two bytes and stops at 41: one U+FFFD comes out and A is read afresh. A
        // quote after a cut sequence thus still closes its string. ED A0 80 gives three, as A0 is
        // out of range after ED and neither A0 nor 80 is a lead byte.
        while (taken <= need && p + taken < end) {
            const unsigned char b = p[taken];
            const unsigned char lo = taken == 1 ? lower : 0x80, hi = taken == 1 ? upper : 0xBF;
            if (b < lo || b > hi)
                break;
            ++taken;
        }
        if (taken == need + 1)
            out.append(reinterpret_cast<const char *>(p), taken);
        else
            out += kReplacement;
        p += taken;
    }
    return out;
}

// error may be null, and it is left untouched on success.
std::optional<Json> parseJsonText(std::string_view text, std::string *error)
{
    Json value;
    std::string why;
    bool invalidUtf8 = false;
    if (parseInto(text, value, why, invalidUtf8))
        return value;
    // Invalid bytes read as U+FFFD, as a UTF-8 decoder would have given them.
    if (invalidUtf8 || !isValidUtf8(text)) {
        // If the second run fails too, the error comes from it, and its position counts bytes of
        // the repaired copy, where one bad byte may have become three.
        const std::string fixed = sanitizeUtf8(text);
        value = Json();
        if (parseInto(fixed, value, why, invalidUtf8))
            return value;
    }
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace corvanta
