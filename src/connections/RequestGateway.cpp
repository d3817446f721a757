#include "connections/RequestGateway.h"

#include "connections/ConnectionRegistry.h"
#include "connections/ConnectionStore.h"
#include "connections/Connector.h"
#include "connections/Tasks.h"
#include "mcp/TaskState.h"
#include "mcp/McpClientSession.h"
#include "mcp/McpError.h"

#include <QElapsedTimer>
#include <QPointer>

#include <utility>

namespace corvanta {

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

namespace {
McpRequestError noConnection()
{
    return McpRequestError(
        QStringLiteral("Connection not found. It may have been closed — reconnect."), QString::fromLatin1(kNoConnection));
}

// The logged request shows the progress token it was sent with, so its progress can be matched.
void withToken(EventRecord &record, const std::shared_ptr<mcp::RequestHandle> &handle)
{
    if (!handle || !handle->id() || !record.request || !record.request->is_object())
        return;
    Json request = *record.request;
    Json &meta = request["_meta"];
    if (!meta.is_object())
        meta = Json::object();
    meta["progressToken"] = *handle->id();
    record.request = std::move(request);
}
// The connection's cache, listening to the log for what the server says has changed.
ResultCache &cacheOf(LiveConnection &connection)
{
    if (!connection.cacheWatchesLog) {
        connection.cacheWatchesLog = true;
        ResultCache *cache = &connection.cache;
        connection.log.subscribe([cache](const EventRecord &r) {
            if (r.direction == EventDirection::Incoming && r.method.startsWith(QLatin1String("notifications/")))
                cache->noteNotification(r.method, r.params ? *r.params : Json());
        });
    }
    return connection.cache;
}

// A task's polls and the call that started it share a key in the log, so they read as one group.
std::optional<QString> taskKeyOf(const Json &value)
{
    auto id = stringMember(value, "taskId");
    if (!id)
        if (const Json *task = member(value, "task"); task && task->is_object())
            id = stringMember(*task, "taskId");
    if (!id)
        return std::nullopt;
    return QStringLiteral("task:") + toQString(*id);
}

bool isTaskMethod(mcp::MethodId method)
{
    return method == mcp::MethodId::GetTask || method == mcp::MethodId::GetTaskResult || method == mcp::MethodId::CancelTask
        || method == mcp::MethodId::UpdateTask;
}

// A stateless server names itself on every result: the connection keeps the latest.
void followServerInfo(LiveConnection &connection)
{
    const auto &version = connection.client->getServerVersion();
    if (!version || !version->is_object())
        return;
    Json info = Json::object();
    for (const char *key : {"name", "version", "title"})
        if (version->contains(key))
            info[key] = (*version)[key];
    if (info != connection.serverInfo)
        connection.serverInfo = std::move(info);
}
} // namespace

QCoro::Task<Json> gatewayRequest(
    const ConnectionRegistry &registry, QString liveId, mcp::MethodId method, std::optional<Json> params, mcp::RequestOptions options)
{
    auto task = gatewayRequestShared(registry, std::move(liveId), method, std::move(params), std::move(options));
    SharedJson result = co_await task;
    co_return *result;
}

QCoro::Task<SharedJson> gatewayRequestShared(const ConnectionRegistry &registry, QString liveId, mcp::MethodId method,
    std::optional<Json> params, mcp::RequestOptions options, CacheUse cacheUse)
{
    const auto connection = registry.find(liveId);
    if (!connection)
        throw noConnection();
    const Json given = params && params->is_object() ? *params : Json::object();
    ResultCache &cache = cacheOf(*connection);
    if (cacheUse == CacheUse::Refresh)
        cache.forget(method);
    else if (const auto hit = cache.find(method, given)) {
        // Answered here: the log says so, and no request goes out.
        EventRecord note;
        note.direction = EventDirection::System;
        note.method = QStringLiteral("cache");
        const auto &name = mcp::mcpMethod(method).name;
        note.message = QStringLiteral("%1 answered from the cache (%2 s old, fresh for %3 s)")
                           .arg(QString::fromUtf8(name.data(), qsizetype(name.size())))
                           .arg(hit->ageMs / 1000)
                           .arg(hit->hints.ttlMs / 1000);
        connection->log.append(std::move(note));
        co_return hit->result;
    }
    std::weak_ptr<LiveConnection> weak = connection;
    auto session = connection->client;
    const mcp::McpMethod &known = mcp::mcpMethod(method);

    std::shared_ptr<mcp::RequestHandle> handle;
    EventRecord record;
    record.direction = EventDirection::Outgoing;
    record.method = QString::fromUtf8(known.name.data(), qsizetype(known.name.size()));
    record.request = given;
    if (!options.origin.empty())
        record.origin = toQString(options.origin);
    QString failure;
    QElapsedTimer clock;
    clock.start();
    static quint64 calls = 0;
    const QString callKey = QStringLiteral("call-%1").arg(++calls);
    options.callKey = toStd(callKey);
    // The call's own record goes with its rounds of input, when there were any.
    if (isTaskMethod(method))
        record.call = taskKeyOf(given);
    auto withRounds = [callKey](LiveConnection &c, EventRecord &r) {
        if (!c.roundCalls.remove(callKey))
            return;
        r.call = callKey;
        int last = 0;
        for (const EventRecord &kept : c.log.records())
            if (kept.call == callKey && kept.round && kept.method == r.method)
                last = std::max(last, *kept.round);
        r.round = last + 1;
    };
    try {
        if (known.reportsProgress) {
            if (!options.onprogress)
                options.onprogress = [](const Json &) {};
            if (!options.handle)
                options.handle = std::make_shared<mcp::RequestHandle>();
            handle = options.handle;
        }
        connection->log.requestSent();
        auto task = session->send(known, mcp::methodParams(known, given), std::move(options));
        SharedJson result = co_await task;
        if (auto c = weak.lock()) {
            c->cache.store(method, given, result);
            followServerInfo(*c);
            // A call the server turned into a task: the connection's tasks follow it from here.
            if (method == mcp::MethodId::CallTool && c->tasks && result && mcp::isTaskHandle(*result))
                c->tasks->adopt(
                    *result, toQString(stringMember(given, "name").value_or(std::string())), given.value("arguments", Json::object()));
            withToken(record, handle);
            withRounds(*c, record);
            if ((method == mcp::MethodId::CallTool || method == mcp::MethodId::CallToolAsTask) && !record.call && result
                && (mcp::isTaskHandle(*result) || method == mcp::MethodId::CallToolAsTask))
                record.call = taskKeyOf(*result);
            record.response = result;
            record.durationMs = clock.elapsed();
            c->log.append(std::move(record));
        }
        co_return result;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        if (failure.isEmpty())
            failure = toQString(mcp::errorTextForm(e));
        record.error = errorToJson(e);
    }
    if (auto c = weak.lock()) {
        withToken(record, handle);
        withRounds(*c, record);
        record.durationMs = clock.elapsed();
        c->log.append(std::move(record));
    }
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
    // Compared first, so that store changes which leave the connection alone emit nothing.
    if (id != m_connectionId) {
        m_connectionId = id;
        emit connectionIdChanged();
    }
}

Connector *ActiveRequester::connector() const { return m_store->connector(); }

std::shared_ptr<LiveConnection> ActiveRequester::findConnection(const QString &liveId) const
{
    const Connector *c = connector();
    return c ? c->find(liveId) : nullptr;
}

std::optional<ResultCache::Served> ActiveRequester::lastServed(mcp::MethodId method) const
{
    const auto live = m_connectionId ? findConnection(*m_connectionId) : nullptr;
    return live ? live->cache.lastServed(method) : std::nullopt;
}

void ActiveRequester::forgetCached(mcp::MethodId method) const
{
    if (const auto live = m_connectionId ? findConnection(*m_connectionId) : nullptr)
        live->cache.forget(method);
}

QCoro::Task<Json> ActiveRequester::request(mcp::MethodId method, std::optional<Json> params, mcp::RequestOptions options, CacheUse cacheUse)
{
    auto task = requestShared(method, std::move(params), std::move(options), cacheUse);
    SharedJson result = co_await task;
    co_return *result;
}

QCoro::Task<SharedJson> ActiveRequester::requestShared(
    mcp::MethodId method, std::optional<Json> params, mcp::RequestOptions options, CacheUse cacheUse)
{
    if (!m_connectionId)
        throw McpRequestError(QStringLiteral("Not connected to a server."));
    QPointer<ConnectionStore> store(m_store);
    const Connector *c = connector();
    try {
        // A store without a connector has no live connections: the same as one that has gone.
        if (!c)
            throw noConnection();
        auto task = gatewayRequestShared(c->registry(), *m_connectionId, method, params, std::move(options), cacheUse);
        co_return co_await task;
    } catch (const McpRequestError &e) {
        if (e.code() == QLatin1String(kNoConnection) && store)
            store->markDisconnected(QStringLiteral("The server connection was lost. Reconnect to continue."));
        throw;
    }
}

QCoro::Task<std::optional<Json>> requestPages(
    QPointer<ActiveRequester> requester, mcp::MethodId method, mcp::PageLimits limits, mcp::PagingWanted wanted, CacheUse cacheUse)
{
    const mcp::McpMethod &listMethod = mcp::mcpMethod(method);
    // A forced run asks the server for its first page; the later pages are then fresh too.
    auto use = std::make_shared<CacheUse>(cacheUse);
    mcp::PageFetcher fetch = [requester, method, use](std::optional<Json> params) {
        if (!requester)
            throw McpRequestError(QStringLiteral("Not connected to a server."));
        const CacheUse now = std::exchange(*use, CacheUse::Allow);
        return requester->request(method, std::move(params), {}, now);
    };
    return mcp::collectPages(listMethod, std::move(fetch), limits, std::move(wanted));
}

} // namespace corvanta
