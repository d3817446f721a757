#include "connections/ConnectionRegistry.h"

#include "connections/ConnectionStore.h"
#include "connections/PendingRequests.h"
#include "connections/ServerRequests.h"
#include "connections/RemoteConnections.h"
#include "core/LiveId.h"
#include "mcp/McpClientSession.h"
#include "mcp/OlvaneStdioTransport.h"
#include "mcp/SseTransport.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>

namespace corvanta {

namespace {

// Returned by reference so that setRemoteTransportBuilder can assign over the default. The static
// is created on first use, so a replacement can be set at any time before a connection is opened.
RemoteTransportBuilder &remoteBuilder()
{
    static RemoteTransportBuilder builder = [](ConnectionConfig config,
                                                oauth::OAuthProviderPtr provider) -> QCoro::Task<std::shared_ptr<mcp::MessageTransport>> {
        co_return buildRemoteTransport(config, std::move(provider));
    };
    return builder;
}

// Empty until setAuthorizedAttempt fills it; connectConfig tests for that, since calling an empty
// std::function throws.
AuthorizedAttempt &authorizedAttempt()
{
    static AuthorizedAttempt attempt;
    return attempt;
}

Json clientInfo() { return {{"name", kClientName}, {"version", kClientVersion}}; }

EventRecord record(const char *direction, const QString &method)
{
    EventRecord r;
    r.direction = QString::fromLatin1(direction);
    r.method = method;
    return r;
}

// The last lines a server wrote to standard error: when its start fails, they usually say why.
class StderrTail
{
public:
    static constexpr int kLines = 12;
    static constexpr qsizetype kChars = 2000;

    void add(const QString &text)
    {
        m_text += text;
        // Cutting waits until the text passes 8000 characters and then keeps the last 2000, so
        // most additions only append. The start of the kept text may be the middle of a line.
        if (m_text.size() > 4 * kChars)
            m_text = m_text.right(kChars);
    }
    // Blank lines are dropped before counting, so the 12 kept lines all carry text: of 15 such
    // lines the first 3 go. The character limit applies afterwards to the joined text, and a
    // leading ellipsis marks that cut. Empty output tells openLiveConnection that there is nothing
    // to add to the error.
    QString lines() const
    {
        QStringList all;
        static const QRegularExpression trailingSpace(QStringLiteral("\\s+$"));
        for (const QString &line : m_text.split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty())
                all.append(QString(line).remove(trailingSpace));
        }
        QString tail = all.mid(qMax(0, all.size() - kLines)).join(QLatin1Char('\n'));
        if (tail.size() > kChars)
            tail = QStringLiteral("…") + tail.right(kChars);
        return tail;
    }

private:
    QString m_text;
};

void applyTimeouts(mcp::McpClientSession &session, const ConnectionConfig &config)
{
    mcp::RequestTimeouts timeouts;
    timeouts.request = std::chrono::milliseconds(config.requestTimeout());
    timeouts.resetOnProgress = config.resetTimeoutOnProgress();
    timeouts.maxTotal = std::chrono::milliseconds(config.maxTotalTimeout());
    session.setTimeouts(timeouts);
}

} // namespace

ConnectionRegistry &ConnectionRegistry::instance()
{
    // The application object becomes the parent and owns the registry, so the first call must come
    // after the application is created and no call may follow its destruction.
    static ConnectionRegistry *registry = new ConnectionRegistry(QCoreApplication::instance());
    return *registry;
}

// An entry already stored under the same id is replaced.
void ConnectionRegistry::insert(std::shared_ptr<LiveConnection> connection) { m_connections.insert(connection->id, std::move(connection)); }

void setRemoteTransportBuilder(RemoteTransportBuilder builder) { remoteBuilder() = std::move(builder); }
void setAuthorizedAttempt(AuthorizedAttempt attempt) { authorizedAttempt() = std::move(attempt); }

