#pragma once

#include "connections/AuthorizedConnection.h"
#include "connections/ConnectionConfig.h"
#include "connections/ConnectionRegistry.h"
#include "connections/ConnectionRuntime.h"
#include "connections/EventLog.h"
#include "connections/PendingRequests.h"
#include "connections/ServerRequests.h"
#include "core/Json.h"
#include "mcp/HttpTransportSupport.h"
#include "mcp/StdioTransport.h"
#include "oauth/OAuthProvider.h"
#include "oauth/SessionOAuthProvider.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace corvanta {

namespace mcp {
class McpClientSession;
class MessageTransport;
} // namespace mcp

class ConnectionStore;

// What makes the transport of each kind from the options the connector prepared for it. An
// absent builder makes the real transport; tests hand in doubles.
struct TransportBuilders
{
    using Stdio = std::function<std::shared_ptr<mcp::MessageTransport>(mcp::StdioOptions options)>;
    using Http = std::function<std::shared_ptr<mcp::MessageTransport>(QString url, mcp::HttpTransportOptions options)>;
    Stdio stdio;
    Http streamableHttp;
    Http sse;
};

struct ConnectorSettings
{
    TransportBuilders transports;
    // What servers may ask of this process (sampling, elicitation) and how it answers.
    ServerRequestPolicy serverRequests;
    FixedAnswers fixedAnswers;
    AuthorizedConnectionSettings authorization;
    // How HTTP transports authorize when a provider is attached; absent: the session
    // authorization (the browser once connected, see AuthorizedConnection.cpp).
    oauth::Authorizer authorizer;
};

// Turns configurations into live connections and back: owns the registry of live
// connections, the transport builders and the authorizer. One per process in the app and the
// command-line client; handed to the store and to whoever opens connections.
class Connector : public QObject
{
    Q_OBJECT
public:
    explicit Connector(ConnectorSettings settings = {}, QObject *parent = nullptr);
    ~Connector() override;

    ConnectionRegistry &registry() { return m_registry; }
    const ConnectionRegistry &registry() const { return m_registry; }
    std::shared_ptr<LiveConnection> find(const QString &id) const { return m_registry.find(id); }
    // The servers' requests that wait for the user, across this connector's connections.
    PendingRequests &pending() { return m_pending; }

    const ServerRequestPolicy &serverRequestPolicy() const { return m_settings.serverRequests; }
    // What this connector was made with: a connector of the same kind is made from it.
    const ConnectorSettings &settings() const { return m_settings; }
    // The client capabilities a handshake declares under the server-request policy.
    Json clientCapabilities() const { return corvanta::clientCapabilities(m_settings.serverRequests); }

    // The transport for a configuration, not started. Throws Error for a remote URL that does
    // not parse and for stdio arguments that are not one string. A remote transport's exchanges
    // are recorded in `network` when given.
    std::shared_ptr<mcp::MessageTransport> buildTransport(const ConnectionConfig &config, oauth::OAuthProviderPtr provider,
        std::function<void(const QString &)> onStderr = {}, NetworkLogPtr network = {});

    // Transport, session and handshake for a configuration; registered on success.
    QCoro::Task<std::shared_ptr<LiveConnection>> openLiveConnection(
        ConnectionConfig config, oauth::OAuthProviderPtr provider = nullptr, StderrSink stderrSink = {});
    QCoro::Task<ConnectResult> connectConfig(ConnectionConfig config, std::function<void()> authorizing = {});
    // Closes and unregisters; never fails, unknown ids do nothing.
    QCoro::Task<void> closeConnection(QString id);

    // Event log access by live id.
    std::function<void()> subscribeEvents(const QString &id, EventLog::Listener listener, EventLog::Listener onTrimmed = {});
    std::vector<EventRecord> snapshotEvents(const QString &id) const;
    void clearEvents(const QString &id);
    // The HTTP exchanges of a live connection; null for stdio and unknown ids.
    NetworkLogPtr networkLog(const QString &id) const;

    // Replaces the roots a live connection shares; when they differ, tells the server with
    // notifications/roots/list_changed. Unknown ids do nothing.
    void setConnectionRoots(const QString &id, const QStringList &folders);

    // Connections that obtain their tokens through the browser (AuthorizedConnection.cpp).
    QCoro::Task<SessionOutcome> connectOrRequireAuth(ConnectionConfig config, QString redirectUrl);
    // `iss`: the authorization response's issuer parameter, none when it carried none.
    QCoro::Task<FinishedAuthorization> finishAuthorization(
        PendingOAuthSession session, QString code, std::optional<QString> iss = std::nullopt);
    // The attempt of a configuration in "oauth" mode.
    QCoro::Task<ConnectResult> runAuthorizedAttempt(ConnectionConfig config, std::function<void()> authorizing);
    // Opens the authorization URL and waits on `redirect` for the code of that state.
    QCoro::Task<oauth::RedirectOutcome> codeFromBrowser(
        QString configId, std::shared_ptr<oauth::LoopbackRedirect> redirect, QString url, QString state);
    // Ends the browser wait of that configuration's attempt; false when none is waiting.
    bool cancelAuthorization(const QString &configId);

    // Lets the store connect and close through this connector, and tells it of server-side
    // closes; roots edited while connected reach the live connection.
    void attach(ConnectionStore &store);

private:
    // The session of a new connection. This is where its protocol era (from the configuration,
    // or found out by the first exchange) is chosen and handed to the session.
    std::shared_ptr<mcp::McpClientSession> makeSession(const ConnectionConfig &config) const;
    std::shared_ptr<mcp::MessageTransport> buildRemoteTransport(
        const ConnectionConfig &config, oauth::OAuthProviderPtr provider, NetworkLogPtr network);

    void keepAuthorizing(const ConnectionConfig &config, const oauth::SessionOAuthProviderPtr &provider);
    host::FetchFn fetchFn() const;

    ConnectorSettings m_settings;
    ConnectionRegistry m_registry;
    PendingRequests m_pending;
    // The loopback redirect of each configuration whose attempt waits for the browser.
    QHash<QString, QPointer<oauth::LoopbackRedirect>> m_waiting;
};

} // namespace corvanta
