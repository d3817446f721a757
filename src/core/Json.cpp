#include "core/Json.h"

#include <vector>

namespace corvanta {

std::optional<Json> parseJson(std::string_view text)
{
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::string dumpJson(const Json &value, int indent) { return value.dump(indent, ' ', false, Json::error_handler_t::replace); }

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
