#include "core/ValidationReport.h"

#include <algorithm>
#include <cmath>

namespace corvanta {

std::string formatValidationReport(const std::vector<ValidationIssue> &issues)
{
    Json report = Json::array();
    for (const ValidationIssue &issue : issues)
        report.push_back(Json{{"code", issue.code}, {"path", issue.path}, {"message", issue.message}});
    return dumpJson(report, 2);
}

std::string summarizeValidationIssues(const std::vector<ValidationIssue> &issues)
{
    std::string line;
    for (const ValidationIssue &issue : issues) {
        if (!line.empty())
            line += "; ";
        std::string path;
        for (const Json &segment : issue.path) {
            if (!path.empty())
                path += '.';
            path += segment.is_string() ? segment.get<std::string>() : segment.dump();
        }
        if (!path.empty())
            line += path + ": ";
        line += issue.message;
    }
    return line;
}

// The base class is initialised before the member, so the report is built from the vector before
// it is moved away.
ValidationError::ValidationError(std::vector<ValidationIssue> issues) : Error(formatValidationReport(issues)), m_issues(std::move(issues))
{ }

namespace check {

namespace {

// Folds the three stored number kinds into one name for messages. Binary and discarded values come
// out as unknown.
std::string typeName(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "object";
    case Json::value_t::array:
        return "array";
    case Json::value_t::string:
        return "string";
    case Json::value_t::boolean:
        return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "number";
    default:
        return "unknown";
    }
}

// Goes by value, not by stored kind: 3 and 3.0 pass, 3.5 does not. The finite test is needed
// because the floor of infinity equals infinity.
bool isIntegral(const Json &v)
{
    if (v.is_number_integer())
        return true;
    if (!v.is_number_float())
        return false;
    const double d = v.get<double>();
    return std::isfinite(d) && std::floor(d) == d;
}

void typeIssue(Context &ctx, const std::string &expected, const Json &received)
{
    ctx.issue("invalid_type", "Expected " + expected + ", received " + typeName(received));
}

// Leaf rule around a plain predicate. The name appears in the type message and is also what a
// record quotes when a required member is absent.
class FnRule : public Rule
{
public:
    using Fn = bool (*)(const Json &);
    FnRule(Fn fn, std::string name) : m_fn(fn), m_name(std::move(name)) { }
    void apply(Json &value, Context &ctx) const override
    {
        if (!m_fn(value))
            typeIssue(ctx, m_name, value);
    }
    std::string expected() const override { return m_name; }

private:
    Fn m_fn;
    std::string m_name;
};

class LiteralRule : public Rule
{
public:
    explicit LiteralRule(std::vector<std::string> values) : m_values(std::move(values)) { }
    void apply(Json &value, Context &ctx) const override
    {
        if (value.is_string()) {
            const auto &s = value.get_ref<const std::string &>();
            if (std::find(m_values.begin(), m_values.end(), s) != m_values.end())
                return;
        }
        ctx.issue("invalid_value", "Expected " + expected() + ", received " + describe(value));
    }
    std::string expected() const override
    {
        std::string out;
        // The separator is empty at index 0, a comma in the middle and "or" before the last, so a,
        // b and c give "a", "b" or "c".
        for (std::size_t i = 0; i < m_values.size(); ++i)
            out += (i ? i + 1 == m_values.size() ? " or " : ", " : "") + ('"' + m_values[i] + '"');
        return out;
    }

private:
    static std::string describe(const Json &v)
    {
        if (v.is_string() && v.get_ref<const std::string &>().size() <= 64)
            return dumpJson(v);
        return typeName(v);
    }
    std::vector<std::string> m_values;
};

class RangeRule : public Rule
{
public:
    RangeRule(double min, double max) : m_min(min), m_max(max) { }
    void apply(Json &value, Context &ctx) const override
    {
        if (!value.is_number())
            return typeIssue(ctx, "number", value);
        const double d = value.get<double>();
        if (d < m_min)
            ctx.issue("too_small", "Number must be greater than or equal to " + num(m_min));
        else if (d > m_max)
            ctx.issue("too_big", "Number must be less than or equal to " + num(m_max));
    }
    std::string expected() const override { return "number"; }

private:
    static std::string num(double d) { return dumpJson(Json(d)); }
    double m_min, m_max;
};

// The type is tested first because get_ref throws on a value that is not a string. The predicate
// gets a view, so long text is not copied.
class StringFormatRule : public Rule
{
public:
    using Fn = bool (*)(std::string_view);
    StringFormatRule(Fn fn, std::string code, std::string message) : m_fn(fn), m_code(std::move(code)), m_message(std::move(message)) { }
    void apply(Json &value, Context &ctx) const override
    {
        if (!value.is_string())
            return typeIssue(ctx, "string", value);
        if (!m_fn(value.get_ref<const std::string &>()))
            ctx.issue(m_code, m_message);
    }
    std::string expected() const override { return "string"; }

private:
    Fn m_fn;
    std::string m_code, m_message;
};

class ArrayRule : public Rule
{
public:
    ArrayRule(RulePtr item, std::size_t maxItems) : m_item(std::move(item)), m_max(maxItems) { }
    void apply(Json &value, Context &ctx) const override
    {
        if (!value.is_array())
            return typeIssue(ctx, "array", value);
        if (value.size() > m_max) {
            ctx.issue("too_big", "Array must contain at most " + std::to_string(m_max) + " element(s)");
            // A fit-only check ends here without walking an oversized array; a reporting pass goes
            // on and lists element problems too.
            if (ctx.done())
                return;
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            ctx.push(i);
            m_item->apply(value[i], ctx);
            ctx.pop();
            if (ctx.done())
                return;
        }
    }
    std::string expected() const override { return "array"; }

private:
    RulePtr m_item;
    std::size_t m_max;
};

class MapRule : public Rule
{
public:
    explicit MapRule(RulePtr value) : m_value(std::move(value)) { }
    void apply(Json &value, Context &ctx) const override
    {
        if (!value.is_object())
            return typeIssue(ctx, "object", value);
        for (auto it = value.begin(); it != value.end(); ++it) {
            // The path holds a view of the key, not a copy. The key stays in place until pop(),
            // and Context::issue copies it into any issue it keeps.
            ctx.push(std::string_view(it.key()));
            m_value->apply(it.value(), ctx);
            ctx.pop();
            if (ctx.done())
                return;
        }
    }
    std::string expected() const override { return "object"; }

private:
    RulePtr m_value;
};

// Handles the listed fields first, in declaration order, then the unlisted members as m_others
// says. Fallbacks added in the first step carry listed names, so the second step keeps them.
class RecordRule : public Rule
{
public:
    RecordRule(std::vector<Field> fields, Others others) : m_fields(std::move(fields)), m_others(others) { }

