#pragma once

#include "core/Error.h"
#include "core/Json.h"
#include "core/ValidationReport.h"
#include "mcp/McpError.h"
#include "mcp/MessageTransport.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace corvanta::mcp {

// How long a request may wait for its answer.
struct RequestTimeouts
{
    std::chrono::milliseconds request{60000};
    // A progress notification for the request starts its wait again.
    bool resetOnProgress = true;
    // Bounds the whole wait, progress or not: a server that keeps reporting progress must not
    // keep a request running unseen for ever.
    std::optional<std::chrono::milliseconds> maxTotal{kDefaultMaxTotal};

    static constexpr std::chrono::milliseconds kDefaultMaxTotal{10 * 60 * 1000};
};

class RpcSession;

// The caller's side of one running request: its id once sent, and a way to give up on it.
class RequestHandle
{
public:
    std::optional<std::int64_t> id() const { return m_id; }
    bool isCancelled() const { return m_cancelled; }
    // Ends the request at once (it fails with "Cancelled", a late answer is dropped) and tells the
    // server with notifications/cancelled; completes when that notification has been handed over.
    QCoro::Task<void> cancel(std::string reason);

private:
    friend class RpcSession;
    std::optional<std::int64_t> m_id;
    bool m_cancelled = false;
    QPointer<RpcSession> m_session; // set while the request is pending
};

struct RequestOptions
{
    // When set, the request carries `_meta.progressToken` and the server's progress arrives here.
    std::function<void(const Json &progress)> onprogress;
    std::shared_ptr<RequestHandle> handle;
    // The session's timeouts unless given.
    std::optional<RequestTimeouts> timeouts;
    // Extra HTTP headers for the message (see SendOptions).
    host::HeaderList headers;
    // Names the call in what is reported of its rounds of input (see McpClientSession).
    std::string callKey;
    // Who asked, when not the user: "app" for a request an app view made.
    std::string origin;
};

// The JSON-RPC side of one connection: numbers requests, pairs responses, times requests out,
// answers server requests and dispatches notifications. Attached to one transport, once.
class RpcSession : public QObject
{
    Q_OBJECT
public:
    using RequestHandler = std::function<QCoro::Task<Json>(Json request)>;
    using NotificationHandler = std::function<void(const Json &notification)>;

    static constexpr std::chrono::milliseconds kDefaultTimeout{60000};

    explicit RpcSession(QObject *parent = nullptr);
    ~RpcSession() override;

    // Attaches the transport (keeping callbacks already set there, called first) and starts it.
    QCoro::Task<void> connect(std::shared_ptr<MessageTransport> transport);

    // Sends a request; yields the result shaped by `resultRecord`, or fails.
    QCoro::Task<Json> request(std::string method, std::optional<Json> params, check::RulePtr resultRecord, RequestOptions options = {});
    QCoro::Task<void> notification(std::string method, std::optional<Json> params = std::nullopt);

    // Replaces any earlier handler. `paramsRecord` checks the request's params before the
    // handler sees it; none means only the message kind is checked.
    void setRequestHandler(const std::string &method, RequestHandler handler, check::RulePtr paramsRecord = nullptr);
    void setNotificationHandler(const std::string &method, NotificationHandler handler, check::RulePtr paramsRecord = nullptr);
    NotificationHandler fallbackNotificationHandler;

    // Runs the handler registered for the request's method on a request that came inside a
    // result rather than over the wire; fails with "Method not found" when none is registered.
    QCoro::Task<Json> handleLocally(Json request);

    // Closes the transport; the rest follows from its onclose.
    QCoro::Task<void> close();

    bool isConnected() const { return m_transport != nullptr; }
    MessageTransport *transport() const { return m_transport.get(); }

    // How long a request waits for its response.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_timeouts.request = timeout; }
    void setTimeouts(const RequestTimeouts &timeouts) { m_timeouts = timeouts; }
    const RequestTimeouts &timeouts() const { return m_timeouts; }

    // The notifications the session handles or sends by itself (progress, cancellations), so the
    // owner can log them like other traffic.
    std::function<void(bool outgoing, const Json &notification)> onownnotification;

    std::function<void(const Error &error)> onerror;
    std::function<void()> onclose;
    // The server withdrew one of its own requests still being handled (its answer will not be
    // sent); given the request's id, so that whatever waits on the user can go.
    std::function<void(const Json &requestId)> onservercancel;

protected:
    void reportError(const std::string &message);

private:
    friend class RequestHandle;

private:
    struct Completion;
    struct Awaiter;
    struct Pending
    {
        std::shared_ptr<Completion> completion;
        check::RulePtr record;
        std::chrono::steady_clock::time_point deadline;
        std::chrono::steady_clock::time_point start;
        RequestTimeouts timeouts;
        std::function<void(const Json &progress)> onprogress;
        std::shared_ptr<RequestHandle> handle;
        // Raised when the request is given up, so the transport stops working on it.
        host::AbortSignalPtr abort;
    };
    struct Handler
    {
        RequestHandler run;
        check::RulePtr record;
    };
    struct Listener
    {
        NotificationHandler run;
        check::RulePtr record;
    };

    void onMessage(Json &message);
    void onTransportClosed();
    void handleResponse(Json &message, bool isError);
    void handleRequest(Json &message);
    void handleNotification(Json &message);
    QCoro::Task<void> answerRequest(Json request, Handler handler, std::shared_ptr<bool> cancelled);
    QCoro::Task<void> sendDetached(Json message, std::string failurePrefix);

    void settle(const std::shared_ptr<Completion> &completion, std::optional<Json> value, std::exception_ptr error);
    void defer(std::function<void()> job);
    void flush();
    void armTimer();
    void expireRequests();
    void handleProgress(Json &notification);
    QCoro::Task<void> cancelRequest(std::int64_t id, std::string reason);
    void sendCancellation(std::int64_t id, const std::string &reason);
    // The notification telling the server a request is given up, logged and remembered.
    Json cancellation(std::int64_t id, const std::string &reason);
    static constexpr std::size_t kAbandonedKept = 64;
    void forget(Pending &pending);
    // A request that ends without its answer: the transport lets go of it too.
    static void abandon(Pending &pending);
    // Fails the pending request `id` at once with `failure` (an answer that could not be read).
    void failPending(const Json &id, std::exception_ptr failure);

    std::shared_ptr<MessageTransport> m_transport;
    std::shared_ptr<MessageTransport> m_closedTransport; // kept alive until the session goes
    bool m_everConnected = false;
    std::int64_t m_nextId = 0;
    std::map<std::int64_t, Pending> m_pending;
    std::unordered_map<std::string, Handler> m_requestHandlers;
    std::unordered_map<std::string, Listener> m_notificationHandlers;
    std::unordered_map<std::string, std::shared_ptr<bool>> m_inFlight; // server request id → cancelled
    std::vector<std::function<void()>> m_queue;
    std::vector<std::function<void()>> m_spare; // emptied room for the next queue
    // Requests given up on (cancelled, timed out) that asked for progress: a server may still send
    // some before it stops, which is no fault. The most recent ones only.
    std::deque<std::int64_t> m_abandoned;
    RequestTimeouts m_timeouts;
    QTimer m_timer; // the earliest request deadline
    std::chrono::steady_clock::time_point m_timerDeadline;
    bool m_flushOnPass = false; // the dispatcher's passes run deferred work
    QTimer m_flushTimer; // zero-interval, where no dispatcher runs deferred work
};

} // namespace corvanta::mcp
