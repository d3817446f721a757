#pragma once

#include <map>
#include <string>
#include <vector>

namespace corvanta {

// RFC 6570 URI templates with string values: the simple, reserved (+), fragment (#), label (.),
// path (/), path-parameter (;), query (?) and query-continuation (&) forms, prefix (:n) and
// explode (*) modifiers. A malformed expression is kept as literal text.
class UriTemplate
{
public:
    explicit UriTemplate(const std::string &text);

    // Each variable once, in the order the template names them.
    const std::vector<std::string> &variables() const { return m_variables; }
    // Variables missing from `values` are undefined and left out, as the RFC says.
    std::string expand(const std::map<std::string, std::string> &values) const;

private:
    struct VarSpec
    {
        std::string name;
        std::size_t prefix = 0; // 0: the whole value
    };
    struct Part
    {
        std::string literal; // used when vars is empty
        char op = 0; // 0 for a simple expression
        std::vector<VarSpec> vars;
    };
    std::vector<Part> m_parts;
    std::vector<std::string> m_variables;
};

} // namespace corvanta