    void apply(Json &value, Context &ctx) const override
    {
        if (!value.is_object())
            return typeIssue(ctx, "object", value);
        for (const Field &field : m_fields) {
            auto it = value.find(field.name);
            if (it == value.end()) {
                if (!field.optional) {
                    ctx.push(std::string_view(field.name));
                    ctx.issue("invalid_type", "Required: expected " + field.rule->expected() + ", received undefined");
                    ctx.pop();
                } else if (field.fallback && ctx.shaping()) {
                    // The fallback does not pass through the field's rule, so it must already fit.
                    // Adding a member may move the others, so the iterator must not be used after
                    // this.
                    value[field.name] = *field.fallback;
                }
            } else {
                ctx.push(std::string_view(field.name));
                field.rule->apply(*it, ctx);
                ctx.pop();
            }
            if (ctx.done())
                return;
        }
        if (m_others == Others::Retained)
            return;
        std::vector<std::string> extra;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!listed(it.key()))
                extra.push_back(it.key());
        }
        if (extra.empty())
            return;
        if (m_others == Others::Exact) {
            std::string keys;
            for (const auto &k : extra)
                keys += (keys.empty() ? "'" : ", '") + k + "'";
            // One issue at the object's own path names all the extra keys, for instance 'a', 'b'.
            ctx.issue("unrecognized_keys", "Unrecognized key(s) in object: " + keys);
        } else if (ctx.shaping()) {
            // Rebuilt rather than erased member by member: a hostile object may carry
            // hundreds of thousands of members, and each erase would shift all the rest.
            Json kept = Json::object();
            // Keys in the source object are already unique, so appending to the underlying
            // container can skip the search for an equal key that the ordered map's own insertion
            // makes. Member order is kept.
            auto &members = static_cast<Json::object_t::Container &>(kept.get_ref<Json::object_t &>());
            for (auto &member : static_cast<Json::object_t::Container &>(value.get_ref<Json::object_t &>())) {
                if (listed(member.first))
                    members.emplace_back(member.first, std::move(member.second));
            }
            // The listed members of value were emptied by the moves above, so nothing may read it
            // before this assignment.
            value = std::move(kept);
        }
    }
    std::string expected() const override { return "object"; }

private:
    bool listed(const std::string &key) const
    {
        return std::any_of(m_fields.begin(), m_fields.end(), [&](const Field &f) { return f.name == key; });
    }
    std::vector<Field> m_fields;
    Others m_others;
};

