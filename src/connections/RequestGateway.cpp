#include "connections/RequestGateway.h"

#include "connections/ConnectionRegistry.h"
#include "connections/ConnectionStore.h"
#include "mcp/McpClientSession.h"
#include "mcp/McpError.h"

#include <QPointer>

namespace corvanta {

namespace {

Json member0(const Json &params, const char *key)
{
    const Json *m = member(params, key);
    return m ? *m : Json();
}

Json argumentsOf(const Json &params)
{
    const Json *args = member(params, "arguments");
    return args && !args->is_null() ? *args : Json::object();
}

// Starts the session operation for a method with exactly the parameters that method passes on.
// A plain function: its argument temporaries never live inside a co_await (g++ 12 mishandles those).
QCoro::Task<Json> startOperation(mcp::McpClientSession &session, const QString &method, const Json &params)
{
    if (method == QLatin1String("tools/list"))
        return session.listTools(params);
    if (method == QLatin1String("tools/call"))
        return session.callTool(Json{{"name", member0(params, "name")}, {"arguments", argumentsOf(params)}});
    if (method == QLatin1String("resources/list"))
        return session.listResources(params);
    if (method == QLatin1String("resources/templates/list"))
        return session.listResourceTemplates(params);
    if (method == QLatin1String("resources/read"))
        return session.readResource(Json{{"uri", member0(params, "uri")}});
    if (method == QLatin1String("resources/subscribe"))
        return session.subscribeResource(Json{{"uri", member0(params, "uri")}});
    if (method == QLatin1String("resources/unsubscribe"))
        return session.unsubscribeResource(Json{{"uri", member0(params, "uri")}});
    if (method == QLatin1String("prompts/list"))
        return session.listPrompts(params);
    if (method == QLatin1String("prompts/get"))
        return session.getPrompt(Json{{"name", member0(params, "name")}, {"arguments", argumentsOf(params)}});
    if (method == QLatin1String("completion/complete"))
        return session.complete(params);
    if (method == QLatin1String("logging/setLevel")) {
        const Json level = member0(params, "level");
        return session.setLoggingLevel(level.is_string() ? level.get<std::string>() : dumpJson(level));
    }
    if (method == QLatin1String("ping"))
        return session.ping();
    throw Error(QStringLiteral("Unsupported method: ") + method);
}

} // namespace

Json errorToJson(const std::exception &error)
{
    if (const auto *mcpError = dynamic_cast<const mcp::McpError *>(&error)) {
        Json out = {{"code", mcpError->code()}};
        if (mcpError->data())
            out["data"] = *mcpError->data();
        out["name"] = "McpError";
        return out;
    }
    return {{"name", "Error"}, {"message", error.what()}};
}

QCoro::Task<Json> gatewayRequest(QString liveId, QString method, std::optional<Json> params)
{
    const auto connection = ConnectionRegistry::instance().find(liveId);
    if (!connection)
        throw McpRequestError(QStringLiteral("Connection not found. It may have been closed — reconnect."),
                              QString::fromLatin1(kNoConnection));
    const Json given = params && params->is_object() ? *params : Json::object();
    std::weak_ptr<LiveConnection> weak = connection;
    auto session = connection->client;

    EventRecord record;
    record.direction = QStringLiteral("outgoing");
    record.method = method;
    record.request = given;
    QString failure;
    try {
        auto task = startOperation(*session, method, given);
        Json result = co_await task;
        if (auto c = weak.lock()) {
            record.response = result;
            c->log.append(std::move(record));
        }
        co_return result;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        if (failure.isEmpty())
            failure = toQString(mcp::errorTextForm(e));
        record.error = errorToJson(e);
    }
    if (auto c = weak.lock())
        c->log.append(std::move(record));
    throw McpRequestError(failure);
}

ActiveRequester::ActiveRequester(ConnectionStore *store, QObject *parent) : QObject(parent), m_store(store)
{
    connect(store, &ConnectionStore::changed, this, &ActiveRequester::refresh);
    refresh();
}

void ActiveRequester::refresh()
{
    std::optional<QString> id;
    if (const auto active = m_store->activeConfigId())
        id = m_store->runtime(*active).connectionId;
    if (id != m_connectionId) {
        m_connectionId = id;
        emit connectionIdChanged();
    }
}

QCoro::Task<Json> ActiveRequester::request(QString method, std::optional<Json> params)
{
    if (!m_connectionId)
        throw McpRequestError(QStringLiteral("Not connected to a server."));
    QPointer<ConnectionStore> store(m_store);
    try {
        auto task = gatewayRequest(*m_connectionId, method, params);
        co_return co_await task;
    } catch (const McpRequestError &e) {
        if (e.code() == QLatin1String(kNoConnection) && store)
            store->markDisconnected(QStringLiteral("The server connection was lost. Reconnect to continue."));
        throw;
    }
}

} // namespace corvanta
