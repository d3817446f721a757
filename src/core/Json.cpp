/*
 * Turns JSON text into values and back, and answers small questions about values. parseJson reads
 * through nlohmann with exceptions off. dumpJson sends compact output through CompactWriter, which
 * appends to one buffer while recursing over the value, and leaves indented output to nlohmann.
 * Previewer reuses dumpJson for strings and scalars but stops descending once its size limit is
 * reached. jsonFootprint walks a value with its own stack, and stringMember builds on member to
 * read a field.
 */
#include "core/Json.h"

#include "core/JsonParse.h"

#include <array>
#include <algorithm>
#include <charconv>
#include <cstring>

#include <vector>

namespace corvanta {

std::optional<Json> parseJson(std::string_view text)
{
    // With exceptions off, malformed text yields a discarded value, which has to become nullopt
    // here before a caller can mistake it for data.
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
    // A message on the wire fits the stack buffer; a larger text moves to a string that is
    // written in place and handed over without a copy.
    std::string take() &&
    {
        if (m_begin == m_stack)
            return std::string(m_stack, std::size_t(m_p - m_stack));
        // m_heap is sized to its capacity, not its content; without this cut the result would end
        // in unused bytes.
        m_heap.resize(std::size_t(m_p - m_begin));
        return std::move(m_heap);
    }

    void value(const Json &v)
    {
        switch (v.type()) {
        case Json::value_t::object: {
            put('{');
            bool first = true;
            for (const auto &[key, member] : v.get_ref<const Json::object_t &>()) {
                if (!first)
                    put(',');
                first = false;
                string(key);
                put(':');
                value(member);
            }
            put('}');
            return;
        }
        case Json::value_t::array: {
            put('[');
            bool first = true;
            for (const Json &item : v.get_ref<const Json::array_t &>()) {
                if (!first)
                    put(',');
                first = false;
                value(item);
            }
            put(']');
            return;
        }
        case Json::value_t::string:
            return string(v.get_ref<const std::string &>());
        case Json::value_t::boolean:
            return v.get<bool>() ? put("true", 4) : put("false", 5);
        case Json::value_t::null:
            return put("null", 4);
        case Json::value_t::number_integer:
            return integer(v.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return integer(v.get<std::uint64_t>());
        default: { // floats, binary, discarded
            const std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
            return put(text.data(), text.size());
        }
        }
    }

private:
    template<typename T> void integer(T n)
    {
        // The longest results, -9223372036854775808 and 18446744073709551615, take 20 characters,
        // so to_chars cannot run out of room and its error code needs no check.
        room(24);
        m_p = std::to_chars(m_p, m_end, n).ptr;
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
        // Kept as an offset because put() may grow the buffer and move it, which would leave a
        // saved pointer dangling.
        const std::size_t start = std::size_t(m_p - m_begin);
        room(s.size() + 2);
        *m_p++ = '"';
        bool multiByte = false;
        while (p < end) {
            const auto *run = p;
            unsigned char kind = 0;
            while (p < end && (kind = kClass[*p]) != 1) {
                multiByte |= kind == 2;
                ++p;
            }
            put(reinterpret_cast<const char *>(run), std::size_t(p - run));
            if (p == end)
                break;
            char spelled[6];
            // The returned view may point into spelled, so it is copied out before the next escape
            // can overwrite it.
            const std::string_view escaped = jsonEscape(*p++, spelled);
            put(escaped.data(), escaped.size());
        }
        if (multiByte && !isValidUtf8(s)) {
            // Rewinds over the opening quote and all that followed, since nlohmann's dump of the
            // whole string brings its own quotes.
            m_p = m_begin + start;
            const std::string replaced = Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
            return put(replaced.data(), replaced.size());
        }
        put('"');
    }

    void room(std::size_t n)
    {
        if (std::size_t(m_end - m_p) < n)
            grow(n);
    }

    void grow(std::size_t n)
    {
        const std::size_t used = std::size_t(m_p - m_begin);
        // Doubling keeps repeated small appends cheap, and used + n covers one large piece: with
        // 500 of 512 bytes used, asking for 100 gives 1024, asking for 2000 gives 2500.
        const std::size_t capacity = std::max(std::size_t(m_end - m_begin) * 2, used + n);
        if (m_begin == m_stack) {
            m_heap.resize(capacity);
            std::memcpy(m_heap.data(), m_stack, used);
        } else {
            m_heap.resize(capacity);
        }
        m_begin = m_heap.data();
        m_p = m_begin + used;
        m_end = m_begin + capacity;
    }

    void put(char c)
    {
        room(1);
        *m_p++ = c;
    }

    void put(const char *text, std::size_t size)
    {
        room(size);
        std::memcpy(m_p, text, size);
        m_p += size;
    }

    char m_stack[512];
    std::string m_heap;
    // These point into the object itself until the first grow(), so a copied or moved writer would
    // still refer to the original's m_stack.
    char *m_begin = m_stack;
    char *m_p = m_stack;
    char *m_end = m_stack + sizeof m_stack;
};

} // namespace

std::string dumpJson(const Json &value, int indent)
{
    if (indent >= 0)
        return value.dump(indent, ' ', false, Json::error_handler_t::replace);
    CompactWriter writer;
    writer.value(value);
    return std::move(writer).take();
}

// Counts one sizeof(Json) per node plus string, key and binary bytes: [1,"ab"] gives three nodes
// and 2 bytes. Sizes are used rather than capacities, so spare room in the containers is left out.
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

// Good for one run() call, which moves m_out away. The limit is checked before values and members,
// not on punctuation or numbers, so the result can run a little past it. A cut preview leaves its
// open containers unclosed.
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

    // Called when more is still to be written, so reaching the limit here means something is lost.
    // m_cut then stays set and makes the callers unwind.
    bool full()
    {
        if (m_out.size() >= m_limit)
            m_cut = true;
        return m_cut;
    }

    // Room is measured in raw bytes, so quotes and escapes come on top. With a limit of 3, abcdef
    // gives an opening quote and abc, and run() adds the ellipsis.
    void text(const std::string &s)
    {
        const std::size_t room = m_limit > m_out.size() ? m_limit - m_out.size() : 0;
        if (s.size() <= room) {
            m_out += dumpJson(Json(s));
            return;
        }
        std::size_t end = room;
        // s[end] is the first byte left out; if it continues a character, that whole character
        // goes. For a followed by the two bytes C3 A9 and room 2, end moves back to 1.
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
            // The root is depth 0, so 64 levels are opened and a container below them becomes a
            // placeholder. This bounds the recursion without setting m_cut, so siblings are still
            // written.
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

// The pointer refers into object and lasts as long as that member does. A member holding JSON null
// gives a non-null pointer, unlike a missing one.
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
