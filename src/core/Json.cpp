#include "core/Json.h"

#include "core/JsonParse.h"

#include <array>
#include <charconv>

#include <vector>

namespace corvanta {

std::optional<Json> parseJson(std::string_view text)
{
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

namespace {

// Writes what nlohmann's compact dump writes (UTF-8 kept, bad UTF-8 replaced) several times
// faster: runs of plain bytes are copied whole instead of passing a byte at a time through
// a UTF-8 decoder and a virtual output. Rare cases (floats, strings with bad UTF-8, binary)
// still go through nlohmann, so the bytes stay the same.
class CompactWriter
{
public:
    explicit CompactWriter(std::string &out) : m_out(out) { }

    void value(const Json &v)
    {
        switch (v.type()) {
        case Json::value_t::object: {
            m_out.push_back('{');
            bool first = true;
            for (const auto &[key, member] : v.get_ref<const Json::object_t &>()) {
                if (!first)
                    m_out.push_back(',');
                first = false;
                string(key);
                m_out.push_back(':');
                value(member);
            }
            m_out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            m_out.push_back('[');
            bool first = true;
            for (const Json &item : v.get_ref<const Json::array_t &>()) {
                if (!first)
                    m_out.push_back(',');
                first = false;
                value(item);
            }
            m_out.push_back(']');
            return;
        }
        case Json::value_t::string:
            return string(v.get_ref<const std::string &>());
        case Json::value_t::boolean:
            m_out += v.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::null:
            m_out += "null";
            return;
        case Json::value_t::number_integer:
            return integer(v.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return integer(v.get<std::uint64_t>());
        default: // floats, binary, discarded
            m_out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
        }
    }

private:
    template<typename T> void integer(T n)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        m_out.append(digits, std::size_t(end - digits));
    }

    // 0: copied as it is; 1: escaped; 2: part of a multi-byte sequence, checked once at the end.
    static constexpr auto kClass = [] {
        std::array<unsigned char, 256> t{};
        for (int c = 0; c < 0x20; ++c)
            t[std::size_t(c)] = 1;
        t['"'] = t['\\'] = 1;
        for (int c = 0x80; c < 0x100; ++c)
            t[std::size_t(c)] = 2;
        return t;
    }();

    void string(const std::string &s)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(s.data());
        const auto *const end = p + s.size();
        const std::size_t start = m_out.size();
        m_out.reserve(start + s.size() + 2);
        m_out += '"';
        bool multiByte = false;
        while (p < end) {
            const auto *run = p;
            unsigned char kind = 0;
            while (p < end && (kind = kClass[*p]) != 1) {
                multiByte |= kind == 2;
                ++p;
            }
            m_out.append(reinterpret_cast<const char *>(run), std::size_t(p - run));
            if (p == end)
                break;
            const unsigned char c = *p++;
            switch (c) {
            case '"':
                m_out += "\\\"";
                break;
            case '\\':
                m_out += "\\\\";
                break;
            case '\b':
                m_out += "\\b";
                break;
            case '\f':
                m_out += "\\f";
                break;
            case '\n':
                m_out += "\\n";
                break;
            case '\r':
                m_out += "\\r";
                break;
            case '\t':
                m_out += "\\t";
                break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                m_out.append(escaped, sizeof escaped);
            }
            }
        }
        if (multiByte && !isValidUtf8(s)) {
            m_out.resize(start);
            m_out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
        }
        m_out += '"';
    }

    std::string &m_out;
};

} // namespace

std::string dumpJson(const Json &value, int indent)
{
    if (indent >= 0)
        return value.dump(indent, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(128);
    CompactWriter(out).value(value);
    return out;
}

std::size_t jsonFootprint(const Json &value)
{
    std::size_t total = 0;
    std::vector<const Json *> pending{&value};
    while (!pending.empty()) {
        const Json *v = pending.back();
        pending.pop_back();
        total += sizeof(Json);
        if (v->is_string()) {
            total += v->get_ref<const std::string &>().size();
        } else if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                total += sizeof(std::string) + it.key().size();
                pending.push_back(&it.value());
            }
        } else if (v->is_array()) {
            for (const Json &item : *v)
                pending.push_back(&item);
        } else if (v->is_binary()) {
            total += v->get_binary().size();
        }
    }
    return total;
}

namespace {

class Previewer
{
public:
    Previewer(std::size_t limit, int indent) : m_limit(limit), m_indent(indent) { }

    std::string run(const Json &value)
    {
        write(value, 0);
        if (m_cut)
            m_out += "\u2026";
        return std::move(m_out);
    }

private:
    static constexpr int kMaxDepth = 64;
    std::size_t m_limit;
    int m_indent;
    std::string m_out;

    void newline(int depth)
    {
        if (m_indent < 0)
            return;
        m_out += '\n';
        m_out.append(std::size_t(depth * m_indent), ' ');
    }
    bool m_cut = false;

    bool full()
    {
        if (m_out.size() >= m_limit)
            m_cut = true;
        return m_cut;
    }

    void text(const std::string &s)
    {
        const std::size_t room = m_limit > m_out.size() ? m_limit - m_out.size() : 0;
        if (s.size() <= room) {
            m_out += dumpJson(Json(s));
            return;
        }
        std::size_t end = room;
        while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
            --end; // not inside a UTF-8 sequence
        std::string quoted = dumpJson(Json(s.substr(0, end)));
        quoted.pop_back(); // the string goes on
        m_out += quoted;
        m_cut = true;
    }

    void write(const Json &v, int depth)
    {
        if (full())
            return;
        if (v.is_string()) {
            text(v.get_ref<const std::string &>());
        } else if (v.is_object() || v.is_array()) {
            const bool object = v.is_object();
            if (depth >= kMaxDepth) {
                m_out += object ? "{\u2026}" : "[\u2026]";
                return;
            }
            m_out += object ? '{' : '[';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (full())
                    return;
                if (!first)
                    m_out += ',';
                first = false;
                newline(depth + 1);
                if (object) {
                    text(it.key());
                    if (m_cut)
                        return;
                    m_out += m_indent < 0 ? ":" : ": ";
                }
                write(it.value(), depth + 1);
                if (m_cut)
                    return;
            }
            if (!v.empty())
                newline(depth);
            m_out += object ? '}' : ']';
        } else {
            m_out += dumpJson(v);
        }
    }
};

} // namespace

std::string previewJson(const Json &value, std::size_t limit, int indent) { return Previewer(limit, indent).run(value); }

const Json *member(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Json &object, std::string_view key)
{
    const Json *m = member(object, key);
    if (!m || !m->is_string())
        return std::nullopt;
    return m->get<std::string>();
}

} // namespace corvanta
