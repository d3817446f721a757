#include "ui/render/JsonText.h"

#include "core/JsonParse.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <unordered_set>
#include <vector>

namespace corvanta::ui {

namespace {

// Deeper values are written by our own iterative writer: nlohmann's dump recurses per level.
constexpr int kRecursiveDumpDepth = 256;
// Indentation grows with the square of the nesting: a few hundred kilobytes of brackets would
// indent to gigabytes. Past this many characters of indentation the value is shown compact.
constexpr qsizetype kIndentationBudget = 32 * 1024 * 1024;
// Line starts are 32-bit offsets: a longer output is indexed by the view, which cuts it there.
constexpr size_t kMaxIndexedBytes = 0xFFFFFFFFu;

// Growable UTF-8 output. realloc moves a large buffer's pages instead of copying them, so
// growing tens of megabytes never holds the old and the new copy at once.
class Out
{
public:
    explicit Out(qsizetype expected) { grow(size_t(qMax<qsizetype>(expected, 16))); }
    ~Out() { std::free(m_p); }
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;

    // Room for `n` more bytes; write them at the pointer returned, then advance(n).
    char *room(size_t n)
    {
        if (m_len + n > m_capacity)
            grow(std::max(m_capacity + m_capacity / 2, m_len + n));
        return m_p + m_len;
    }
    void advance(size_t n) { m_len += n; }

    void put(char c)
    {
        *room(1) = c;
        ++m_len;
    }
    void putAscii(const char *s, size_t n)
    {
        std::memcpy(room(n), s, n);
        m_len += n;
    }
    void putAscii(std::string_view s) { putAscii(s.data(), s.size()); }
    void putCodePoint(char32_t cp)
    {
        char *w = room(4);
        if (cp < 0x80) {
            w[0] = char(cp);
            m_len += 1;
        } else if (cp < 0x800) {
            w[0] = char(0xC0 | (cp >> 6));
            w[1] = char(0x80 | (cp & 0x3F));
            m_len += 2;
        } else if (cp < 0x10000) {
            w[0] = char(0xE0 | (cp >> 12));
            w[1] = char(0x80 | ((cp >> 6) & 0x3F));
            w[2] = char(0x80 | (cp & 0x3F));
            m_len += 3;
        } else {
            w[0] = char(0xF0 | (cp >> 18));
            w[1] = char(0x80 | ((cp >> 12) & 0x3F));
            w[2] = char(0x80 | ((cp >> 6) & 0x3F));
            w[3] = char(0x80 | (cp & 0x3F));
            m_len += 4;
        }
    }
    qsizetype size() const { return qsizetype(m_len); }
    const char *data() const { return m_p; }
    std::string_view view() const { return std::string_view(m_p, m_len); }
    CodeText take()
    {
        grow(std::max<size_t>(m_len, 1)); // gives back what the estimate left over
        char *p = std::exchange(m_p, nullptr);
        const std::string_view bytes(p, std::exchange(m_len, 0));
        m_capacity = 0;
        return CodeText(std::shared_ptr<const void>(p, std::free), bytes);
    }

private:
    void grow(size_t capacity)
    {
        void *p = std::realloc(m_p, capacity);
        if (!p)
            throw std::bad_alloc();
        m_p = static_cast<char *>(p);
        m_capacity = capacity;
    }

    char *m_p = nullptr;
    size_t m_len = 0;
    size_t m_capacity = 0;
};

// JSON's white space, as a table: the scanning loops below stay free of calls.
constexpr std::array<bool, 256> kWhiteSpace = [] {
    std::array<bool, 256> t{};
    t[' '] = t['\t'] = t['\n'] = t['\r'] = true;
    return t;
}();

bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The end of the run at `p` that a string copies as it is: up to a quote, a backslash, a control
// character or a byte of a multi-byte sequence. Eight bytes at a time; of the bytes a word flags,
// the first is always a real one (borrows only run towards later bytes).
const char *plainRunEnd(const char *p, const char *end)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        const std::uint64_t quote = v ^ (ones * '"');
        const std::uint64_t backslash = v ^ (ones * '\\');
        const std::uint64_t flagged = (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((v - ones * 0x20) & ~v) | v) & high;
        if (flagged) {
            if constexpr (std::endian::native == std::endian::little)
                return p + (std::countr_zero(flagged) >> 3);
            else
                return p + (std::countl_zero(flagged) >> 3);
        }
        p += 8;
    }
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
            break;
        ++p;
    }
    return p;
}

