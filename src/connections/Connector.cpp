#include "connections/Connector.h"

#include "host/HostHttpClient.h"
#include "oauth/Dpop.h"

#include "connections/ConnectionStore.h"
#include "connections/RemoteConnections.h"
#include "connections/RequestGateway.h"
#include "connections/Tasks.h"
#include "core/LiveId.h"
#include "mcp/McpClientSession.h"
#include "mcp/McpError.h"
#include "mcp/SseTransport.h"
#include "mcp/StreamableHttpTransport.h"

#include <QPointer>
#include <QRegularExpression>

namespace corvanta {

namespace {

Json clientInfo() { return {{"name", kClientName}, {"version", kClientVersion}}; }

EventRecord record(EventDirection direction, const QString &method)
{
    EventRecord r;
    r.direction = direction;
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
        if (m_text.size() > 4 * kChars)
            m_text = m_text.right(kChars);
    }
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

// A request of the connection's task model, through the gateway so the event log has it.
QCoro::Task<Json> sendForTasks(QPointer<Connector> connector, QString liveId, mcp::MethodId method, Json params)
{
    if (!connector)
        throw McpRequestError(QStringLiteral("Not connected to a server."));
    auto task = gatewayRequest(connector->registry(), liveId, method, std::move(params));
    co_return co_await task;
}

QCoro::Task<Json> answerForTasks(std::weak_ptr<mcp::McpClientSession> weak, Json requests, std::string taskId)
{
    auto session = weak.lock();
    if (!session)
        throw McpRequestError(QStringLiteral("Not connected to a server."));
    // The task goes with each question, so that its card can be found from the task's row.
    auto task = session->answerInputRequests(std::move(requests), Json{{"task", std::move(taskId)}});
    session.reset();
    co_return co_await task;
}

// Status notifications of either era reach the task model, and the log like any notification.
void installTaskNotifications(mcp::McpClientSession &session, const std::weak_ptr<LiveConnection> &weak)
{
    for (const char *method : {"notifications/tasks/status", "notifications/tasks"}) {
        session.setNotificationHandler(method, [weak, method](const Json &notification) {
            auto c = weak.lock();
            if (!c)
                return;
            EventRecord r = record(EventDirection::Incoming, QString::fromLatin1(method));
            if (const Json *params = member(notification, "params")) {
                r.params = *params;
                if (c->tasks && params->is_object())
                    c->tasks->applyNotification(*params);
            }
            c->log.append(std::move(r));
        });
    }
}

void applyTimeouts(mcp::McpClientSession &session, const ConnectionConfig &config)
{
    mcp::RequestTimeouts timeouts;
    timeouts.request = std::chrono::milliseconds(config.requestTimeout());
    timeouts.resetOnProgress = config.resetTimeoutOnProgress();
    timeouts.maxTotal = std::chrono::milliseconds(config.maxTotalTimeout());
    session.setTimeouts(timeouts);
}

} // namespace

Connector::Connector(ConnectorSettings settings, QObject *parent) : QObject(parent), m_settings(std::move(settings))
{
    if (!m_settings.authorizer)
        m_settings.authorizer = sessionAuthorizer();
}

Connector::~Connector() = default;

std::function<void()> Connector::subscribeEvents(const QString &id, EventLog::Listener listener, EventLog::Listener onTrimmed)
{
    const auto connection = m_registry.find(id);
    if (!connection)
        return [] {};
    const int token = connection->log.subscribe(std::move(listener), std::move(onTrimmed));
    std::weak_ptr<LiveConnection> weak = connection;
    return [weak, token] {
        if (auto c = weak.lock())
            c->log.unsubscribe(token);
    };
}

std::vector<EventRecord> Connector::snapshotEvents(const QString &id) const
{
    const auto connection = m_registry.find(id);
    return connection ? connection->log.snapshot() : std::vector<EventRecord>{};
}

void Connector::clearEvents(const QString &id)
{
    if (const auto connection = m_registry.find(id))
        connection->log.clear();
}

NetworkLogPtr Connector::networkLog(const QString &id) const
{
    const auto connection = m_registry.find(id);
    return connection ? connection->network : nullptr;
}

std::shared_ptr<mcp::MessageTransport> Connector::buildRemoteTransport(
    const ConnectionConfig &config, oauth::OAuthProviderPtr provider, NetworkLogPtr network)
{
    RemoteTransportParts parts = remoteTransportParts(config, std::move(provider));
    if (parts.options.provider)
        parts.options.authorize = m_settings.authorizer;
    // DPoP-bound tokens go with a fresh proof on every request.
    if (parts.options.provider && parts.options.provider->dpopProver())
        parts.options.fetch = oauth::dpopResourceFetch(host::hostFetch(), parts.options.provider);
    // Recorded outside the proof, so the row shows the DPoP header (masked) that went out.
    if (network)
        parts.options.fetch = recordingFetch(parts.options.fetch ? parts.options.fetch : host::hostFetch(), network);
    if (parts.sse)
        return m_settings.transports.sse ? m_settings.transports.sse(parts.url, std::move(parts.options))
                                         : std::make_shared<mcp::SseTransport>(parts.url, std::move(parts.options));
    return m_settings.transports.streamableHttp ? m_settings.transports.streamableHttp(parts.url, std::move(parts.options))
                                                : std::make_shared<mcp::StreamableHttpTransport>(parts.url, std::move(parts.options));
}

std::shared_ptr<mcp::MessageTransport> Connector::buildTransport(
    const ConnectionConfig &config, oauth::OAuthProviderPtr provider, std::function<void(const QString &)> onStderr, NetworkLogPtr network)
{
    if (config.transportKind() != TransportKind::Stdio)
        return buildRemoteTransport(config, std::move(provider), std::move(network));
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
    options.onStderr = std::move(onStderr);
    if (m_settings.transports.stdio)
        return m_settings.transports.stdio(std::move(options));
    return std::make_shared<mcp::StdioTransport>(std::move(options));
}

std::shared_ptr<mcp::McpClientSession> Connector::makeSession(const ConnectionConfig &config) const
{
    auto session = std::make_shared<mcp::McpClientSession>(clientInfo(), clientCapabilities());
    session->setEraChoice(config.protocolEra());
    session->setExtensions(config.declaredExtensions());
    // The handshake obeys the configured timeouts like every later request: a server that never
    // answers initialize ends the attempt in the time the user gave.
    applyTimeouts(*session, config);
    return session;
}

QCoro::Task<std::shared_ptr<LiveConnection>> Connector::openLiveConnection(
    ConnectionConfig config, oauth::OAuthProviderPtr provider, StderrSink stderrSink)
{
    auto connection = std::make_shared<LiveConnection>();
    std::weak_ptr<LiveConnection> weak = connection;

    auto stderrTail = std::make_shared<StderrTail>();
    if (config.transportKind() != TransportKind::Stdio)
        connection->network = std::make_shared<NetworkLog>();
    const std::shared_ptr<mcp::MessageTransport> transport = buildTransport(
        config, provider,
        [weak, stderrTail, stderrSink](const QString &text) {
            stderrTail->add(text);
            if (stderrSink)
                stderrSink(text);
            const QString trimmed = text.trimmed();
            if (trimmed.isEmpty())
                return;
            if (auto c = weak.lock()) {
                EventRecord r = record(EventDirection::Incoming, QStringLiteral("stderr"));
                r.message = trimmed;
                c->log.append(std::move(r));
            }
        },
        connection->network);

    auto session = makeSession(config);
    const Json declared = clientCapabilities();
    connection->id = makeLiveId(QStringLiteral("conn"));
    connection->client = session;
    connection->transport = transport;

    connection->roots = config.roots();
    QPointer<Connector> connector(this);
    connection->tasks = std::make_shared<TaskModel>([connector, id = connection->id](mcp::MethodId method,
                                                        Json params) { return sendForTasks(connector, id, method, std::move(params)); },
        [weakSession = std::weak_ptr<mcp::McpClientSession>(session)](
            Json requests, std::string taskId) { return answerForTasks(weakSession, std::move(requests), std::move(taskId)); });
    installServerRequestHandlers(*session, connection, m_settings.serverRequests, m_pending, m_settings.fixedAnswers);
    installTaskNotifications(*session, weak);
    session->onownnotification = [weak](bool outgoing, const Json &notification) {
        if (auto c = weak.lock()) {
            EventRecord r = record(
                outgoing ? EventDirection::Outgoing : EventDirection::Incoming, toQString(notification.value("method", std::string())));
            if (const Json *params = member(notification, "params"))
                r.params = *params;
            c->log.append(std::move(r));
        }
    };
    session->oninputround = [weak](const Json &round) {
        auto c = weak.lock();
        if (!c)
            return;
        EventRecord r = record(EventDirection::Incoming, toQString(round.value("method", std::string())));
        r.call = toQString(round.value("call", std::string()));
        r.round = round.value("round", 0);
        const Json *result = member(round, "result");
        const Json *asked = result ? member(*result, "inputRequests") : nullptr;
        const std::size_t count = asked && asked->is_object() ? asked->size() : 0;
        r.message = QStringLiteral("Round %1: the server asked for input (%2)")
                        .arg(*r.round)
                        .arg(count == 1 ? QStringLiteral("1 request") : QStringLiteral("%1 requests").arg(count));
        if (result)
            r.params = *result;
        c->roundCalls.insert(*r.call);
        c->log.append(std::move(r));
    };
    session->fallbackNotificationHandler = [weak](const Json &notification) {
        auto c = weak.lock();
        if (!c)
            return;
        EventRecord r = record(EventDirection::Incoming, toQString(notification.value("method", std::string())));
        if (const Json *params = member(notification, "params")) {
            if (const Json *level = member(*params, "level"); level && level->is_string())
                r.level = toQString(level->get<std::string>());
            r.params = *params;
        }
        c->log.append(std::move(r));
    };
    session->onerror = [weak](const Error &error) {
        if (auto c = weak.lock()) {
            EventRecord r = record(EventDirection::System, QStringLiteral("error"));
            r.message = error.message();
            c->log.append(std::move(r));
        }
    };
    QPointer<Connector> self(this);
    session->onclose = [weak, self] {
        auto c = weak.lock();
        if (!c)
            return;
        EventRecord r = record(EventDirection::System, QStringLiteral("close"));
        r.message = QStringLiteral("Connection closed");
        c->log.append(std::move(r));
        if (c->tasks)
            c->tasks->connectionClosed();
        if (const int dropped = self ? self->m_pending.dropConnection(c->id) : 0) {
            EventRecord note = record(EventDirection::System, QStringLiteral("pending"));
            note.message = dropped == 1 ? QStringLiteral("Dropped 1 pending request: the connection closed")
                                        : QStringLiteral("Dropped %1 pending requests: the connection closed").arg(dropped);
            c->log.append(std::move(note));
        }
        if (self && !c->closing && self->m_registry.find(c->id) == c) {
            c->closedByServer = true;
            emit self->m_registry.closedByServer(c->id);
        }
    };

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
    connection->tasks->setModern(session->era().isModern());

    // Named after the call actually made: a stateless server was asked server/discover.
    const bool stateless = session->era().isModern();
    EventRecord init = record(EventDirection::Outgoing, stateless ? QStringLiteral("server/discover") : QStringLiteral("initialize"));
    init.request =
        Json{{"protocolVersion",
                 stateless ? std::string(mcp::kModernProtocolVersion) : std::string(mcp::McpClientSession::kLatestProtocolVersion)},
            {"capabilities", declared}, {"clientInfo", clientInfo()}};
    init.response = Json{{"capabilities", connection->capabilities}, {"serverInfo", connection->serverInfo},
        {"instructions", connection->instructions ? Json(toStd(*connection->instructions)) : Json()}};
    connection->log.append(std::move(init));
    if (!stateless)
        connection->log.append(record(EventDirection::Outgoing, QStringLiteral("notifications/initialized")));
    EventRecord connected = record(EventDirection::System, QStringLiteral("connected"));
    const auto serverName = stringMember(connection->serverInfo, "name");
    connected.message = QStringLiteral("Connected to ") + (serverName ? toQString(*serverName) : config.name());
    connection->log.append(std::move(connected));

    if (!self)
        throw Error(QStringLiteral("Not connected"));
    self->m_registry.insert(connection);
    co_return connection;
}

QCoro::Task<ConnectResult> Connector::connectConfig(ConnectionConfig config, std::function<void()> authorizing)
{
    if (config.usesOAuth()) {
        auto attempt = runAuthorizedAttempt(config, std::move(authorizing));
        co_return co_await attempt;
    }
    auto opening = openLiveConnection(std::move(config));
    const auto connection = co_await opening;
    ConnectResult result;
    result.connectionId = connection->id;
    result.serverInfo = connection->serverInfo;
    result.capabilities = connection->capabilities;
    result.instructions = connection->instructions;
    result.protocolVersion = toQString(connection->client->protocolVersion());
    co_return result;
}

QCoro::Task<void> Connector::closeConnection(QString id)
{
    const auto connection = m_registry.find(id);
    if (!connection)
        co_return;
    connection->closing = true;
    QPointer<Connector> self(this);
    try {
        auto closing = connection->client->close();
        co_await closing;
    } catch (...) {
        // Closing is best effort: the connection leaves the registry either way.
    }
    // Another close may have replaced nothing meanwhile; remove only this connection.
    if (self && m_registry.find(id) == connection)
        m_registry.remove(id);
}

void Connector::setConnectionRoots(const QString &id, const QStringList &folders)
{
    const auto connection = m_registry.find(id);
    if (!connection || connection->roots == folders)
        return;
    connection->roots = folders;
    std::weak_ptr<LiveConnection> weak = connection;
    [](std::weak_ptr<LiveConnection> weak) -> QCoro::Task<void> {
        auto c = weak.lock();
        if (!c)
            co_return;
        EventRecord r = record(EventDirection::Outgoing, QStringLiteral("notifications/roots/list_changed"));
        try {
            auto session = c->client;
            c.reset();
            auto sending = session->notification("notifications/roots/list_changed");
            co_await sending;
        } catch (const std::exception &e) {
            r.error = Json{{"message", e.what()}};
        }
        if (auto again = weak.lock())
            again->log.append(std::move(r));
    }(weak);
}

void Connector::attach(ConnectionStore &store)
{
    store.setConnector(this);
    QPointer<ConnectionStore> guard(&store);
    QObject::connect(&m_registry, &ConnectionRegistry::closedByServer, &store, [guard](const QString &id) {
        if (guard)
            guard->markServerClosed(id, QString::fromLatin1(kServerClosedMessage));
    });
    // Roots edited while connected reach the live connection.
    QPointer<Connector> self(this);
    store.subscribe([self](const ConnectionStore &s) {
        if (!self)
            return;
        for (const ConnectionConfig &config : s.configs()) {
            const ConnectionRuntime runtime = s.runtime(config.id());
            if (runtime.connectionId && runtime.status == ConnectionStatus::Connected)
                self->setConnectionRoots(*runtime.connectionId, config.roots());
        }
    });
}

} // namespace corvanta
