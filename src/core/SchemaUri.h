#pragma once

#include <optional>
#include <string>
#include <string_view>

// URI helpers of the schema validator: reference resolution (RFC 3986 section 5) and
// strict syntax checks for the "uri" and "uri-reference" formats. Hand-written, no regexes.
namespace corvanta::schema::uri {

struct Parts
{
    std::string scheme;
    std::string authority;
    std::string path;
    std::string query;
    std::string fragment;
    bool hasScheme = false;
    bool hasAuthority = false;
    bool hasQuery = false;
    bool hasFragment = false;
};

// Splits any text into the five components (RFC 3986 appendix B); never fails.
Parts split(std::string_view text);
std::string join(const Parts &parts);

// Resolves `reference` against `base`. An empty base leaves the reference as it is
// (apart from dot-segment removal).
std::string resolve(std::string_view base, std::string_view reference);

// The URI without its fragment, and the fragment alone (without '#').
std::string withoutFragment(std::string_view text);
std::string fragmentOf(std::string_view text);

// Decodes %XX escapes; nullopt when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

bool isUri(std::string_view text);
bool isUriReference(std::string_view text);

// Host parts shared with the other formats.
bool isIpv4(std::string_view text);
bool isIpv6(std::string_view text);

} // namespace corvanta::schema::uri
