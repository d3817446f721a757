#pragma once

#include "connections/EventLog.h"
#include "connections/NetworkLog.h"
#include "connections/ResultCache.h"
#include "core/Json.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvanta {

namespace mcp {
class McpClientSession;
class MessageTransport;
} // namespace mcp
class TaskModel;

// One open MCP session with its event log.
struct LiveConnection
{
    QString id;
    std::shared_ptr<mcp::McpClientSession> client;
    std::shared_ptr<mcp::MessageTransport> transport;
    Json serverInfo; // null or {name, version, title?}
    Json capabilities; // null or the server's capabilities
    std::optional<QString> instructions;
    QStringList roots; // folders answered to roots/list
    QSet<QString> subscriptions; // resource URIs subscribed on this connection, whichever view did it
    ResultCache cache; // before the log, whose listener it may be: the log goes first
    bool cacheWatchesLog = false;
    EventLog log;
    // The HTTP exchanges of a remote connection; null for stdio.
    NetworkLogPtr network;
    // The tasks the server runs for this connection; views may keep it after the connection closed.
    std::shared_ptr<TaskModel> tasks;
    bool closing = false; // closed from this side
    QSet<QString> roundCalls; // keys of calls that are going through rounds of input
    bool closedByServer = false;
};

// The live connections of one connector, from a successful handshake until closed.
class ConnectionRegistry : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    std::shared_ptr<LiveConnection> find(const QString &id) const { return m_connections.value(id); }
    void insert(std::shared_ptr<LiveConnection> connection);
    void remove(const QString &id) { m_connections.remove(id); }
    QList<QString> ids() const { return m_connections.keys(); }

signals:
    // The session of a registered connection ended without being closed from this side.
    void closedByServer(const QString &id);

private:
    QHash<QString, std::shared_ptr<LiveConnection>> m_connections;
};

// Receives a stdio server's standard-error text as it arrives, besides the event log (which a
// failed handshake discards).
using StderrSink = std::function<void(const QString &text)>;

inline constexpr const char *kClientName = "corvanta";
inline constexpr const char *kClientVersion = "0.1.0";
inline constexpr const char *kServerClosedMessage = "The server closed the connection.";

} // namespace corvanta
