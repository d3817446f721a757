/*
 * Splits, joins and resolves URI references and checks their syntax. split() is the common first
 * step: it only cuts the text into components, and isUri() and isUriReference() then judge the
 * characters of each. resolve() splits both inputs, takes each component from the reference or the
 * base, and lets join() rebuild the text. Flags travel beside the strings because a component that
 * is present but empty, as in "a?", differs from an absent one and must survive the round trip.
 */
#include "core/SchemaUri.h"

#include <vector>

namespace corvanta::schema::uri {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that passed isHex(). Setting bit 0x20 folds upper case to lower, so 'B' (0x42)
// becomes 'b' (0x62) and gives 1 + 10 = 11.
int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c)
{
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

// Every character is unreserved, a sub-delimiter, a valid %XX escape or one of `extra`.
bool allOf(std::string_view text, std::string_view extra)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: for "%4" i + 2 equals the size of 2, so it
            // fails before any read past the end.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || extra.find(c) != std::string_view::npos)
            continue;
        return false;
    }
    return true;
}

bool isScheme(std::string_view s)
{
    if (s.empty() || !isAlpha(s[0]))
        return false;
    for (char c : s)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

bool isIpvFuture(std::string_view s)
{
    // "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
    if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V'))
        return false;
    size_t i = 1;
    while (i < s.size() && isHex(s[i]))
        ++i;
    // An `i` still at 1 means that no hex digit followed the "v".
    if (i == 1 || i >= s.size() || s[i] != '.')
        return false;
    std::string_view rest = s.substr(i + 1);
    if (rest.empty())
        return false;
    for (char c : rest)
        if (!isUnreserved(c) && !isSubDelim(c) && c != ':')
            return false;
    return true;
}

// An empty port is accepted, so "host:" is well formed.
bool isPort(std::string_view s)
{
    for (char c : s)
        if (!isDigit(c))
            return false;
    return true;
}

bool isAuthority(std::string_view a)
{
    std::string_view hostPort = a;
    // Text before the first '@' is user information, which may contain colons. A second '@' stays
    // in hostPort, where no later check accepts it.
    if (const size_t at = a.find('@'); at != std::string_view::npos) {
        if (!allOf(a.substr(0, at), ":"))
            return false;
        hostPort = a.substr(at + 1);
    }
    // Bracketed addresses are handled first because they contain colons, which the plain host code
    // below would take for the start of the port.
    if (!hostPort.empty() && hostPort[0] == '[') {
        const size_t close = hostPort.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string_view literal = hostPort.substr(1, close - 1);
        if (!isIpv6(literal) && !isIpvFuture(literal))
            return false;
        const std::string_view after = hostPort.substr(close + 1);
        if (after.empty())
            return true;
        return after[0] == ':' && isPort(after.substr(1));
    }
    const size_t colon = hostPort.find(':');
    const std::string_view host = hostPort.substr(0, colon);
    if (!allOf(host, ""))
        return false;
    return colon == std::string_view::npos || isPort(hostPort.substr(colon + 1));
}

// Checks authority, path, query and fragment; the scheme is checked by the caller.
bool isWellFormedTail(const Parts &p)
{
    if (p.hasAuthority) {
        if (!isAuthority(p.authority))
            return false;
        if (!p.path.empty() && p.path[0] != '/')
            return false;
    }
    // The extra characters differ by component: '/' separates path segments, and '?' is ordinary
    // once the query or fragment has begun. A second '#' is refused, since split() leaves it in
    // the fragment.
    if (!allOf(p.path, ":@/"))
        return false;
    if (p.hasQuery && !allOf(p.query, ":@/?"))
        return false;
    if (p.hasFragment && !allOf(p.fragment, ":@/?"))
        return false;
    return true;
}

// Moves the path from `in` to `out` one segment at a time, and each pass shortens `in`, so the
// loop ends. For "/a/b/../c", `out` grows to "/a/b", the ".." cuts it back to "/a", and "/c"
// follows, giving "/a/c".
std::string removeDotSegments(std::string_view input)
{
    std::string in(input);
    std::string out;
    while (!in.empty()) {
        if (in.rfind("../", 0) == 0) {
            in.erase(0, 3);
        } else if (in.rfind("./", 0) == 0) {
            in.erase(0, 2);
        } else if (in.rfind("/./", 0) == 0) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.rfind("/../", 0) == 0 || in == "/..") {
            in = in.size() == 3 ? std::string("/") : in.substr(3);
            // Takes back the last segment written. With no slash left `out` is simply emptied, so
            // surplus ".." segments cannot climb above the root.
            const size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // A segment carries its leading slash with it, so the search skips that slash;
            // otherwise nothing would be moved and the loop would not advance.
            const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

// Replaces what follows the last slash of the base path: "/a/b" with "c" gives "/a/c". A base with
// an authority but no path needs a slash supplied, or the reference would run into the host name.
std::string merge(const Parts &base, const std::string &refPath)
{
    if (base.hasAuthority && base.path.empty())
        return "/" + refPath;
    const size_t slash = base.path.rfind('/');
    if (slash == std::string::npos)
        return refPath;
    return base.path.substr(0, slash + 1) + refPath;
}

} // namespace

Parts split(std::string_view text)
{
    Parts p;
    size_t i = 0;
    const size_t schemeEnd = text.find_first_of(":/?#");
    // A scheme exists only if a colon comes before any slash, '?' or '#', and not at the very
    // start: "a/b:c" is all path. Its characters are left for isScheme() to check.
    if (schemeEnd != std::string_view::npos && schemeEnd > 0 && text[schemeEnd] == ':') {
        p.hasScheme = true;
        p.scheme = std::string(text.substr(0, schemeEnd));
        i = schemeEnd + 1;
    }
    if (text.substr(i, 2) == "//") {
        const size_t end = text.find_first_of("/?#", i + 2);
        p.hasAuthority = true;
        p.authority = std::string(text.substr(i + 2, end == std::string_view::npos ? std::string_view::npos : end - i - 2));
        i = end == std::string_view::npos ? text.size() : end;
    }
    // The order of cuts matters: the query ends at the first '#', while a '?' after that '#'
    // belongs to the fragment.
    const size_t pathEnd = std::min(text.find_first_of("?#", i), text.size());
    p.path = std::string(text.substr(i, pathEnd - i));
    i = pathEnd;
    if (i < text.size() && text[i] == '?') {
        const size_t end = std::min(text.find('#', i), text.size());
        p.hasQuery = true;
        p.query = std::string(text.substr(i + 1, end - i - 1));
        i = end;
    }
    if (i < text.size() && text[i] == '#') {
        p.hasFragment = true;
        p.fragment = std::string(text.substr(i + 1));
    }
    return p;
}

std::string join(const Parts &p)
{
    std::string out;
    if (p.hasScheme)
        out += p.scheme + ":";
    if (p.hasAuthority)
        out += "//" + p.authority;
    out += p.path;
    if (p.hasQuery)
        out += "?" + p.query;
    if (p.hasFragment)
        out += "#" + p.fragment;
    return out;
}

std::string resolve(std::string_view baseText, std::string_view reference)
{
    const Parts r = split(reference);
    const Parts base = split(baseText);
    Parts t;
    if (r.hasScheme) {
        t = r;
        t.path = removeDotSegments(r.path);
    } else {
        if (r.hasAuthority) {
            t.hasAuthority = true;
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        } else {
            // Without a path of its own the reference keeps the base path, and also the base query
            // unless it brings one.
            if (r.path.empty()) {
                t.path = base.path;
                t.hasQuery = r.hasQuery || base.hasQuery;
                t.query = r.hasQuery ? r.query : base.query;
            } else {
                if (r.path[0] == '/')
                    t.path = removeDotSegments(r.path);
                else
                    t.path = removeDotSegments(merge(base, r.path));
                t.hasQuery = r.hasQuery;
                t.query = r.query;
            }
            t.hasAuthority = base.hasAuthority;
            t.authority = base.authority;
        }
        t.hasScheme = base.hasScheme;
        t.scheme = base.scheme;
    }
    // The fragment comes from the reference alone; one in the base is never inherited.
    t.hasFragment = r.hasFragment;
    t.fragment = r.fragment;
    return join(t);
}

// Without a '#', find() returns npos and substr() keeps the whole text.
std::string withoutFragment(std::string_view text) { return std::string(text.substr(0, text.find('#'))); }

std::string fragmentOf(std::string_view text)
{
    const size_t hash = text.find('#');
    return hash == std::string_view::npos ? std::string() : std::string(text.substr(hash + 1));
}

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
            return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoding is a single pass, so "%2541" becomes
        // "%41" and goes no further. The result is raw bytes, not checked as UTF-8.
        out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return out;
}

bool isUri(std::string_view text)
{
    const Parts p = split(text);
    return p.hasScheme && isScheme(p.scheme) && isWellFormedTail(p);
}

bool isUriReference(std::string_view text)
{
    // Past this point the text is no absolute URI, so a scheme found by split() means a malformed
    // one, as in "1a:b".
    if (isUri(text))
        return true;
    const Parts p = split(text);
    // A relative reference: had the first segment a colon, it would have been read as a scheme.
    if (p.hasScheme || text.substr(0, 1) == ":")
        return false;
    return isWellFormedTail(p);
}

bool isIpv4(std::string_view text)
{
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t j = i;
        while (j < text.size() && isDigit(text[j]))
            ++j;
        const size_t len = j - i;
        // Three digits at most keep `value` below 1000, so it cannot overflow. "0" is fine but
        // "01" is not, and an empty part, as after a final dot, fails here.
        if (len == 0 || len > 3 || (len > 1 && text[i] == '0'))
            return false;
        int value = 0;
        for (size_t k = i; k < j; ++k)
            value = value * 10 + (text[k] - '0');
        if (value > 255)
            return false;
        ++parts;
        if (j == text.size())
            break;
        // More text after the fourth number is refused, even when it starts with a dot.
        if (text[j] != '.' || parts == 4)
            return false;
        i = j + 1;
    }
    return parts == 4;
}

