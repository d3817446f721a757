#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace corvanta {

// Keeps the members of objects in their order, as received and as saved.
using Json = nlohmann::ordered_json;

inline QString toQString(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string toStd(const QString &s) { return s.toStdString(); }

// An immutable JSON value that its holders share: copying one never copies the value, so a
// 50 MB result is held once by the log, the views and the events panel. Reads like an optional.
class SharedJson
{
public:
    SharedJson() = default;
    SharedJson(std::nullopt_t) { }
    SharedJson(Json value) : m_value(std::make_shared<const Json>(std::move(value))) { }
    SharedJson(std::shared_ptr<const Json> value) : m_value(std::move(value)) { }
    SharedJson(std::optional<Json> value)
    {
        if (value)
            m_value = std::make_shared<const Json>(std::move(*value));
    }

    bool has_value() const { return bool(m_value); }
    explicit operator bool() const { return has_value(); }
    const Json &operator*() const { return *m_value; }
    const Json *operator->() const { return m_value.get(); }
    void reset() { m_value.reset(); }
    // Shares the value's lifetime while pointing at a part of it (a block of a result).
    std::shared_ptr<const Json> part(const Json *inside) const { return {m_value, inside}; }
    const std::shared_ptr<const Json> &pointer() const { return m_value; }

    friend bool operator==(const SharedJson &a, const Json &b) { return a && *a == b; }

private:
    std::shared_ptr<const Json> m_value;
};

// Parses text; nullopt when it is not JSON.
std::optional<Json> parseJson(std::string_view text);

// Compact serialisation that never throws: invalid UTF-8 is replaced.
std::string dumpJson(const Json &value, int indent = -1);

// Roughly how many bytes the value takes in memory (its text and its nodes); walks it without
// recursion.
std::size_t jsonFootprint(const Json &value);

// The text of the value (compact, or indented by `indent` spaces), cut after about `limit` bytes
// (then ending in "…"). Never serialises more than it keeps, so a preview of 50 MB costs what the
// preview costs.
std::string previewJson(const Json &value, std::size_t limit, int indent = -1);

// Member lookup helpers that tolerate a non-object.
const Json *member(const Json &object, std::string_view key);
std::optional<std::string> stringMember(const Json &object, std::string_view key);

} // namespace corvanta