void appendEvent(LiveConnection &connection, EventRecord record) { connection.log.append(std::move(record)); }

// The returned function ends the subscription. It holds the connection weakly, so a forgotten
// subscription does not keep a closed connection alive, and calling it later is harmless. An
// unknown id yields a function that does nothing instead of an empty one, so callers can call the
// result without testing it.
std::function<void()> subscribeEvents(const QString &id, EventLog::Listener listener, EventLog::Listener onTrimmed)
{
    const auto connection = ConnectionRegistry::instance().find(id);
    if (!connection)
        return [] {};
    const int token = connection->log.subscribe(std::move(listener), std::move(onTrimmed));
    std::weak_ptr<LiveConnection> weak = connection;
    return [weak, token] {
        if (auto c = weak.lock())
            c->log.unsubscribe(token);
    };
}

// An unknown id and an empty log look the same to the caller.
std::vector<EventRecord> snapshotEvents(const QString &id)
{
    const auto connection = ConnectionRegistry::instance().find(id);
    return connection ? connection->log.snapshot() : std::vector<EventRecord>{};
}

void clearEvents(const QString &id)
{
    if (const auto connection = ConnectionRegistry::instance().find(id))
        connection->log.clear();
}

QCoro::Task<std::shared_ptr<LiveConnection>> openLiveConnection(
    ConnectionConfig config, oauth::OAuthProviderPtr provider, StderrSink stderrSink)
{
    auto connection = std::make_shared<LiveConnection>();
    std::weak_ptr<LiveConnection> weak = connection;

    std::shared_ptr<mcp::MessageTransport> transport;
    auto stderrTail = std::make_shared<StderrTail>();
    if (config.transport() == QLatin1String("stdio")) {
        // A list here (as other clients write it) would start the program with no arguments.
        if (const Json *args = member(config.stdio(), "args"); args && !args->is_string())
            throw Error(QStringLiteral("args must be a string"));
        mcp::StdioOptions options;
        options.command = config.command();
        options.args = mcp::tokenizeArgs(config.args());
        const QMap<QString, QString> env = config.env();
        options.env = env;
        if (const auto cwd = config.cwd(); cwd && !cwd->isEmpty())
            options.cwd = *cwd;
        options.onStderr = [weak, stderrTail, stderrSink](const QString &text) {
            stderrTail->add(text);
            if (stderrSink)
                stderrSink(text);
            const QString trimmed = text.trimmed();
            if (trimmed.isEmpty())
                return;
            if (auto c = weak.lock()) {
                EventRecord r = record("incoming", QStringLiteral("stderr"));
                r.message = trimmed;
                c->log.append(std::move(r));
            }
        };
        transport = std::make_shared<mcp::OlvaneStdioTransport>(std::move(options));
    } else {
        auto building = remoteBuilder()(config, provider);
        transport = co_await building;
    }

    auto session = std::make_shared<mcp::McpClientSession>(clientInfo(), clientCapabilities());
    session->setEraChoice(config.protocolEra());
    connection->id = makeLiveId(QStringLiteral("conn"));
    connection->client = session;
    connection->transport = transport;

    connection->roots = config.roots();
    installServerRequestHandlers(*session, connection);
    session->onownnotification = [weak](bool outgoing, const Json &notification) {
        if (auto c = weak.lock()) {
            EventRecord r = record(outgoing ? "outgoing" : "incoming", toQString(notification.value("method", std::string())));
            if (const Json *params = member(notification, "params"))
                r.params = *params;
            c->log.append(std::move(r));
        }
    };
    session->fallbackNotificationHandler = [weak](const Json &notification) {
        auto c = weak.lock();
        if (!c)
            return;
        EventRecord r = record("incoming", toQString(notification.value("method", std::string())));
        if (const Json *params = member(notification, "params")) {
            if (const Json *level = member(*params, "level"); level && level->is_string())
                r.level = toQString(level->get<std::string>());
            r.params = *params;
        }
        c->log.append(std::move(r));
    };
    session->onerror = [weak](const Error &error) {
        if (auto c = weak.lock()) {
            EventRecord r = record("system", QStringLiteral("error"));
            r.message = error.message();
            c->log.append(std::move(r));
        }
    };
    session->onclose = [weak] {
        auto c = weak.lock();
        if (!c)
            return;
        EventRecord r = record("system", QStringLiteral("close"));
        r.message = QStringLiteral("Connection closed");
        c->log.append(std::move(r));
        if (const int dropped = PendingRequests::instance().dropConnection(c->id)) {
            EventRecord note = record("system", QStringLiteral("pending"));
            note.message = dropped == 1 ? QStringLiteral("Dropped 1 pending request: the connection closed")
                                        : QStringLiteral("Dropped %1 pending requests: the connection closed").arg(dropped);
            c->log.append(std::move(note));
        }
        if (!c->closing && ConnectionRegistry::instance().find(c->id) == c) {
            c->closedByServer = true;
            emit ConnectionRegistry::instance().closedByServer(c->id);
        }
    };

    // The handshake obeys the configured timeouts like every later request: a server that never
    // answers initialize ends the attempt in the time the user gave.
    applyTimeouts(*session, config);
    if (auto *sse = dynamic_cast<mcp::SseTransport *>(transport.get()))
        sse->setEndpointTimeout(int(std::min<qint64>(mcp::SseTransport::kEndpointTimeoutMs, config.requestTimeout())));

    std::exception_ptr failure;
    try {
        auto handshake = session->connect(transport);
        co_await handshake;
    } catch (const mcp::McpError &e) {
        // A server that dies while starting leaves only "Connection closed": add what it said.
        const QString said = stderrTail->lines();
        failure = said.isEmpty() ? std::current_exception()
                                 : std::make_exception_ptr(mcp::McpError(e.code(), e.rawMessage() + "\n" + said.toStdString(), e.data()));
    }
    if (failure)
        std::rethrow_exception(failure);

    const auto &version = session->getServerVersion();
    if (version && version->is_object()) {
        Json info = Json::object();
        for (const char *key : {"name", "version", "title"})
            if (version->contains(key))
                info[key] = (*version)[key];
        connection->serverInfo = std::move(info);
    }
    if (const auto &caps = session->getServerCapabilities())
        connection->capabilities = *caps;
    if (const auto &instructions = session->getInstructions())
        connection->instructions = toQString(*instructions);

    const bool stateless = session->era().isModern();
    EventRecord init = record("outgoing", stateless ? QStringLiteral("server/discover") : QStringLiteral("initialize"));
    init.request =
        Json{{"protocolVersion",
                 stateless ? std::string(mcp::kModernProtocolVersion) : std::string(mcp::McpClientSession::kLatestProtocolVersion)},
            {"capabilities", clientCapabilities()}, {"clientInfo", clientInfo()}};
    init.response = Json{{"capabilities", connection->capabilities}, {"serverInfo", connection->serverInfo},
        {"instructions", connection->instructions ? Json(toStd(*connection->instructions)) : Json()}};
    connection->log.append(std::move(init));
    EventRecord connected = record("system", QStringLiteral("connected"));
    const auto serverName = stringMember(connection->serverInfo, "name");
    connected.message = QStringLiteral("Connected to ") + (serverName ? toQString(*serverName) : config.name());
    connection->log.append(std::move(connected));

    ConnectionRegistry::instance().insert(connection);
    co_return connection;
}