void putEscaped(Out &out, char32_t cp)
{
    if (cp < 0x20 || cp == '"' || cp == '\\') {
        char room[6];
        const std::string_view escaped = jsonEscape(static_cast<unsigned char>(cp), room);
        out.putAscii(escaped.data(), escaped.size());
        return;
    }
    out.putCodePoint(cp);
}

// Where each line of `text` starts, given how many line breaks it has: the index is allocated once
// at its size, and the breaks are found eight bytes at a time (lines of JSON are short).
std::vector<quint32> lineStarts(std::string_view text, size_t lineBreaks)
{
    std::vector<quint32> starts(lineBreaks + 1); // starts[0] is 0
    quint32 *w = starts.data() + 1;
    const char *const base = text.data();
    const char *p = base;
    const char *const end = base + text.size();
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
        for (; end - p >= 8; p += 8) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            const std::uint64_t x = v ^ (ones * '\n');
            // The high bit of each byte that is a line break, exactly (no borrow between bytes).
            std::uint64_t breaks = ~(((x & low7) + low7) | x | low7);
            for (; breaks; breaks &= breaks - 1)
                *w++ = quint32(p - base) + quint32(std::countr_zero(breaks) >> 3) + 1;
        }
    }
    for (; p < end; ++p) {
        if (*p == '\n')
            *w++ = quint32(p - base) + 1;
    }
    return starts;
}

// One pass over JSON text: checks it the way the parser does and writes the two-space layout
// that dump(2) would give for the parsed value. Runs of plain bytes and integers are copied as
// they are; only escapes and fractions are rewritten.
class Formatter
{
public:
    // `budget`: the most characters a pretty layout may take before giving up (TooLarge).
    Formatter(std::string_view text, Out &out, bool pretty, qsizetype budget)
        : m_p(text.data()), m_end(text.data() + text.size()), m_out(out), m_pretty(pretty), m_budget(budget)
    { }

    enum class Result { Ok, Invalid, NeedsParser, TooLarge };

    Result run()
    {
        skipWs();
        enum class State { Value, Key, AfterValue };
        State state = State::Value;
        for (;;) {
            switch (state) {
            case State::Value: {
                if (m_p == m_end)
                    return Result::Invalid;
                const char c = *m_p;
                if (c == '{' || c == '[') {
                    ++m_p;
                    skipWs();
                    const char close = c == '{' ? '}' : ']';
                    if (m_p != m_end && *m_p == close) {
                        ++m_p;
                        char *w = m_out.room(2);
                        w[0] = c;
                        w[1] = close;
                        m_out.advance(2);
                        state = State::AfterValue;
                        break;
                    }
                    m_out.put(c);
                    m_stack.push_back(Frame{c, m_keys.size(), ++m_objectSerial});
                    if (!newline())
                        return Result::TooLarge;
                    state = c == '{' ? State::Key : State::Value;
                    break;
                }
                if (!scalar())
                    return Result::Invalid;
                state = State::AfterValue;
                break;
            }
            case State::Key: {
                if (m_p == m_end || *m_p != '"')
                    return Result::Invalid;
                const qsizetype keyStart = m_out.size();
                if (!string())
                    return Result::Invalid;
                if (!rememberKey(keyStart))
                    return Result::NeedsParser; // a repeated key: the parser keeps the last value only
                skipWs();
                if (m_p == m_end || *m_p != ':')
                    return Result::Invalid;
                ++m_p;
                m_out.putAscii(": ", m_pretty ? 2 : 1);
                skipWs();
                state = State::Value;
                break;
            }
            case State::AfterValue: {
                skipWs();
                if (m_stack.empty())
                    return m_p == m_end ? Result::Ok : Result::Invalid;
                if (m_p == m_end)
                    return Result::Invalid;
                const char top = m_stack.back().kind;
                const char c = *m_p++;
                if (c == ',') {
                    m_out.put(',');
                    if (!newline())
                        return Result::TooLarge;
                    skipWs();
                    state = top == '[' ? State::Value : State::Key;
                } else if ((top == '[' && c == ']') || (top == '{' && c == '}')) {
                    m_keys.resize(m_stack.back().keysFrom);
                    m_stack.pop_back();
                    if (!newline())
                        return Result::TooLarge;
                    m_out.put(c);
                } else {
                    return Result::Invalid;
                }
                break;
            }
            }
        }
    }

