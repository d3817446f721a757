#pragma once

#include "connections/ResultCache.h"
#include "core/Error.h"
#include "core/Json.h"
#include "mcp/McpMethods.h"
#include "mcp/McpPaging.h"
#include "mcp/RpcSession.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace corvanta {

class ConnectionRegistry;
class ConnectionStore;
class Connector;
struct LiveConnection;

// The only error the request path raises to the views.
class McpRequestError : public Error
{
public:
    explicit McpRequestError(const QString &message, std::optional<QString> code = std::nullopt) : Error(message), m_code(std::move(code))
    { }
    const std::optional<QString> &code() const { return m_code; }

private:
    std::optional<QString> m_code;
};

inline constexpr const char *kNoConnection = "NO_CONNECTION";

// Whether a list or read may be answered from the connection's cache, or must ask the server
// (what the user's Refresh does); a forced answer replaces what was kept for the method.
enum class CacheUse { Allow, Refresh };

// Sends one MCP request on a live connection and records it in the connection's log.
// Methods that report progress always ask for it, so that progress keeps them alive.
QCoro::Task<Json> gatewayRequest(const ConnectionRegistry &registry, QString liveId, mcp::MethodId method,
    std::optional<Json> params = std::nullopt, mcp::RequestOptions options = {});
// The same, answering with the very value the log keeps (for results that may be large).
QCoro::Task<SharedJson> gatewayRequestShared(const ConnectionRegistry &registry, QString liveId, mcp::MethodId method,
    std::optional<Json> params = std::nullopt, mcp::RequestOptions options = {}, CacheUse cacheUse = CacheUse::Allow);

// The failure in JSON form, as the event log keeps it.
Json errorToJson(const std::exception &error);

// What every view holds: requests go to the active configuration's live connection.
class ActiveRequester : public QObject
{
    Q_OBJECT
public:
    explicit ActiveRequester(ConnectionStore *store, QObject *parent = nullptr);

    std::optional<QString> connectionId() const { return m_connectionId; }
    ConnectionStore *store() const { return m_store; }
    // The store's connector; null when it has none.
    Connector *connector() const;
    // The live connection of that id, or null.
    std::shared_ptr<LiveConnection> findConnection(const QString &liveId) const;
    QCoro::Task<Json> request(mcp::MethodId method, std::optional<Json> params = std::nullopt, mcp::RequestOptions options = {},
        CacheUse cacheUse = CacheUse::Allow);
    // Shares the result with the event log instead of copying it.
    QCoro::Task<SharedJson> requestShared(mcp::MethodId method, std::optional<Json> params = std::nullopt, mcp::RequestOptions options = {},
        CacheUse cacheUse = CacheUse::Allow);
    // How the last answer to the method came on the active connection (the cache or the server).
    std::optional<ResultCache::Served> lastServed(mcp::MethodId method) const;
    // Drops what the active connection keeps for the method: its next request asks the server.
    void forgetCached(mcp::MethodId method) const;

signals:
    void connectionIdChanged();

private:
    void refresh();

    ConnectionStore *m_store;
    std::optional<QString> m_connectionId;
};

// Collects the pages of a list method through the requester (see mcp::collectPages); a
// requester that has gone fails the run with "Not connected to a server.".
QCoro::Task<std::optional<Json>> requestPages(QPointer<ActiveRequester> requester, mcp::MethodId method, mcp::PageLimits limits = {},
    mcp::PagingWanted wanted = {}, CacheUse cacheUse = CacheUse::Allow);

} // namespace corvanta
