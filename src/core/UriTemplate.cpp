/*
 * Parses URI templates in the style of RFC 6570 and fills them with values. The constructor cuts
 * the text once into an ordered list of literal parts and expressions, and gathers the distinct
 * variable names in order of first use. expand() then walks that list without changing it, taking
 * the prefix, separators and escaping of each expression from a table of operators. A malformed
 * expression is no error: it stays in the output as literal text.
 */
#include "core/UriTemplate.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace corvanta {

namespace {

struct Operator
{
    char op;
    const char *first;
    const char *separator;
    bool named;
    const char *ifEmpty;
    bool allowReserved;
};

constexpr Operator kOperators[] = {
    {0, "", ",", false, "", false},
    {'+', "", ",", false, "", true},
    {'#', "#", ",", false, "", true},
    {'.', ".", ".", false, "", false},
    {'/', "/", "/", false, "", false},
    {';', ";", ";", true, "", false},
    {'?', "?", "&", true, "=", false},
    {'&', "&", "&", true, "=", false},
};

// Plain expressions carry 0 and find the first entry, which also serves as the fallback.
const Operator &operatorFor(char op)
{
    for (const Operator &o : kOperators)
        if (o.op == op)
            return o;
    return kOperators[0];
}

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// The test for zero is needed because strchr() also finds the terminator of its list.
bool isReserved(unsigned char c) { return c && std::strchr(":/?#[]@!$&'()*+,;=", c); }

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)); }

std::string encode(const std::string &value, bool allowReserved)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (isUnreserved(c) || (allowReserved && isReserved(c))) {
            out += char(c);
        } else if (allowReserved && c == '%' && i + 2 < value.size() && isHex(value[i + 1]) && isHex(value[i + 2])) {
            out += value.substr(i, 3); // an existing escape stays as it is
            i += 2;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The first `count` code points of UTF-8 text.
std::string prefixOf(const std::string &value, std::size_t count)
{
    std::size_t i = 0;
    for (std::size_t seen = 0; i < value.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only other bytes are counted. The
        // loop stops at the start of the character after the last wanted one and never cuts one in
        // half.
        if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80) {
            if (seen == count)
                break;
            ++seen;
        }
    }
    return value.substr(0, i);
}

bool isVarChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '%'; }

} // namespace

UriTemplate::UriTemplate(const std::string &text)
{
    std::string literal;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('{', i);
        const std::size_t close = open == std::string::npos ? std::string::npos : text.find('}', open);
        // Without a closing brace the rest of the text, brace included, is literal.
        if (close == std::string::npos) {
            literal += text.substr(i);
            break;
        }
        literal += text.substr(i, open - i);
        std::string body = text.substr(open + 1, close - open - 1);
        Part part;
        if (!body.empty() && std::strchr("+#./;?&", body[0])) {
            part.op = body[0];
            body.erase(0, 1);
        }
        bool valid = !body.empty();
        std::size_t start = 0;
        // The <= lets a final comma produce one more, empty, name, so "{a,}" is rejected.
        while (valid && start <= body.size()) {
            std::size_t comma = body.find(',', start);
            if (comma == std::string::npos)
                comma = body.size();
            std::string spec = body.substr(start, comma - start);
            VarSpec var;
            // A trailing '*' is accepted and dropped; it has no effect on the expansion, as every
            // value is a single string.
            if (!spec.empty() && spec.back() == '*') {
                spec.pop_back();
            } else if (const std::size_t colon = spec.find(':'); colon != std::string::npos) {
                const std::string digits = spec.substr(colon + 1);
                // Four digits at most keep stoul() well within range, and the digit test means it
                // cannot throw.
                valid = !digits.empty() && digits.size() <= 4
                    && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
                if (valid)
                    var.prefix = std::stoul(digits);
                spec.resize(colon);
            }
            valid = valid && !spec.empty() && std::all_of(spec.begin(), spec.end(), isVarChar);
            var.name = spec;
            part.vars.push_back(var);
            start = comma + 1;
        }
        if (!valid) {
            literal += text.substr(open, close - open + 1);
        } else {
            // Pending literal text must be stored before the expression to keep the order of the
            // template; exchange() empties it for the next stretch.
            if (!literal.empty())
                m_parts.push_back(Part{std::exchange(literal, {}), 0, {}});
            for (const VarSpec &var : part.vars)
                if (std::find(m_variables.begin(), m_variables.end(), var.name) == m_variables.end())
                    m_variables.push_back(var.name);
            m_parts.push_back(std::move(part));
        }
        i = close + 1;
    }
    if (!literal.empty())
        m_parts.push_back(Part{std::move(literal), 0, {}});
}

std::string UriTemplate::expand(const std::map<std::string, std::string> &values) const
{
    std::string out;
    for (const Part &part : m_parts) {
        // Only literals have no variables, since a valid expression has at least one.
        if (part.vars.empty()) {
            out += encode(part.literal, true);
            continue;
        }
        const Operator &op = operatorFor(part.op);
        bool first = true;
        for (const VarSpec &var : part.vars) {
            const auto it = values.find(var.name);
            // A missing variable leaves no trace, not even a separator: "{?a,b}" with only b = 1
            // gives "?b=1".
            if (it == values.end())
                continue;
            out += first ? op.first : op.separator;
            first = false;
            const std::string value = var.prefix ? prefixOf(it->second, var.prefix) : it->second;
            if (op.named) {
                out += var.name;
                // An empty value still shows its name: "{?a}" gives "?a=" but "{;a}" gives ";a".
                if (value.empty()) {
                    out += op.ifEmpty;
                    continue;
                }
                out += '=';
            }
            out += encode(value, op.allowReserved);
        }
    }
    return out;
}

} // namespace corvanta
