/*
 * Validates strings against named formats. check() maps a format name to its validator, handing
 * addresses and URIs to the uri namespace and patterns to the regex compiler. The date and time
 * parsers share a cursor, `pos`: the small readers move it only when they succeed, so they chain
 * with ||, and the public functions then require that it reached the end of the text. That last
 * test is what refuses trailing characters.
 */
#include "core/SchemaFormats.h"

#include "core/SchemaRegex.h"
#include "core/SchemaUri.h"

namespace corvanta::schema::formats {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads exactly `count` ASCII digits at `pos`.
bool digits(std::string_view s, size_t &pos, size_t count, int &value)
{
    // On a short or non-digit input `pos` stays put, though `value` may already hold part of the
    // number.
    if (pos + count > s.size())
        return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (!isDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view s, size_t &pos, char c)
{
    if (pos >= s.size() || s[pos] != c)
        return false;
    ++pos;
    return true;
}

// Needs a month from 1 to 12, since it indexes the table. February is answered before the table is
// read: 2024 and 2000 give 29, while 1900 gives 28 because it divides by 100 but not by 400.
int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return days[month - 1];
}

bool parseDate(std::string_view s, size_t &pos)
{
    int year = 0, month = 0, day = 0;
    if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) || !expect(s, pos, '-') || !digits(s, pos, 2, day))
        return false;
    // The month range must be tested first: && stops there, so daysInMonth() never sees month 0 or
    // 13.
    return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

bool parseTime(std::string_view s, size_t &pos)
{
    int hour = 0, minute = 0, second = 0;
    if (!digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute) || !expect(s, pos, ':')
        || !digits(s, pos, 2, second))
        return false;
    // Second 60 passes for now; it can be judged only once the offset is known.
    if (hour > 23 || minute > 59 || second > 60)
        return false;
    // The fraction is optional and may have any length, but a dot needs at least one digit, so
    // "12:00:00.Z" fails.
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const size_t start = pos;
        while (pos < s.size() && isDigit(s[pos]))
            ++pos;
        if (pos == start)
            return false;
    }
    // The offset is mandatory, so a time that ends here is refused; this also guards the read of
    // s[pos] below.
    if (pos >= s.size())
        return false;
    int offsetMinutes = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const int sign = s[pos] == '+' ? 1 : -1;
        ++pos;
        int oh = 0, om = 0;
        if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om))
            return false;
        if (oh > 23 || om > 59)
            return false;
        offsetMinutes = sign * (oh * 60 + om);
    } else {
        return false;
    }
    // The local time is moved to UTC and wrapped into one day. For 01:29:60+01:30 that is 89 - 90
    // = -1, which wraps to 1439, or 23:59, and is accepted. The added 1440 is needed because %
    // keeps the sign of a negative number.
    if (second == 60) {
        // A leap second exists only at 23:59:60 UTC.
        const int utc = ((hour * 60 + minute - offsetMinutes) % 1440 + 1440) % 1440;
        if (utc != 23 * 60 + 59)
            return false;
    }
    return true;
}

bool isAtext(char c)
{
    if (isAlpha(c) || isDigit(c))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isLocalPart(std::string_view local)
{
    if (local.empty() || local.size() > 64)
        return false;
    // A quoted local part may hold spaces, dots and '@' freely. The size test keeps a lone quote
    // from counting as both the opening and the closing one.
    if (local.front() == '"') {
        if (local.size() < 2 || local.back() != '"')
            return false;
        const std::string_view inner = local.substr(1, local.size() - 2);
        for (size_t i = 0; i < inner.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(inner[i]);
            if (c == '\\') {
                // A backslash takes the next printable character with it, so an escaped quote is
                // allowed inside. A backslash at the very end has nothing to escape and fails.
                if (++i >= inner.size() || inner[i] < 32 || inner[i] > 126)
                    return false;
            } else if (c < 32 || c > 126 || c == '"') {
                return false;
            }
        }
        return true;
    }
    bool previousDot = true; // no leading dot
    for (char c : local) {
        if (c == '.') {
            if (previousDot)
                return false;
            previousDot = true;
        } else if (isAtext(c)) {
            previousDot = false;
        } else {
            return false;
        }
    }
    return !previousDot; // no trailing dot
}

} // namespace

