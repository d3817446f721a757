#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/ConnectionRuntime.h"
#include "connections/EventLog.h"
#include "core/Json.h"
#include "oauth/OAuthProvider.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace corvanta {

namespace mcp {
class McpClientSession;
class MessageTransport;
} // namespace mcp

class ConnectionStore;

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
    EventLog log;
    bool closing = false; // closed from this side
    bool closedByServer = false;
};

// The process-wide map of live connections, from a successful handshake until closed.
class ConnectionRegistry : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    static ConnectionRegistry &instance();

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

// Builds the transport of a configuration that does not use stdio; the remote transport builder
// unless replaced (tests).
using RemoteTransportBuilder =
    std::function<QCoro::Task<std::shared_ptr<mcp::MessageTransport>>(ConnectionConfig config, oauth::OAuthProviderPtr provider)>;
// The attempt of a configuration that uses OAuth; set by the remote connections.
using AuthorizedAttempt = std::function<QCoro::Task<ConnectResult>(ConnectionConfig config, std::function<void()> authorizing)>;
void setRemoteTransportBuilder(RemoteTransportBuilder builder);
void setAuthorizedAttempt(AuthorizedAttempt attempt);

// Receives a stdio server's standard-error text as it arrives, besides the event log (which a
// failed handshake discards).
using StderrSink = std::function<void(const QString &text)>;

// Transport, session and handshake for a configuration; registered on success.
QCoro::Task<std::shared_ptr<LiveConnection>> openLiveConnection(
    ConnectionConfig config, oauth::OAuthProviderPtr provider = nullptr, StderrSink stderrSink = {});
QCoro::Task<ConnectResult> connectConfig(ConnectionConfig config, std::function<void()> authorizing = {});
// Closes and unregisters; never fails, unknown ids do nothing.
QCoro::Task<void> closeConnection(QString id);

// Event log access by live id.
void appendEvent(LiveConnection &connection, EventRecord record);
std::function<void()> subscribeEvents(const QString &id, EventLog::Listener listener, EventLog::Listener onTrimmed = {});
std::vector<EventRecord> snapshotEvents(const QString &id);
void clearEvents(const QString &id);

// Replaces the roots a live connection shares; when they differ, tells the server with
// notifications/roots/list_changed. Unknown ids do nothing.
void setConnectionRoots(const QString &id, const QStringList &folders);

// Wires the store to the lifecycle: connect/close hooks and server-side closes.
void installConnectionLifecycle(ConnectionStore &store);

inline constexpr const char *kClientName = "corvanta";
inline constexpr const char *kClientVersion = "0.1.0";
inline constexpr const char *kServerClosedMessage = "The server closed the connection.";

} // namespace corvanta