// The first fit wins even if a later alternative matches more closely, so their order matters.
// Problems inside the alternatives are not reported, only one invalid_union at the current path.
class FirstOfRule : public Rule
{
public:
    FirstOfRule(std::vector<RulePtr> alternatives, std::string name) : m_alternatives(std::move(alternatives)), m_name(std::move(name)) { }
    void apply(Json &value, Context &ctx) const override
    {
        for (const RulePtr &alt : m_alternatives) {
            // Tried without shaping first: a shaping pass can change the value before it fails,
            // and the next alternative would then see the altered value.
            if (fits(*alt, value)) {
                if (ctx.shaping())
                    alt->apply(value, ctx);
                return;
            }
        }
        ctx.issue("invalid_union", "Invalid input: expected " + m_name);
    }
    std::string expected() const override { return m_name; }

private:
    std::vector<RulePtr> m_alternatives;
    std::string m_name;
};

bool isAsciiWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isBase64Char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'; }

bool digits(std::string_view s, std::size_t pos, std::size_t n)
{
    if (pos + n > s.size())
        return false;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
    }
    return true;
}
// Call only after digits() has accepted the same range, since neither bounds nor characters are
// checked here.
int num(std::string_view s, std::size_t pos, std::size_t n)
{
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

} // namespace

void Context::issue(std::string code, std::string message)
{
    // Set before the early return: without an issue list this flag is the run's only result, and
    // done() reads it to stop the walk.
    m_failed = true;
    if (!m_issues)
        return;
    // A hostile value can break a rule a million times; the report names the first ones.
    if (m_issues->size() >= kMaxIssues) {
        ++m_dropped;
        return;
    }
    ValidationIssue issue{std::move(code), Json::array(), std::move(message)};
    // Views and indices become owned JSON only for an issue that is kept, so the issue can outlive
    // the value it describes.
    for (const Segment &s : m_path) {
        if (const auto *key = std::get_if<std::string_view>(&s))
            issue.path.push_back(std::string(*key));
        else
            issue.path.push_back(std::get<std::size_t>(s));
    }
    m_issues->push_back(std::move(issue));
}

void enforce(const Rule &rule, Json &value)
{
    // Values that fit are checked and shaped in one pass. Shaping only drops members a record
    // ignores and fills absent ones with values that fit, so a value that fails is reported the
    // same from what the pass left.
    Context shape(nullptr, true);
    // Stops at the first failure, so the value may be left partly shaped when this function goes
    // on to throw.
    rule.apply(value, shape);
    if (!shape.failed())
        return;
    std::vector<ValidationIssue> issues;
    Context ctx(&issues, false);
    rule.apply(value, ctx);
    if (issues.empty()) // cannot happen: the two passes apply the same rules
        issues.push_back({"custom", Json::array(), "Invalid input"});
    // With 150 issues, 100 are kept, dropped() is 50 and this adds a 101st entry giving that
    // count.
    if (ctx.dropped() > 0)
        issues.push_back({"custom", Json::array(), "… and " + std::to_string(ctx.dropped()) + " more issues"});
    throw ValidationError(std::move(issues));
}

bool fits(const Rule &rule, const Json &value)
{
    Context ctx(nullptr, false);
    // A fit-only check never changes the value.
    rule.apply(const_cast<Json &>(value), ctx);
    return !ctx.failed();
}

