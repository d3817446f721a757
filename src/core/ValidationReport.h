#pragma once

#include "core/Error.h"
#include "core/Json.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvanta {

// One reason why received data does not fit its record.
struct ValidationIssue
{
    std::string code; // "invalid_type", "invalid_value", "unrecognized_keys", ...
    Json path = Json::array(); // member names and array indices from the root
    std::string message;
};

// The JSON array, indented by two spaces, of {code, path, message} per issue.
std::string formatValidationReport(const std::vector<ValidationIssue> &issues);
// The issues in one line for a message: "path.to.member: message; …".
std::string summarizeValidationIssues(const std::vector<ValidationIssue> &issues);

// Received data that does not fit its record; what() is the report.
class ValidationError : public Error
{
public:
    explicit ValidationError(std::vector<ValidationIssue> issues);
    const std::vector<ValidationIssue> &issues() const { return m_issues; }

private:
    std::vector<ValidationIssue> m_issues;
};

// Declarative record checkers. A rule checks a value in place and, when asked to, shapes it:
// trimmed records drop unlisted members, defaults fill absent ones. Large strings are never
// copied: the value is checked where it lies and handed on by move.
namespace check {

class Rule;
using RulePtr = std::shared_ptr<const Rule>;

class Context
{
public:
    using Segment = std::variant<std::string_view, std::size_t>;

    // issues == nullptr: only "does it fit?", stopping at the first problem.
    Context(std::vector<ValidationIssue> *issues, bool shape) : m_issues(issues), m_shape(shape) { }

    void issue(std::string code, std::string message);
    bool failed() const { return m_failed; }
    // Nothing more to learn once a fit-only check has failed.
    bool done() const { return m_failed && !m_issues; }
    bool shaping() const { return m_shape; }

    // Only issues carry a path: fit checks and shaping passes keep none (and allocate nothing).
    void push(Segment s)
    {
        if (m_issues)
            m_path.push_back(s);
    }
    void pop()
    {
        if (m_issues)
            m_path.pop_back();
    }

    // Issues found beyond the first kMaxIssues, which are only counted.
    std::size_t dropped() const { return m_dropped; }
    static constexpr std::size_t kMaxIssues = 100;

private:
    std::vector<ValidationIssue> *m_issues;
    bool m_shape;
    bool m_failed = false;
    std::size_t m_dropped = 0;
    std::vector<Segment> m_path;
};

class Rule
{
public:
    virtual ~Rule() = default;
    // Checks `value`; changes it only when ctx.shaping().
    virtual void apply(Json &value, Context &ctx) const = 0;
    // Short name of what fits, for messages ("string", "object", ...).
    virtual std::string expected() const = 0;
};

// Checks and shapes `value`; throws ValidationError listing every issue.
void enforce(const Rule &rule, Json &value);
// True when `value` fits, without changing it.
bool fits(const Rule &rule, const Json &value);

// What a record does with members it does not list.
enum class Others { Retained, Trimmed, Exact };

struct Field
{
    std::string name;
    RulePtr rule;
    bool optional = false;
    std::optional<Json> fallback; // put in place when the member is absent
};

inline Field req(std::string name, RulePtr rule) { return {std::move(name), std::move(rule), false, std::nullopt}; }
inline Field opt(std::string name, RulePtr rule) { return {std::move(name), std::move(rule), true, std::nullopt}; }
inline Field withDefault(std::string name, RulePtr rule, Json fallback)
{
    return {std::move(name), std::move(rule), true, std::move(fallback)};
}

RulePtr any();
RulePtr string();
RulePtr number();
RulePtr integer(); // a number with no fractional part
RulePtr boolean();
RulePtr object(); // any object, members unchecked
RulePtr objectOrArray(); // "obj": an object or an array
RulePtr literal(std::string value);
RulePtr oneOf(std::vector<std::string> values);
RulePtr numberRange(double min, double max);
RulePtr base64(); // forgiving base64: white space ignored, padding optional
RulePtr dateTime(); // ISO 8601 date-time with "Z" or a numeric offset
RulePtr stringOrInteger();
RulePtr arrayOf(RulePtr item, std::size_t maxItems = std::size_t(-1));
RulePtr mapOf(RulePtr value); // object whose every member fits `value`
RulePtr record(std::vector<Field> fields, Others others);
// The first alternative that fits is applied; none fitting is one "invalid_union" issue.
RulePtr firstOf(std::vector<RulePtr> alternatives, std::string name);

// Checks the forgiving-base64 rules on raw text.
bool isForgivingBase64(std::string_view text);
// "2025-01-02T03:04:05Z", "...05.123+02:00".
bool isIsoDateTime(std::string_view text);

} // namespace check
} // namespace corvanta
