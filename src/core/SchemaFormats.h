#pragma once

#include <optional>
#include <string_view>

// String formats checked by the schema validator. Hand-written parsers, no regexes.
namespace corvanta::schema::formats {

// Whether `value` is valid for `format`; nullopt for a format that is not checked.
std::optional<bool> check(std::string_view format, std::string_view value);
bool isChecked(std::string_view format);

bool isDateTime(std::string_view text); // RFC 3339 date-time
bool isDate(std::string_view text); // RFC 3339 full-date
bool isTime(std::string_view text); // RFC 3339 full-time (offset required)
bool isEmail(std::string_view text); // RFC 5321 mailbox
bool isHostname(std::string_view text); // RFC 1123
bool isUuid(std::string_view text); // RFC 4122 text form
bool isJsonPointer(std::string_view text);

} // namespace corvanta::schema::formats
