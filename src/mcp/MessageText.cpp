#include "mcp/MessageText.h"

#include "core/Error.h"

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
    if (s.size() >= 2 && spaceAtFront(s.substr(s.size() - 2)) == 2)
        return 2;
    if (s.size() >= 3 && spaceAtFront(s.substr(s.size() - 3)) == 3)
        return 3;
    return 0;
}

// Builds the value the way nlohmann's DOM parser does, except that strings are moved out of
// the lexer's buffer, and nesting is bounded.
class DomBuilder
{
public:
    explicit DomBuilder(Json &root) : m_root(root) {}

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool v) { return put(v) != nullptr; }
    bool number_integer(Json::number_integer_t v) { return put(v) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v) != nullptr; }
    bool number_float(Json::number_float_t v, const Json::string_t &) { return put(v) != nullptr; }
    bool string(Json::string_t &v) { return put(std::move(v)) != nullptr; }
    bool binary(Json::binary_t &v) { return put(Json::binary(std::move(v))) != nullptr; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(Json::string_t &k)
    {
        m_slot = &(*m_stack.back())[std::move(k)];
        return true;
    }
    bool end_object()
    {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array()
    {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        m_error = e.what();
        return false;
    }

    const std::string &error() const { return m_error; }

private:
    Json *put(Json &&value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json *container = m_stack.back();
        if (container->is_array()) {
            container->push_back(std::move(value));
            return &container->back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }
    bool open(Json &&container)
    {
        if (m_stack.size() >= kMaxJsonDepth) {
            m_error = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        m_stack.push_back(put(std::move(container)));
        return true;
    }

    Json &m_root;
    std::vector<Json *> m_stack;
    Json *m_slot = nullptr;
    std::string m_error;
};

bool parseInto(std::string_view text, Json &out, std::string &error)
{
    DomBuilder builder(out);
    if (Json::sax_parse(text.data(), text.data() + text.size(), &builder))
        return true;
    error = builder.error();
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
    if (error.rfind("[json.exception.", 0) == 0) {
        if (auto close = error.find("] "); close != std::string::npos)
            error.erase(0, close + 2);
    }
    // The parser quotes what it last read, which can be most of a huge line.
    constexpr std::size_t kMaxMessage = 1024;
    if (error.size() > kMaxMessage) {
        std::size_t cut = kMaxMessage;
        while (cut > 0 && (static_cast<unsigned char>(error[cut]) & 0xC0) == 0x80)
            --cut;
        error.resize(cut);
        error += "…";
    }
    return false;
}

} // namespace

bool isTrimSpace(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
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

bool isValidUtf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::size_t need;
        unsigned char lower = 0x80, upper = 0xBF;
        if (*p >= 0xC2 && *p <= 0xDF) {
            need = 1;
        } else if (*p >= 0xE0 && *p <= 0xEF) {
            need = 2;
            if (*p == 0xE0)
                lower = 0xA0;
            if (*p == 0xED)
                upper = 0x9F;
        } else if (*p >= 0xF0 && *p <= 0xF4) {
            need = 3;
            if (*p == 0xF0)
                lower = 0x90;
            if (*p == 0xF4)
                upper = 0x8F;
        } else {
            return false;
        }
        if (std::size_t(end - p) <= need || p[1] < lower || p[1] > upper)
            return false;
        for (std::size_t i = 2; i <= need; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        p += need + 1;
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
        std::size_t need = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (*p >= 0xC2 && *p <= 0xDF) {
            need = 1;
        } else if (*p >= 0xE0 && *p <= 0xEF) {
            need = 2;
            lower = *p == 0xE0 ? 0xA0 : 0x80;
            upper = *p == 0xED ? 0x9F : 0xBF;
        } else if (*p >= 0xF0 && *p <= 0xF4) {
            need = 3;
            lower = *p == 0xF0 ? 0x90 : 0x80;
            upper = *p == 0xF4 ? 0x8F : 0xBF;
        } else {
            out += kReplacement;
            ++p;
            continue;
        }
        // Take the longest valid prefix; an interrupted sequence is one replacement character,
        // and the byte that interrupted it is read again.
        std::size_t taken = 1;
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

Json parseMessageText(std::string_view text)
{
    Json value;
    std::string error;
    if (parseInto(text, value, error))
        return value;
    if (!isValidUtf8(text)) {
        const std::string fixed = sanitizeUtf8(text);
        value = Json();
        if (parseInto(fixed, value, error))
            return value;
    }
    throw Error(error);
}

} // namespace corvanta::mcp
