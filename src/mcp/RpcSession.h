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
    QCoro::Task<Json> request(std::string method, std::optional<Json> params, check::RulePtr resultRecord);
    QCoro::Task<void> notification(std::string method, std::optional<Json> params = std::nullopt);

    // Replaces any earlier handler. `paramsRecord` checks the request's params before the
    // handler sees it; none means only the message kind is checked.
    void setRequestHandler(const std::string &method, RequestHandler handler, check::RulePtr paramsRecord = nullptr);
    void setNotificationHandler(const std::string &method, NotificationHandler handler, check::RulePtr paramsRecord = nullptr);
    NotificationHandler fallbackNotificationHandler;

    // Closes the transport; the rest follows from its onclose.
    QCoro::Task<void> close();

    bool isConnected() const { return m_transport != nullptr; }
    MessageTransport *transport() const { return m_transport.get(); }

    // How long a request waits for its response. Changed only by tests.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    std::function<void(const Error &error)> onerror;
    std::function<void()> onclose;

protected:
    void reportError(const std::string &message);

private:
    struct Completion;
    struct Awaiter;
    struct Pending
    {
        std::shared_ptr<Completion> completion;
        check::RulePtr record;
        std::chrono::steady_clock::time_point deadline;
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

    std::shared_ptr<MessageTransport> m_transport;
    std::shared_ptr<MessageTransport> m_closedTransport; // kept alive until the session goes
    bool m_everConnected = false;
    std::int64_t m_nextId = 0;
    std::map<std::int64_t, Pending> m_pending;
    std::unordered_map<std::string, Handler> m_requestHandlers;
    std::unordered_map<std::string, Listener> m_notificationHandlers;
    std::unordered_map<std::string, std::shared_ptr<bool>> m_inFlight; // server request id → cancelled
    std::deque<std::function<void()>> m_queue;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    QTimer m_timer;      // the earliest request deadline
    QTimer m_flushTimer; // zero-interval: runs deferred work on the next turn without a wake-up write
};

} // namespace corvanta::mcp