bool isDate(std::string_view text)
{
    size_t pos = 0;
    return parseDate(text, pos) && pos == text.size();
}

bool isTime(std::string_view text)
{
    size_t pos = 0;
    return parseTime(text, pos) && pos == text.size();
}

bool isDateTime(std::string_view text)
{
    size_t pos = 0;
    if (!parseDate(text, pos) || pos >= text.size() || (text[pos] != 'T' && text[pos] != 't'))
        return false;
    ++pos;
    return parseTime(text, pos) && pos == text.size();
}

bool isHostname(std::string_view text)
{
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1); // the fully qualified form
    // The limit applies after the final dot is gone; a text of just "." is empty by now and fails.
    if (text.empty() || text.size() > 253)
        return false;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        // Two dots in a row, or a leading one, give an empty label, which is refused before
        // front() and back() are read.
        const std::string_view label = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!isAlpha(c) && !isDigit(c) && c != '-')
                return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

bool isEmail(std::string_view text)
{
    // The last '@' is the separator, because a quoted local part may contain one itself, as in
    // "a@b"@example.org.
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos)
        return false;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    if (!isLocalPart(local))
        return false;
    if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
        const std::string_view literal = domain.substr(1, domain.size() - 2);
        if (literal.substr(0, 5) == "IPv6:")
            return uri::isIpv6(literal.substr(5));
        return uri::isIpv4(literal);
    }
    // isHostname() tolerates a final dot but a mail domain may not have one. It also refuses an
    // empty domain, so back() always has a character to read.
    return isHostname(domain) && domain.back() != '.';
}

bool isUuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Fixed dash positions give groups of 8, 4, 4, 4 and 12 hex digits in either case. The
        // version and variant digits are not examined.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHex(text[i]))
            return false;
    }
    return true;
}

bool isJsonPointer(std::string_view text)
{
    // The empty pointer is valid and stands for the whole document; any other must start with a
    // slash.
    if (text.empty())
        return true;
    if (text.front() != '/')
        return false;
    // A tilde only occurs as "~0" (a tilde) or "~1" (a slash), so one at the end or before another
    // character fails.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '~' && (i + 1 >= text.size() || (text[i + 1] != '0' && text[i + 1] != '1')))
            return false;
    return true;
}

bool isChecked(std::string_view format)
{
    // These names must stay the same as the branches of check(), or the two functions would
    // disagree on what is checked.
    static constexpr std::string_view names[] = {
        "date-time", "date", "time", "email", "hostname", "ipv4", "ipv6", "uri", "uri-reference", "uuid", "json-pointer", "regex"};
    for (std::string_view name : names)
        if (name == format)
            return true;
    return false;
}

std::optional<bool> check(std::string_view format, std::string_view value)
{
    if (format == "date-time")
        return isDateTime(value);
    if (format == "date")
        return isDate(value);
    if (format == "time")
        return isTime(value);
    if (format == "email")
        return isEmail(value);
    if (format == "hostname")
        return isHostname(value);
    if (format == "ipv4")
        return uri::isIpv4(value);
    if (format == "ipv6")
        return uri::isIpv6(value);
    if (format == "uri")
        return uri::isUri(value);
    if (format == "uri-reference")
        return uri::isUriReference(value);
    if (format == "uuid")
        return isUuid(value);
    if (format == "json-pointer")
        return isJsonPointer(value);
    if (format == "regex")
        return !Regex::compileError(value).has_value();
    return std::nullopt;
}

} // namespace corvanta::schema::formats