    // After Ok: the line index of what was written. The lines were counted and measured while
    // writing; only their starts are left to find.
    LineIndex takeIndex()
    {
        endLine();
        LineIndex index;
        index.starts = lineStarts(m_out.view(), m_lineBreaks);
        index.longest = m_longest;
        index.ascii = m_ascii;
        return index;
    }

private:
    struct Frame
    {
        char kind;
        size_t keysFrom; // where this object's names start in m_keys
        size_t serial; // tells the big objects' names apart in m_bigObjectKeys
    };
    static constexpr size_t kKeysScanned = 32; // names of an object compared one by one; more go to a set

    const char *m_p;
    const char *m_end;
    Out &m_out;
    bool m_pretty;
    qsizetype m_budget;
    std::vector<Frame> m_stack;
    std::vector<size_t> m_keys; // hashes of the first names of every open object, innermost last
    std::unordered_set<size_t> m_bigObjectKeys;
    size_t m_objectSerial = 0;
    size_t m_lineBreaks = 0;
    size_t m_lineStart = 0;
    size_t m_lineExtra = 0; // bytes of the current line beyond its UTF-16 units (the view's columns)
    qsizetype m_longest = 0;
    bool m_ascii = true;

    void endLine()
    {
        m_longest = std::max(m_longest, qsizetype(size_t(m_out.size()) - m_lineStart - m_lineExtra));
        if (m_lineExtra)
            m_ascii = false;
        m_lineExtra = 0;
    }

    // A line break and the indentation of the current depth; false once over budget.
    bool newline()
    {
        if (!m_pretty)
            return true;
        const size_t indent = 2 * m_stack.size();
        if (m_out.size() + qsizetype(indent) + 1 > m_budget)
            return false;
        endLine();
        char *w = m_out.room(indent + 1);
        w[0] = '\n';
        std::memset(w + 1, ' ', indent);
        m_out.advance(indent + 1);
        ++m_lineBreaks;
        m_lineStart = size_t(m_out.size()) - indent;
        return true;
    }
    void skipWs()
    {
        while (m_p != m_end && kWhiteSpace[static_cast<unsigned char>(*m_p)])
            ++m_p;
    }

    bool rememberKey(qsizetype keyStart)
    {
        // The key as written out is canonical, so equal names give equal text.
        const std::string_view written(m_out.data() + keyStart, size_t(m_out.size() - keyStart));
        const size_t h = std::hash<std::string_view>{}(written);
        const Frame &f = m_stack.back();
        const size_t seen = m_keys.size() - f.keysFrom;
        if (seen < kKeysScanned) {
            for (size_t k = f.keysFrom; k < m_keys.size(); ++k) {
                if (m_keys[k] == h)
                    return false;
            }
            m_keys.push_back(h);
            if (seen + 1 == kKeysScanned) {
                for (size_t k = f.keysFrom; k < m_keys.size(); ++k)
                    m_bigObjectKeys.insert(m_keys[k] ^ (f.serial * 0x9E3779B97F4A7C15ull));
            }
            return true;
        }
        return m_bigObjectKeys.insert(h ^ (f.serial * 0x9E3779B97F4A7C15ull)).second;
    }

