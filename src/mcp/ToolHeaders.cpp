#include "mcp/ToolHeaders.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace corvanta::mcp {

namespace {

constexpr std::string_view kAnnotation = "x-mcp-header";
// Deeper schemas are refused rather than walked: nothing legitimate nests this far.
constexpr int kMaxDepth = 64;
constexpr double kMaxSafeInteger = 9007199254740991.0;

bool isTokenChar(unsigned char c) { return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos; }

// Joined by appending: g++ 12 reports false out-of-bounds copies for chains of operator+.
std::string join(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (std::string_view part : parts)
        text.append(part);
    return text;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

struct Walk
{
    ToolHeaders out;
    std::set<std::string> seen; // lower-cased names
    int reachable = 0;
    int everywhere = 0;

    void fail(std::string problem)
    {
        if (!out.problem)
            out.problem = std::move(problem);
    }

    // Every annotation anywhere in the schema; property names are not annotations.
    void count(const Json &node, bool propertyMap, int depth)
    {
        if (depth > kMaxDepth) {
            fail(std::string("the input schema nests too deeply"));
            return;
        }
        if (node.is_object()) {
            for (auto it = node.begin(); it != node.end(); ++it) {
                if (!propertyMap && it.key() == kAnnotation)
                    ++everywhere;
                count(it.value(), !propertyMap && it.key() == "properties", depth + 1);
            }
        } else if (node.is_array()) {
            for (const Json &item : node)
                count(item, false, depth + 1);
        }
    }

    // The annotations reached through `properties` keys alone.
    void reach(const Json &schema, std::vector<std::string> &path, int depth)
    {
        const Json *properties = member(schema, "properties");
        if (!properties || !properties->is_object() || depth > kMaxDepth)
            return;
        for (auto it = properties->begin(); it != properties->end(); ++it) {
            path.push_back(it.key());
            const Json &property = it.value();
            if (const Json *annotation = member(property, kAnnotation)) {
                ++reachable;
                check(*annotation, property, path);
            }
            reach(property, path, depth + 1);
            path.pop_back();
        }
    }

    void check(const Json &annotation, const Json &property, const std::vector<std::string> &path)
    {
        const std::string where = join({"parameter \"", path.back(), "\""});
        if (!annotation.is_string()) {
            fail(join({kAnnotation, " of ", where, " is not a string"}));
            return;
        }
        const std::string &name = annotation.get_ref<const std::string &>();
        if (name.empty()) {
            fail(join({kAnnotation, " of ", where, " is empty"}));
            return;
        }
        if (!std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); })) {
            fail(join({kAnnotation, " \"", name, "\" of ", where, " is not a header name (letters, digits and !#$%&'*+-.^_`|~ only)"}));
            return;
        }
        if (!seen.insert(lower(name)).second) {
            fail(join({kAnnotation, " \"", name, "\" is declared twice (names are compared without case)"}));
            return;
        }
        const auto type = stringMember(property, "type");
        if (!type || (*type != "string" && *type != "integer" && *type != "boolean")) {
            fail(join(
                {kAnnotation, " \"", name, "\" is on ", where, " of type ", type ? std::string_view(*type) : std::string_view("unknown"),
                    "; only string, integer and boolean parameters can be headers"}));
            return;
        }
        out.headers.push_back(ToolHeader{path, name, *type});
    }
};

const Json *valueAt(const Json &arguments, const std::vector<std::string> &path)
{
    const Json *node = &arguments;
    for (const std::string &key : path) {
        node = member(*node, key);
        if (!node)
            return nullptr;
    }
    return node;
}

} // namespace

ToolHeaders toolHeaders(const Json &inputSchema)
{
    Walk walk;
    walk.count(inputSchema, false, 0);
    std::vector<std::string> path;
    walk.reach(inputSchema, path, 0);
    if (!walk.out.problem && walk.everywhere != walk.reachable)
        walk.fail(
            join({kAnnotation, " is used where no chain of properties reaches it (inside items, a composition, a condition or a $ref)"}));
    if (walk.out.problem)
        walk.out.headers.clear();
    return std::move(walk.out);
}

QByteArray encodeHeaderValue(std::string_view value)
{
    bool plain = std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
    if (plain && !value.empty() && (value.front() == ' ' || value.back() == ' '))
        plain = false;
    if (plain && value.size() >= 11 && value.substr(0, 9) == "=?base64?" && value.substr(value.size() - 2) == "?=")
        plain = false;
    const QByteArray bytes(value.data(), qsizetype(value.size()));
    if (plain)
        return bytes;
    return QByteArray("=?base64?") + bytes.toBase64() + QByteArray("?=");
}

host::HeaderList paramHeaders(const std::vector<ToolHeader> &headers, const Json &arguments)
{
    host::HeaderList out;
    for (const ToolHeader &header : headers) {
        const Json *value = valueAt(arguments, header.path);
        if (!value || value->is_null())
            continue;
        std::string text;
        if (value->is_string())
            text = value->get<std::string>();
        else if (value->is_boolean())
            text = value->get<bool>() ? "true" : "false";
        else if (value->is_number_integer() || value->is_number_unsigned())
            text = dumpJson(*value);
        else if (value->is_number_float() && std::abs(value->get<double>()) <= kMaxSafeInteger
            && value->get<double>() == double(static_cast<long long>(value->get<double>())))
            text = std::to_string(static_cast<long long>(value->get<double>()));
        else
            continue; // not something a header can carry; the server sees the body
        out.append({QByteArray("Mcp-Param-") + QByteArray::fromStdString(header.name), encodeHeaderValue(text)});
    }
    return out;
}

} // namespace corvanta::mcp
