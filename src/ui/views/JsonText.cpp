#include "ui/views/JsonText.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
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

// Growable UTF-8 output. realloc moves a large buffer's pages instead of copying them, so
// growing tens of megabytes never holds the old and the new copy at once.
class Out
{
public:
    explicit Out(qsizetype expected) { grow(size_t(qMax<qsizetype>(expected, 16))); }
    ~Out() { std::free(m_p); }
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;

    void put(char c)
    {
        ensure(1);
        m_p[m_len++] = c;
    }
    void putAscii(const char *s, qsizetype n)
    {
        ensure(size_t(n));
        std::memcpy(m_p + m_len, s, size_t(n));
        m_len += size_t(n);
    }
    void putAscii(std::string_view s) { putAscii(s.data(), qsizetype(s.size())); }
    void spaces(qsizetype n)
    {
        ensure(size_t(n));
        std::memset(m_p + m_len, ' ', size_t(n));
        m_len += size_t(n);
    }
    void putCodePoint(char32_t cp)
    {
        if (cp < 0x80) {
            put(char(cp));
        } else if (cp < 0x800) {
            put(char(0xC0 | (cp >> 6)));
            put(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            put(char(0xE0 | (cp >> 12)));
            put(char(0x80 | ((cp >> 6) & 0x3F)));
            put(char(0x80 | (cp & 0x3F)));
        } else {
            put(char(0xF0 | (cp >> 18)));
            put(char(0x80 | ((cp >> 12) & 0x3F)));
            put(char(0x80 | ((cp >> 6) & 0x3F)));
            put(char(0x80 | (cp & 0x3F)));
        }
    }
    qsizetype size() const { return qsizetype(m_len); }
    const char *data() const { return m_p; }
    CodeText take()
    {
        grow(std::max<size_t>(m_len, 1)); // gives back what the estimate left over
        char *p = std::exchange(m_p, nullptr);
        const std::string_view bytes(p, std::exchange(m_len, 0));
        m_capacity = 0;
        return CodeText(std::shared_ptr<const void>(p, std::free), bytes);
    }

private:
    void ensure(size_t n)
    {
        if (m_len + n > m_capacity)
            grow(std::max(m_capacity + m_capacity / 2, m_len + n));
    }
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

bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void putEscaped(Out &out, char32_t cp)
{
    static const char hex[] = "0123456789abcdef";
    switch (cp) {
    case '"':
        out.putAscii("\\\"", 2);
        return;
    case '\\':
        out.putAscii("\\\\", 2);
        return;
    case '\b':
        out.putAscii("\\b", 2);
        return;
    case '\f':
        out.putAscii("\\f", 2);
        return;
    case '\n':
        out.putAscii("\\n", 2);
        return;
    case '\r':
        out.putAscii("\\r", 2);
        return;
    case '\t':
        out.putAscii("\\t", 2);
        return;
    default:
        break;
    }
    if (cp < 0x20) {
        const char buf[6] = {'\\', 'u', '0', '0', hex[cp >> 4], hex[cp & 0xF]};
        out.putAscii(buf, 6);
        return;
    }
    out.putCodePoint(cp);
}

// One pass over JSON text: checks it the way the parser does and writes the two-space layout
// that dump(2) would give for the parsed value.
class Formatter
{
public:
    // `budget`: the most characters a pretty layout may take before giving up (TooLarge).
    Formatter(std::string_view text, Out &out, bool pretty, qsizetype budget)
        : m_t(text), m_out(out), m_pretty(pretty), m_budget(budget) { }

    enum class Result { Ok, Invalid, NeedsParser, TooLarge };

    Result run()
    {
        skipWs();
        enum class State { Value, Key, AfterValue };
        State state = State::Value;
        for (;;) {
            switch (state) {
            case State::Value: {
                if (atEnd())
                    return Result::Invalid;
                const char c = m_t[m_i];
                if (c == '{' || c == '[') {
                    ++m_i;
                    skipWs();
                    const char close = c == '{' ? '}' : ']';
                    if (!atEnd() && m_t[m_i] == close) {
                        ++m_i;
                        m_out.put(c);
                        m_out.put(close);
                        state = State::AfterValue;
                        break;
                    }
                    m_out.put(c);
                    push(c);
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
                if (atEnd() || m_t[m_i] != '"')
                    return Result::Invalid;
                const qsizetype keyStart = m_out.size();
                if (!string())
                    return Result::Invalid;
                if (!rememberKey(keyStart))
                    return Result::NeedsParser; // a repeated key: the parser keeps the last value only
                skipWs();
                if (atEnd() || m_t[m_i] != ':')
                    return Result::Invalid;
                ++m_i;
                m_out.putAscii(": ", m_pretty ? 2 : 1);
                skipWs();
                state = State::Value;
                break;
            }
            case State::AfterValue: {
                skipWs();
                if (m_stack.empty())
                    return atEnd() ? Result::Ok : Result::Invalid;
                if (atEnd())
                    return Result::Invalid;
                const char top = m_stack.back().kind;
                const char c = m_t[m_i++];
                if (c == ',') {
                    m_out.put(',');
                    if (!newline())
                        return Result::TooLarge;
                    skipWs();
                    state = top == '[' ? State::Value : State::Key;
                } else if ((top == '[' && c == ']') || (top == '{' && c == '}')) {
                    pop();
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

private:
    struct Frame
    {
        char kind;
        std::vector<size_t> keys; // hashes of the member names seen so far
    };

    std::string_view m_t;
    Out &m_out;
    bool m_pretty;
    qsizetype m_budget;
    size_t m_i = 0;
    std::vector<Frame> m_stack;
    std::unordered_set<size_t> m_bigObjectKeys;
    size_t m_objectSerial = 0;
    std::vector<size_t> m_serials;

    bool atEnd() const { return m_i >= m_t.size(); }

    // A line break and the indentation of the current depth; false once over budget.
    bool newline()
    {
        if (!m_pretty)
            return true;
        const qsizetype indent = 2 * qsizetype(m_stack.size());
        if (m_out.size() + indent + 1 > m_budget)
            return false;
        m_out.put('\n');
        m_out.spaces(indent);
        return true;
    }
    void skipWs()
    {
        while (m_i < m_t.size() && isWs(m_t[m_i]))
            ++m_i;
    }

    void push(char kind)
    {
        m_stack.push_back(Frame{kind, {}});
        m_serials.push_back(++m_objectSerial);
    }
    void pop()
    {
        m_stack.pop_back();
        m_serials.pop_back();
    }

    bool rememberKey(qsizetype keyStart)
    {
        // The key as written out is canonical, so equal names give equal text.
        const std::string_view written(m_out.data() + keyStart, size_t(m_out.size() - keyStart));
        const size_t h = std::hash<std::string_view>{}(written);
        Frame &f = m_stack.back();
        if (f.keys.size() < 32) {
            for (size_t k : f.keys) {
                if (k == h)
                    return false;
            }
            f.keys.push_back(h);
            if (f.keys.size() == 32) {
                for (size_t k : f.keys)
                    m_bigObjectKeys.insert(k ^ (m_serials.back() * 0x9E3779B97F4A7C15ull));
            }
            return true;
        }
        return m_bigObjectKeys.insert(h ^ (m_serials.back() * 0x9E3779B97F4A7C15ull)).second;
    }

    bool scalar()
    {
        const char c = m_t[m_i];
        if (c == '"')
            return string();
        if (c == '-' || (c >= '0' && c <= '9'))
            return number();
        for (std::string_view lit : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
            if (m_t.substr(m_i, lit.size()) == lit) {
                m_i += lit.size();
                m_out.putAscii(lit);
                return true;
            }
        }
        return false;
    }

    bool hex4(char32_t &v)
    {
        if (m_i + 4 > m_t.size())
            return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = m_t[m_i++];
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

    // A string at m_i, rewritten with the serialiser's escapes; false when it is not valid.
    bool string()
    {
        ++m_i; // opening quote
        m_out.put('"');
        const auto *s = reinterpret_cast<const unsigned char *>(m_t.data());
        const size_t n = m_t.size();
        for (;;) {
            // Plain ASCII runs are copied as they are.
            size_t run = m_i;
            while (run < n && s[run] >= 0x20 && s[run] < 0x80 && s[run] != '"' && s[run] != '\\')
                ++run;
            if (run > m_i) {
                m_out.putAscii(m_t.data() + m_i, qsizetype(run - m_i));
                m_i = run;
            }
            if (m_i >= n)
                return false;
            const unsigned char c = s[m_i];
            if (c == '"') {
                ++m_i;
                m_out.put('"');
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                ++m_i;
                if (m_i >= n)
                    return false;
                const char e = char(s[m_i++]);
                char32_t cp;
                switch (e) {
                case '"':
                    cp = '"';
                    break;
                case '\\':
                    cp = '\\';
                    break;
                case '/':
                    cp = '/';
                    break;
                case 'b':
                    cp = '\b';
                    break;
                case 'f':
                    cp = '\f';
                    break;
                case 'n':
                    cp = '\n';
                    break;
                case 'r':
                    cp = '\r';
                    break;
                case 't':
                    cp = '\t';
                    break;
                case 'u': {
                    if (!hex4(cp))
                        return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        char32_t lo;
                        if (m_i + 2 > n || s[m_i] != '\\' || s[m_i + 1] != 'u')
                            return false;
                        m_i += 2;
                        if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
                            return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return false;
                    }
                    break;
                }
                default:
                    return false;
                }
                putEscaped(m_out, cp);
                continue;
            }
            // A multi-byte UTF-8 sequence, checked as strictly as the parser does.
            char32_t cp;
            int extra;
            if (c >= 0xC2 && c <= 0xDF) {
                cp = c & 0x1F;
                extra = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                cp = c & 0x0F;
                extra = 2;
            } else if (c >= 0xF0 && c <= 0xF4) {
                cp = c & 0x07;
                extra = 3;
            } else {
                return false;
            }
            if (m_i + size_t(extra) >= n)
                return false;
            for (int k = 1; k <= extra; ++k) {
                const unsigned char cc = s[m_i + size_t(k)];
                if ((cc & 0xC0) != 0x80)
                    return false;
                cp = (cp << 6) | (cc & 0x3F);
            }
            if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
                return false;
            m_i += size_t(extra) + 1;
            m_out.putCodePoint(cp);
        }
    }

    bool number()
    {
        const size_t start = m_i;
        const size_t n = m_t.size();
        auto digit = [&](size_t k) { return k < n && m_t[k] >= '0' && m_t[k] <= '9'; };
        bool negative = false;
        if (m_t[m_i] == '-') {
            negative = true;
            ++m_i;
        }
        if (!digit(m_i))
            return false;
        if (m_t[m_i] == '0') {
            ++m_i;
        } else {
            while (digit(m_i))
                ++m_i;
        }
        const size_t intEnd = m_i;
        bool isFloat = false;
        if (m_i < n && m_t[m_i] == '.') {
            ++m_i;
            if (!digit(m_i))
                return false;
            while (digit(m_i))
                ++m_i;
            isFloat = true;
        }
        if (m_i < n && (m_t[m_i] == 'e' || m_t[m_i] == 'E')) {
            ++m_i;
            if (m_i < n && (m_t[m_i] == '+' || m_t[m_i] == '-'))
                ++m_i;
            if (!digit(m_i))
                return false;
            while (digit(m_i))
                ++m_i;
            isFloat = true;
        }
        const std::string_view lexeme = m_t.substr(start, m_i - start);
        if (!isFloat) {
            const std::string_view digits = m_t.substr(negative ? start + 1 : start, intEnd - (negative ? start + 1 : start));
            // Integers that fit 64 bits keep their digits; "-0" is written as 0.
            const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
            if (digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit)) {
                if (negative && digits == "0")
                    m_out.put('0');
                else
                    m_out.putAscii(lexeme);
                return true;
            }
        }
        // Everything else is a double, written by the serialiser itself.
        const std::string buf(lexeme);
        const double d = std::strtod(buf.c_str(), nullptr);
        if (!std::isfinite(d))
            return false;
        m_out.putAscii(Json(d).dump());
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

std::optional<CodeText> prettyJsonText(std::string_view text)
{
    const qsizetype size = qsizetype(text.size());
    Formatter::Result result;
    {
        Out out(size + size / 2 + 16);
        result = Formatter(text, out, true, 4 * size + kIndentationBudget).run();
        if (result == Formatter::Result::Ok)
            return out.take();
        if (result == Formatter::Result::Invalid)
            return std::nullopt;
    }
    if (result == Formatter::Result::TooLarge) {
        Out out(size + 16);
        result = Formatter(text, out, false, 0).run();
        if (result == Formatter::Result::Ok)
            return out.take();
        if (result == Formatter::Result::Invalid)
            return std::nullopt;
    }
    const std::optional<Json> parsed = parseJson(text);
    if (!parsed)
        return std::nullopt;
    return CodeText(jsonDisplayText(*parsed));
}

} // namespace corvanta::ui