    bool scalar()
    {
        const char c = *m_p;
        if (c == '"')
            return string();
        if (c == '-' || isDigit(c))
            return number();
        for (std::string_view lit : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
            if (size_t(m_end - m_p) >= lit.size() && std::memcmp(m_p, lit.data(), lit.size()) == 0) {
                m_p += lit.size();
                m_out.putAscii(lit);
                return true;
            }
        }
        return false;
    }

    bool hex4(char32_t &v)
    {
        if (m_end - m_p < 4)
            return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = *m_p++;
            v <<= 4;
            if (h >= '0' && h <= '9')
                v |= char32_t(h - '0');
            else if (h >= 'a' && h <= 'f')
                v |= char32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v |= char32_t(h - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // The escape after a backslash at m_p, as a code point; false when it is not valid.
    bool escape(char32_t &cp)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p++) {
        case '"':
            cp = '"';
            return true;
        case '\\':
            cp = '\\';
            return true;
        case '/':
            cp = '/';
            return true;
        case 'b':
            cp = '\b';
            return true;
        case 'f':
            cp = '\f';
            return true;
        case 'n':
            cp = '\n';
            return true;
        case 'r':
            cp = '\r';
            return true;
        case 't':
            cp = '\t';
            return true;
        case 'u':
            if (!hex4(cp))
                return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                char32_t lo;
                if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                    return false;
                m_p += 2;
                if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
                    return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                return true;
            }
            return cp < 0xDC00 || cp > 0xDFFF;
        default:
            return false;
        }
    }

    // A string at m_p, rewritten with the serialiser's escapes; false when it is not valid.
    bool string()
    {
        ++m_p; // opening quote
        m_out.put('"');
        for (;;) {
            const char *run = plainRunEnd(m_p, m_end);
            if (run != m_p) {
                m_out.putAscii(m_p, size_t(run - m_p));
                m_p = run;
            }
            if (m_p == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                m_out.put('"');
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                ++m_p;
                char32_t cp;
                if (!escape(cp))
                    return false;
                putEscaped(m_out, cp);
                if (cp >= 0x80)
                    m_lineExtra += cp < 0x800 ? 1 : 2;
                continue;
            }
            // Well-formed UTF-8 is written as it came.
            const size_t n =
                utf8SequenceLength(reinterpret_cast<const unsigned char *>(m_p), reinterpret_cast<const unsigned char *>(m_end));
            if (!n)
                return false;
            m_out.putAscii(m_p, n);
            m_p += n;
            m_lineExtra += n == 4 ? 2 : n - 1;
        }
    }

    bool number()
    {
        const char *start = m_p;
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        if (m_p == m_end || !isDigit(*m_p))
            return false;
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        }
        const char *intEnd = m_p;
        bool isFloat = false;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
            isFloat = true;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
            isFloat = true;
        }
        if (!isFloat) {
            const std::string_view digits(start + negative, size_t(intEnd - start - negative));
            // Integers that fit 64 bits keep their digits; "-0" is written as 0.
            const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
            if (digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit)) {
                if (negative && digits == "0")
                    m_out.put('0');
                else
                    m_out.putAscii(start, size_t(m_p - start));
                return true;
            }
        }
        // Everything else is a double, read as the parser reads it and written as the serialiser
        // writes it.
        double d = 0;
        if (std::from_chars(start, m_p, d).ec != std::errc()) {
            // Out of range: strtod gives the parser's answer (0 for underflow, infinity for overflow).
            d = std::strtod(std::string(start, m_p).c_str(), nullptr);
        }
        if (!std::isfinite(d))
            return false;
        // dump()'s own number writer (Grisu2, then its layout): the same digits dump() prints.
        char *w = m_out.room(64);
        m_out.advance(size_t(nlohmann::detail::to_chars(w, w + 64, d) - w));
        return true;
    }
};

