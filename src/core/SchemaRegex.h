#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace corvanta::schema {

// A schema regular expression (PCRE2, UTF mode, "$" only at the very end, JavaScript-style
// escapes). Compiled once; each search runs under match, depth and heap limits so that a
// catastrophic pattern fails instead of hanging.
class Regex
{
public:
    // Throws SchemaError when the pattern does not compile.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex &) = delete;
    Regex &operator=(const Regex &) = delete;

    // True when the pattern matches anywhere in `subject`; false for text that is not UTF-8.
    // Throws SchemaError when a limit is reached.
    bool search(std::string_view subject) const;
    const std::string &pattern() const { return m_pattern; }

    // The compiler's message, or nullopt when the pattern is valid.
    static std::optional<std::string> compileError(std::string_view pattern);

private:
    std::string m_pattern;
    pcre2_real_code_8 *m_code = nullptr;
};

} // namespace corvanta::schema