bool isIpv6(std::string_view text)
{
    // Counts the 16-bit groups of one side of "::"; -1 when malformed. `last` allows a
    // trailing dotted IPv4 address, worth two groups.
    auto groups = [](std::string_view side, bool last) -> int {
        if (side.empty())
            return 0;
        int count = 0;
        size_t i = 0;
        while (true) {
            const size_t colon = side.find(':', i);
            const std::string_view piece = side.substr(i, colon == std::string_view::npos ? std::string_view::npos : colon - i);
            // A dotted address may only be the final piece, and it fills 32 bits, hence the two
            // groups.
            if (colon == std::string_view::npos && last && piece.find('.') != std::string_view::npos) {
                if (!isIpv4(piece))
                    return -1;
                return count + 2;
            }
            if (piece.empty() || piece.size() > 4)
                return -1;
            for (char c : piece)
                if (!isHex(c))
                    return -1;
            ++count;
            if (colon == std::string_view::npos)
                return count;
            i = colon + 1;
        }
    };
    const size_t gap = text.find("::");
    if (gap == std::string_view::npos)
        return groups(text, true) == 8;
    // Searching from gap + 1 catches a second "::" and also three colons in a row, as in "1:::2".
    if (text.find("::", gap + 1) != std::string_view::npos)
        return false;
    const int head = groups(text.substr(0, gap), false);
    const int tail = groups(text.substr(gap + 2), true);
    return head >= 0 && tail >= 0 && head + tail <= 7;
}

} // namespace corvanta::schema::uri
