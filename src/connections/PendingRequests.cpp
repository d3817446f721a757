#include "connections/PendingRequests.h"

#include "mcp/McpError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <coroutine>

namespace corvanta {

QString PendingRequest::elicitationMode() const
{
    return stringMember(params, "mode") == "url" ? QStringLiteral("url") : QStringLiteral("form");
}

QString PendingRequest::taskId() const
{
    const Json *meta = member(params, "_meta");
    const Json *related = meta ? member(*meta, kRelatedTaskKey) : nullptr;
    const auto id = related ? stringMember(*related, "taskId") : std::nullopt;
    return id ? toQString(*id) : QString();
}

// The suspended handler of one request and what it is to be resumed with.
struct PendingRequests::Waiter
{
    // Empty until the coroutine really suspends; settle() queues a resume only when it is set.
    std::coroutine_handle<> handle;
    std::optional<Json> result;
    std::exception_ptr error;
    bool done = false;

    struct Awaiter
    {
        std::shared_ptr<Waiter> waiter;
        // Already true when a listener of added() settled the request on the spot: the coroutine
        // then goes on without suspending.
        bool await_ready() const noexcept { return waiter->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
        Json await_resume()
        {
            if (waiter->error)
                std::rethrow_exception(waiter->error);
            return std::move(*waiter->result);
        }
    };
};

const PendingRequest *PendingRequests::find(qint64 id) const
{
    // The pointer leads into m_items, so adding or removing a request may leave it dangling; keep
    // the id, not the pointer.
    for (const PendingRequest &item : m_items)
        if (item.id == id)
            return &item;
    return nullptr;
}

QString PendingRequests::withdrawnText() { return QStringLiteral("The server withdrew this request."); }
QString PendingRequests::timedOutText() { return QStringLiteral("Timed out: the server no longer waits for this answer."); }

QCoro::Task<Json> PendingRequests::wait(
    QString connectionId, QString serverName, QString method, Json params, Json requestId, std::optional<qint64> timeoutMs)
{
    PendingRequest item;
    item.id = ++m_nextId;
    item.connectionId = std::move(connectionId);
    item.serverName = std::move(serverName);
    item.method = std::move(method);
    item.params = std::move(params);
    item.requestId = std::move(requestId);
    item.receivedAt = QDateTime::currentMSecsSinceEpoch();
    if (timeoutMs && *timeoutMs > 0)
        item.deadline = item.receivedAt + *timeoutMs;
    const qint64 id = item.id;
    if (item.deadline) {
        QTimer::singleShot(std::chrono::milliseconds(*item.deadline - item.receivedAt), this, [this, id] { expire(id); });
    }
    auto waiter = std::make_shared<Waiter>();
    m_items.push_back(std::move(item));
    m_waiters.emplace_back(id, waiter);
    emit added(id);
    // Named: g++ 12 destroys a temporary inside co_await twice.
    Waiter::Awaiter awaiter{std::move(waiter)};
    co_return co_await awaiter;
}

bool PendingRequests::answer(qint64 id, Json result) { return settle(id, std::move(result), nullptr); }

bool PendingRequests::reject(qint64 id, std::int64_t code, const QString &message)
{
    return settle(id, std::nullopt, std::make_exception_ptr(mcp::HandlerError(Json(code), message.toStdString())));
}

bool PendingRequests::withdraw(const QString &connectionId, const Json &requestId)
{
    const auto it = std::find_if(m_items.begin(), m_items.end(), [&](const PendingRequest &item) {
        return item.connectionId == connectionId && !requestId.is_null() && item.requestId == requestId;
    });
    if (it == m_items.end())
        return false;
    const qint64 id = it->id;
    emit ended(id, withdrawnText());
    return settle(id, std::nullopt, std::make_exception_ptr(mcp::RequestCancelled()));
}

bool PendingRequests::expire(qint64 id)
{
    if (!find(id))
        return false;
    emit ended(id, timedOutText());
    return settle(id, std::nullopt,
        std::make_exception_ptr(mcp::HandlerError(Json(mcp::ErrorCode::RequestTimeout), "Timed out waiting for the user's answer")));
}

int PendingRequests::dropConnection(const QString &connectionId)
{
    // Out of the list first, so that nobody told of one removal sees the others still waiting.
    std::vector<qint64> ids;
    std::erase_if(m_items, [&](const PendingRequest &item) {
        if (item.connectionId != connectionId)
            return false;
        ids.push_back(item.id);
        return true;
    });
    // The Waiters are still registered under these ids, so settle() finds them although their
    // items are already gone.
    for (qint64 id : ids)
        settle(id, std::nullopt, std::make_exception_ptr(mcp::HandlerError(Json(mcp::ErrorCode::ConnectionClosed), "Connection closed")));
    return int(ids.size());
}

bool PendingRequests::settle(qint64 id, std::optional<Json> result, std::exception_ptr error)
{
    auto it = std::find_if(m_waiters.begin(), m_waiters.end(), [id](const auto &w) { return w.first == id; });
    if (it == m_waiters.end())
        return false;
    // This copy keeps the Waiter alive past the erase; the queued call below then holds its own.
    std::shared_ptr<Waiter> waiter = it->second;
    m_waiters.erase(it);
    std::erase_if(m_items, [id](const PendingRequest &item) { return item.id == id; });
    waiter->result = std::move(result);
    waiter->error = std::move(error);
    waiter->done = true;
    // The handler goes on from the event loop, not inside whoever answered.
    if (waiter->handle) {
        QMetaObject::invokeMethod(
            this, [waiter] { waiter->handle.resume(); }, Qt::QueuedConnection);
    }
    emit removed(id);
    return true;
}

} // namespace corvanta
