#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/SchemaRegex.h"

#include "core/JsonSchema.h"

#include <pcre2.h>

#include <memory>

namespace corvanta::schema {

namespace {

constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;
constexpr uint32_t kHeapLimitKiB = 64 * 1024;

// These move PCRE2 towards JavaScript: a backreference to an unset group matches the empty string,
// and "[]" is an empty class that matches nothing.
constexpr uint32_t kCompileOptions =
    PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS;

// Shared and never changed after creation, so one context serves every search.
pcre2_match_context *matchContext()
{
    static pcre2_match_context *context = [] {
        pcre2_match_context *c = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(c, kMatchLimit);
        pcre2_set_depth_limit(c, kDepthLimit);
        pcre2_set_heap_limit(c, kHeapLimitKiB);
        return c;
    }();
    return context;
}

pcre2_compile_context *compileContext()
{
    static pcre2_compile_context *context = [] {
        pcre2_compile_context *c = pcre2_compile_context_create(nullptr);
        pcre2_set_compile_extra_options(c, PCRE2_EXTRA_ALT_BSUX);
        return c;
    }();
    return context;
}

std::string errorText(int code)
{
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    return n < 0 ? std::string("unknown error") : std::string(reinterpret_cast<const char *>(buffer), size_t(n));
}

pcre2_code *compilePattern(std::string_view pattern, std::string *error)
{
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *compiled =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), kCompileOptions, &code, &offset, compileContext());
    if (!compiled && error)
        *error = errorText(code) + " at offset " + std::to_string(offset);
    return compiled;
}

// One search at a time per thread, so one match block serves them all; one pair is enough for a
// yes or no.
pcre2_match_data *matchData()
{
    thread_local std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data *)> data(
        pcre2_match_data_create(1, nullptr), pcre2_match_data_free);
    return data.get();
}

} // namespace

Regex::Regex(std::string_view pattern) : m_pattern(pattern)
{
    std::string error;
    m_code = compilePattern(pattern, &error);
    if (!m_code)
        throw SchemaError("pattern \"" + m_pattern + "\" is not a valid regular expression: " + error);
    // Machine code when the library has it; the interpreter otherwise. The match limit holds for both,
    // and a pattern too deep for the JIT stack fails as a limit does.
    pcre2_jit_compile(m_code, PCRE2_JIT_COMPLETE);
}

Regex::~Regex() { pcre2_code_free(m_code); }

bool Regex::search(std::string_view subject) const
{
    const int rc = pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, matchData(), matchContext());
    if (rc >= 0)
        return true;
    if (rc == PCRE2_ERROR_NOMATCH || (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21))
        return false;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT)
        throw SchemaError("pattern \"" + m_pattern + "\" exceeded its matching limit");
    throw SchemaError("pattern \"" + m_pattern + "\" could not be matched: " + errorText(rc));
}

std::optional<std::string> Regex::compileError(std::string_view pattern)
{
    std::string error;
    pcre2_code *compiled = compilePattern(pattern, &error);
    if (!compiled)
        return error;
    pcre2_code_free(compiled);
    return std::nullopt;
}

} // namespace corvanta::schema