// Iterative writer for values too deep to hand to dump(): two-space layout or compact.
std::string iterativeDisplayText(const Json &value, bool pretty)
{
    std::string out;
    struct Frame
    {
        const Json *container;
        size_t index;
        Json::const_iterator it;
    };
    std::vector<Frame> stack;
    auto dumpScalar = [](const Json &v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
    auto newline = [&] {
        if (pretty) {
            out += '\n';
            out.append(2 * stack.size(), ' ');
        }
    };
    // Opens a container, or writes a scalar / an empty container directly.
    auto begin = [&](const Json &v) {
        if ((v.is_array() || v.is_object()) && !v.empty()) {
            out += v.is_array() ? '[' : '{';
            stack.push_back(Frame{&v, 0, v.cbegin()});
        } else if (v.is_array()) {
            out += "[]";
        } else if (v.is_object()) {
            out += "{}";
        } else {
            out += dumpScalar(v);
        }
    };
    begin(value);
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.it == f.container->cend()) {
            const bool isArray = f.container->is_array();
            stack.pop_back();
            newline();
            out += isArray ? ']' : '}';
            continue;
        }
        if (f.index > 0)
            out += ',';
        newline();
        const Json *child = &*f.it;
        if (f.container->is_object()) {
            out += dumpScalar(Json(f.it.key()));
            out += pretty ? ": " : ":";
        }
        ++f.it;
        ++f.index;
        begin(*child); // may grow the stack; `f` is not used after this
    }
    return out;
}

struct Shape
{
    int depth = 0;
    qsizetype indentation = 0; // characters of indentation the two-space layout would need
};

Shape shapeOf(const Json &value)
{
    Shape shape;
    std::vector<std::pair<const Json *, int>> work{{&value, 0}};
    while (!work.empty()) {
        const auto [v, depth] = work.back();
        work.pop_back();
        if (!v->is_array() && !v->is_object())
            continue;
        shape.depth = std::max(shape.depth, depth + 1);
        // Each member sits on its own line one level in, and the closing bracket at this level.
        shape.indentation += qsizetype(v->size()) * 2 * (depth + 1) + 2 * depth;
        for (const Json &child : *v) {
            if (child.is_array() || child.is_object())
                work.emplace_back(&child, depth + 1);
        }
    }
    return shape;
}

} // namespace

int jsonDepth(const Json &value) { return shapeOf(value).depth; }

std::string jsonDisplayText(const Json &value)
{
    const Shape shape = shapeOf(value);
    if (shape.indentation > kIndentationBudget)
        return iterativeDisplayText(value, false);
    if (shape.depth > kRecursiveDumpDepth)
        return iterativeDisplayText(value, true);
    std::string text;
    try {
        text = value.dump(2);
    } catch (const Json::type_error &) {
        text = value.dump(2, ' ', false, Json::error_handler_t::replace);
    }
    return text;
}

std::optional<CodeText> prettyJsonText(std::string_view text, std::optional<LineIndex> *index)
{
    const qsizetype size = qsizetype(text.size());
    Formatter::Result result = Formatter::Result::TooLarge;
    for (const bool pretty : {true, false}) {
        if (result != Formatter::Result::TooLarge)
            break;
        // Pretty output is about half again the compact text.
        Out out(pretty ? size + size / 2 + 16 : size + 16);
        Formatter formatter(text, out, pretty, pretty ? 4 * size + kIndentationBudget : 0);
        result = formatter.run();
        if (result == Formatter::Result::Ok) {
            if (index)
                *index = size_t(out.size()) <= kMaxIndexedBytes ? formatter.takeIndex() : indexLines(out.view());
            return out.take();
        }
        if (result == Formatter::Result::Invalid)
            return std::nullopt;
    }
    const std::optional<Json> parsed = parseJson(text);
    if (!parsed)
        return std::nullopt;
    CodeText shown(jsonDisplayText(*parsed));
    if (index)
        *index = indexLines(shown.bytes());
    return shown;
}

} // namespace corvanta::ui
