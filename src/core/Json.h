#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <string>

namespace corvanta {

// Keeps the members of objects in their order, as received and as saved.
using Json = nlohmann::ordered_json;

inline QString toQString(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string toStd(const QString &s) { return s.toStdString(); }

// Parses text; nullopt when it is not JSON.
std::optional<Json> parseJson(std::string_view text);

// Compact serialisation that never throws: invalid UTF-8 is replaced.
std::string dumpJson(const Json &value, int indent = -1);

// Member lookup helpers that tolerate a non-object.
const Json *member(const Json &object, std::string_view key);
std::optional<std::string> stringMember(const Json &object, std::string_view key);

} // namespace corvanta