// Factories with a static local hand out one shared rule, created on first use; it holds no state
// of a run, so many trees can use it at once.
RulePtr any()
{
    static const RulePtr r = std::make_shared<FnRule>([](const Json &) { return true; }, "any");
    return r;
}
RulePtr string()
{
    static const RulePtr r = std::make_shared<FnRule>([](const Json &v) { return v.is_string(); }, "string");
    return r;
}
RulePtr number()
{
    static const RulePtr r = std::make_shared<FnRule>([](const Json &v) { return v.is_number(); }, "number");
    return r;
}
RulePtr integer()
{
    static const RulePtr r = std::make_shared<FnRule>(&isIntegral, "integer");
    return r;
}
RulePtr boolean()
{
    static const RulePtr r = std::make_shared<FnRule>([](const Json &v) { return v.is_boolean(); }, "boolean");
    return r;
}
RulePtr object()
{
    static const RulePtr r = std::make_shared<FnRule>([](const Json &v) { return v.is_object(); }, "object");
    return r;
}
RulePtr objectOrArray()
{
    static const RulePtr r = std::make_shared<FnRule>([](const Json &v) { return v.is_object() || v.is_array(); }, "object or array");
    return r;
}
RulePtr stringOrInteger()
{
    static const RulePtr r = std::make_shared<FnRule>([](const Json &v) { return v.is_string() || isIntegral(v); }, "string or integer");
    return r;
}
RulePtr literal(std::string value) { return std::make_shared<LiteralRule>(std::vector<std::string>{std::move(value)}); }
RulePtr oneOf(std::vector<std::string> values) { return std::make_shared<LiteralRule>(std::move(values)); }
RulePtr numberRange(double min, double max) { return std::make_shared<RangeRule>(min, max); }
RulePtr base64() { return std::make_shared<StringFormatRule>(&isForgivingBase64, "custom", "Invalid Base64 string"); }
RulePtr dateTime() { return std::make_shared<StringFormatRule>(&isIsoDateTime, "invalid_string", "Invalid datetime"); }
RulePtr arrayOf(RulePtr item, std::size_t maxItems) { return std::make_shared<ArrayRule>(std::move(item), maxItems); }
RulePtr mapOf(RulePtr value) { return std::make_shared<MapRule>(std::move(value)); }
RulePtr record(std::vector<Field> fields, Others others) { return std::make_shared<RecordRule>(std::move(fields), others); }
RulePtr firstOf(std::vector<RulePtr> alternatives, std::string name)
{
    return std::make_shared<FirstOfRule>(std::move(alternatives), std::move(name));
}

// Padding may be left out, but if present it must complete a group of four: TQ and TQ== fit, TQ=
// does not. Empty or all-white text fits too.
bool isForgivingBase64(std::string_view text)
{
    // Count significant characters without building a copy: the text may be megabytes.
    std::size_t length = 0;
    std::size_t lastSig = std::string_view::npos, prevSig = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isAsciiWhite(text[i]))
            continue;
        ++length;
        prevSig = lastSig;
        lastSig = i;
    }
    std::size_t padding = 0;
    // At most two signs count as padding. In A=== the length 4 less padding 2 leaves A= as data,
    // and the scan below rejects the sign.
    if (length % 4 == 0 && length > 0 && text[lastSig] == '=') {
        padding = 1;
        if (prevSig != std::string_view::npos && text[prevSig] == '=')
            padding = 2;
    }
    // A single leftover character carries six bits, too few for a byte: five data characters fail,
    // six or seven pass.
    if ((length - padding) % 4 == 1)
        return false;
    std::size_t seen = 0;
    const std::size_t dataChars = length - padding;
    for (char c : text) {
        if (isAsciiWhite(c))
            continue;
        if (seen++ >= dataChars)
            break;
        if (!isBase64Char(c))
            return false;
    }
    return true;
}

// Checks calendar and clock ranges as well as the pattern, and requires a zone. The shortest form,
// 2025-01-02T03:04:05Z, has 20 characters, so once the length test has passed the fixed indices up
// to 19 are in range.
bool isIsoDateTime(std::string_view s)
{
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM|+HHMM|+HH)
    if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2) || s[10] != 'T')
        return false;
    const int year = num(s, 0, 4), month = num(s, 5, 2), day = num(s, 8, 2);
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes the table. February has 29 days there, and the leap
    // test below then refuses the 29th in years such as 1900 and 2023 but not in 2000 or 2024.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1])
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap)
        return false;
    if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2))
        return false;
    if (num(s, 11, 2) > 23 || num(s, 14, 2) > 59 || num(s, 17, 2) > 59)
        return false;
    // Index 19 is the first character after the seconds. A dot needs at least one digit behind it,
    // with no upper limit.
    std::size_t pos = 19;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
            ++pos;
        if (pos == start)
            return false;
    }
    if (pos >= s.size())
        return false;
    if (s[pos] == 'Z')
        return pos + 1 == s.size();
    if (s[pos] != '+' && s[pos] != '-')
        return false;
    ++pos;
    // The offset runs to the end of the text, so its whole length must match one of the forms
    // below. +02:00 leaves 02:00, five characters, giving hours 2 and minutes 0.
    const std::string_view off = s.substr(pos);
    int hours = 0, minutes = 0;
    if (off.size() == 2 && digits(off, 0, 2)) {
        hours = num(off, 0, 2);
    } else if (off.size() == 4 && digits(off, 0, 4)) {
        hours = num(off, 0, 2);
        minutes = num(off, 2, 2);
    } else if (off.size() == 5 && digits(off, 0, 2) && off[2] == ':' && digits(off, 3, 2)) {
        hours = num(off, 0, 2);
        minutes = num(off, 3, 2);
    } else {
        return false;
    }
    return hours <= 23 && minutes <= 59;
}

} // namespace check
} // namespace corvanta
