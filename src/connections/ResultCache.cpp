#include "connections/ResultCache.h"

#include <QElapsedTimer>

#include <cmath>

namespace corvanta {

namespace {
qint64 monotonicMs()
{
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

// A round of input depends on the answers given, which no key holds.
bool isInputRound(const Json &params)
{
    return params.is_object() && (params.contains("inputResponses") || params.contains("requestState"));
}
} // namespace

ResultCache::ResultCache(Clock clock) : m_clock(clock ? std::move(clock) : Clock(monotonicMs)) { }

bool ResultCache::cacheable(mcp::MethodId method)
{
    switch (method) {
    case mcp::MethodId::ListTools:
    case mcp::MethodId::ListPrompts:
    case mcp::MethodId::ListResources:
    case mcp::MethodId::ListResourceTemplates:
    case mcp::MethodId::ReadResource:
        return true;
    default:
        return false;
    }
}

qint64 ResultCache::clampTtl(const Json *ttl)
{
    if (!ttl || !ttl->is_number())
        return 0;
    const double value = ttl->get<double>();
    if (!std::isfinite(value) || value <= 0)
        return 0;
    return value >= double(kMaxTtlMs) ? kMaxTtlMs : qint64(value);
}

CacheHints ResultCache::hintsOf(const Json &result)
{
    CacheHints hints;
    if (!result.is_object())
        return hints;
    hints.ttlMs = clampTtl(member(result, "ttlMs"));
    if (const auto scope = stringMember(result, "cacheScope"))
        hints.scope = toQString(*scope);
    return hints;
}

std::string ResultCache::key(mcp::MethodId method, const Json &params)
{
    return std::string(mcp::mcpMethod(method).name) + '\n' + dumpJson(params);
}

std::optional<ResultCache::Hit> ResultCache::find(mcp::MethodId method, const Json &params)
{
    if (!cacheable(method) || isInputRound(params))
        return std::nullopt;
    const auto it = m_entries.find(key(method, params));
    if (it == m_entries.end())
        return std::nullopt;
    const qint64 age = m_clock() - it->second.receivedAt;
    if (age >= it->second.hints.ttlMs) {
        m_entries.erase(it);
        return std::nullopt;
    }
    m_served[method] = Served{true, age, it->second.hints};
    return Hit{it->second.result, age, it->second.hints};
}

void ResultCache::store(mcp::MethodId method, const Json &params, const SharedJson &result)
{
    if (!cacheable(method) || !result)
        return;
    const CacheHints hints = hintsOf(*result);
    m_served[method] = Served{false, 0, hints};
    if (isInputRound(params) || hints.ttlMs <= 0)
        return;
    m_entries[key(method, params)] = Entry{method, result, m_clock(), hints};
}

void ResultCache::forget(std::optional<mcp::MethodId> method)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (!method || it->second.method == *method)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

void ResultCache::noteNotification(const QString &method, const Json &)
{
    if (method == QLatin1String("notifications/tools/list_changed"))
        forget(mcp::MethodId::ListTools);
    else if (method == QLatin1String("notifications/prompts/list_changed"))
        forget(mcp::MethodId::ListPrompts);
    else if (method == QLatin1String("notifications/resources/list_changed")) {
        forget(mcp::MethodId::ListResources);
        forget(mcp::MethodId::ListResourceTemplates);
    } else if (method == QLatin1String("notifications/resources/updated"))
        forget(mcp::MethodId::ReadResource);
}

std::optional<ResultCache::Served> ResultCache::lastServed(mcp::MethodId method) const
{
    const auto it = m_served.find(method);
    if (it == m_served.end())
        return std::nullopt;
    return it->second;
}

} // namespace corvanta