QCoro::Task<ConnectResult> connectConfig(ConnectionConfig config, std::function<void()> authorizing)
{
    // The transport is tested first: a stdio configuration that still has "oauth" in its HTTP
    // section connects the ordinary way. The authorizing callback is used only on the OAuth path.
    if (config.transport() != QLatin1String("stdio") && config.authMode() == QLatin1String("oauth")) {
        if (!authorizedAttempt())
            throw Error(QStringLiteral("OAuth connections are not available in this build yet."));
        auto attempt = authorizedAttempt()(config, std::move(authorizing));
        co_return co_await attempt;
    }
    auto opening = openLiveConnection(std::move(config));
    const auto connection = co_await opening;
    ConnectResult result;
    result.connectionId = connection->id;
    result.serverInfo = connection->serverInfo;
    result.capabilities = connection->capabilities;
    result.instructions = connection->instructions;
    co_return result;
}

// The id is taken by value because the coroutine may still need it after the caller's string is
// gone. The local shared pointer likewise keeps the connection alive across the wait.
QCoro::Task<void> closeConnection(QString id)
{
    const auto connection = ConnectionRegistry::instance().find(id);
    if (!connection)
        co_return;
    // Must be set before close(), or onclose would take this for a close by the server and emit
    // closedByServer.
    connection->closing = true;
    try {
        auto closing = connection->client->close();
        co_await closing;
    } catch (...) {
        // Closing is best effort: the connection leaves the registry either way.
    }
    // Another close may have replaced nothing meanwhile; remove only this connection.
    if (ConnectionRegistry::instance().find(id) == connection)
        ConnectionRegistry::instance().remove(id);
}

