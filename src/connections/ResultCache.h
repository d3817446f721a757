#pragma once

#include "core/Json.h"
#include "mcp/McpMethods.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace corvanta {

struct EventRecord;

// The caching hints a result carried.
struct CacheHints
{
    qint64 ttlMs = 0; // clamped: see ResultCache::clampTtl
    std::optional<QString> scope; // "public" or "private" as the server said it
};

// The list and read results of one live connection that the server called fresh for a while.
// A request of the same method and params within that window is answered from here; a result
// of an input round (params with inputResponses or requestState) is never kept.
class ResultCache
{
public:
    // Nothing is kept longer than an hour, whatever the server said: the user sees what is
    // cached and a stale hour-old list is the worst a forgetful server can cause.
    static constexpr qint64 kMaxTtlMs = 60 * 60 * 1000;
    using Clock = std::function<qint64()>; // monotonic milliseconds

    explicit ResultCache(Clock clock = {});

    struct Hit
    {
        SharedJson result;
        qint64 ageMs = 0;
        CacheHints hints;
    };

    // Whether results of the method may be kept at all.
    static bool cacheable(mcp::MethodId method);
    // The hints of a result: a missing, negative or non-integer ttlMs counts as 0 (stale at
    // once), one past kMaxTtlMs as kMaxTtlMs.
    static CacheHints hintsOf(const Json &result);
    static qint64 clampTtl(const Json *ttl);

    // The fresh result for the request, if any; a stale one is dropped.
    std::optional<Hit> find(mcp::MethodId method, const Json &params);
    // Keeps the result when it is cacheable and fresh for a while; notes the method as fetched.
    void store(mcp::MethodId method, const Json &params, const SharedJson &result);
    // Drops what is kept for the method (all of them when none).
    void forget(std::optional<mcp::MethodId> method = std::nullopt);
    // Drops what a notification says has changed.
    void noteNotification(const QString &method, const Json &params);

    // How the last answer to the method was got: from the cache (with its age then) or not.
    struct Served
    {
        bool fromCache = false;
        qint64 ageMs = 0;
        CacheHints hints;
    };
    std::optional<Served> lastServed(mcp::MethodId method) const;

private:
    static std::string key(mcp::MethodId method, const Json &params);

    struct Entry
    {
        mcp::MethodId method;
        SharedJson result;
        qint64 receivedAt = 0;
        CacheHints hints;
    };
    Clock m_clock;
    std::map<std::string, Entry> m_entries;
    std::map<mcp::MethodId, Served> m_served;
};

} // namespace corvanta