void setConnectionRoots(const QString &id, const QStringList &folders)
{
    const auto connection = ConnectionRegistry::instance().find(id);
    if (!connection || connection->roots == folders)
        return;
    // Stored before the notification goes out, so a server that asks for the list in response is
    // not answered with the old folders.
    connection->roots = folders;
    std::weak_ptr<LiveConnection> weak = connection;
    // Started and left to run, so setConnectionRoots returns without waiting for the send. The
    // weak pointer is a parameter and not a capture: parameters are copied into the coroutine's
    // frame, while captures would die with the temporary lambda at the end of this statement.
    [](std::weak_ptr<LiveConnection> weak) -> QCoro::Task<void> {
        auto c = weak.lock();
        if (!c)
            co_return;
        EventRecord r = record("outgoing", QStringLiteral("notifications/roots/list_changed"));
        try {
            auto session = c->client;
            // Only the session is held during the send, so the connection itself can be freed
            // meanwhile; the weak pointer is locked again before logging.
            c.reset();
            auto sending = session->notification("notifications/roots/list_changed");
            co_await sending;
        } catch (const std::exception &e) {
            // Nobody awaits this coroutine, so a failed send is recorded on its event instead of
            // being thrown.
            r.error = Json{{"message", e.what()}};
        }
        if (auto again = weak.lock())
            again->log.append(std::move(r));
    }(weak);
}

void installConnectionLifecycle(ConnectionStore &store)
{
    store.setHooks({
        [](ConnectionConfig config, std::function<void()> authorizing) { return connectConfig(std::move(config), std::move(authorizing)); },
        [](QString id) { return closeConnection(std::move(id)); },
    });
    QPointer<ConnectionStore> guard(&store);
    // With the store as context object, Qt drops this connection when the store is destroyed.
    QObject::connect(&ConnectionRegistry::instance(), &ConnectionRegistry::closedByServer, &store, [guard](const QString &id) {
        if (guard)
            guard->markServerClosed(id, QString::fromLatin1(kServerClosedMessage));
    });
    // Roots edited while connected reach the live connection.
    store.subscribe([](const ConnectionStore &s) {
        // Each store notification walks all configurations, whatever changed. Unchanged folders
        // end at the comparison in setConnectionRoots, so editing the roots of one connected
        // server notifies that server alone.
        for (const ConnectionConfig &config : s.configs()) {
            const ConnectionRuntime runtime = s.runtime(config.id());
            if (runtime.connectionId && runtime.status == ConnectionStatus::Connected)
                setConnectionRoots(*runtime.connectionId, config.roots());
        }
    });
}

} // namespace corvanta
