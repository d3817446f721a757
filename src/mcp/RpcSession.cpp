#include "mcp/RpcSession.h"

#include "mcp/JsonRpc.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace corvanta::mcp {

namespace {

using Clock = std::chrono::steady_clock;

// Reports quote received messages; a hostile peer must not fill the log with megabytes.
constexpr std::size_t kMaxQuotedBytes = 4096;

std::string quote(const Json &value)
{
    std::string text = dumpJson(value);
    if (text.size() <= kMaxQuotedBytes)
        return text;
    // The cut moves back over continuation bytes (10xxxxxx) so that no character is split. If byte
    // 4096 is the third byte of a character that begins at 4094, the text ends before 4094.
    std::size_t cut = kMaxQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    const std::size_t total = text.size();
    text.resize(cut);
    text += "… (" + std::to_string(total) + " bytes)";
    return text;
}

// The pending request a response id names: integers, and strings that read as one.
std::optional<std::int64_t> numericId(const Json *id)
{
    if (!id)
        return std::nullopt;
    // An unsigned id above INT64_MAX is refused before the conversion, which would otherwise turn
    // it into a negative number.
    if (id->is_number_integer())
        return id->is_number_unsigned() && id->get<std::uint64_t>() > std::uint64_t(INT64_MAX)
            ? std::nullopt
            : std::optional<std::int64_t>(id->get<std::int64_t>());
    double value = 0;
    if (id->is_number_float()) {
        value = id->get<double>();
    } else if (id->is_string()) {
        const std::string &s = id->get_ref<const std::string &>();
        if (s.empty())
            return std::nullopt;
        char *end = nullptr;
        // The number must span the whole string: "7" and "7e0" both name request 7, while "7a"
        // stops early and names none.
        value = std::strtod(s.c_str(), &end);
        if (end != s.c_str() + s.size())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Infinities, NaN and fractions are no ids. The bound lies below 2^53, where a double still
    // holds each integer exactly, so the cast cannot hit a neighbouring id or overflow.
    if (!std::isfinite(value) || std::floor(value) != value || std::fabs(value) > 9.0e15)
        return std::nullopt;
    return std::int64_t(value);
}

// A handler failure's code, when it is an exactly representable integer.
std::optional<std::int64_t> answerCode(const Json &code)
{
    // This is 2^53 - 1. Unsigned values are compared before they are converted to a signed type,
    // so a huge one cannot slip through as a negative code. Codes such as 1.5 give nullopt, and
    // answerRequest then falls back to InternalError.
    constexpr double kMaxSafe = 9007199254740991.0;
    if (code.is_number_integer()) {
        if (code.is_number_unsigned())
            return code.get<std::uint64_t>() <= std::uint64_t(kMaxSafe) ? std::optional<std::int64_t>(code.get<std::int64_t>())
                                                                        : std::nullopt;
        const std::int64_t v = code.get<std::int64_t>();
        return std::fabs(double(v)) <= kMaxSafe ? std::optional<std::int64_t>(v) : std::nullopt;
    }
    if (code.is_number_float()) {
        const double d = code.get<double>();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= kMaxSafe)
            return std::int64_t(d);
    }
    return std::nullopt;
}

check::RulePtr cancelledParams()
{
    using namespace check;
    static const RulePtr r = record({opt("requestId", stringOrInteger()), opt("reason", string())}, Others::Retained);
    return r;
}

check::RulePtr progressParams()
{
    using namespace check;
    // Built on the first call and shared from then on, so a progress message costs no new rule.
    static const RulePtr r =
        record({req("progressToken", stringOrInteger()), req("progress", number()), opt("total", number()), opt("message", string())},
            Others::Retained);
    return r;
}

// Checks a message's params member (absent params are checked as an empty object).
void enforceParams(const check::RulePtr &record, Json &message)
{
    if (!record)
        return;
    auto it = message.find("params");
    if (it != message.end()) {
        check::enforce(*record, *it);
        return;
    }
    Json empty = Json::object();
    check::enforce(*record, empty);
}

} // namespace

// The meeting point of a suspended request() and whoever settles it. It is shared because the
// Pending entry, and even the session, may be gone before the coroutine reads the outcome. Either
// value or error is set before done; waiter stays empty until the coroutine really suspends.
struct RpcSession::Completion
{
    std::optional<Json> value;
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> waiter;
};

// Does not suspend when the outcome came in while the message was still being sent. await_resume
// moves the value out, so a completion can be awaited once only.
struct RpcSession::Awaiter
{
    std::shared_ptr<Completion> completion;
    bool await_ready() const noexcept { return completion->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { completion->waiter = handle; }
    Json await_resume()
    {
        if (completion->error)
            std::rethrow_exception(completion->error);
        return std::move(*completion->value);
    }
};

RpcSession::RpcSession(QObject *parent) : QObject(parent)
{
    // One timer serves all pending requests: armTimer() sets it for the earliest deadline, and
    // expireRequests() sets it again for those that remain.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, &RpcSession::expireRequests);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    QObject::connect(&m_flushTimer, &QTimer::timeout, this, &RpcSession::flush);
    // Deferred work runs when the loop starts its next pass: every pass of the dispatcher begins
    // with aboutToBlock (when it may wait) or awake (when it may not), and the waiting pass ends
    // with awake. That costs no timer per message. The timer serves only a thread that has no
    // dispatcher yet.
    if (auto *dispatcher = QAbstractEventDispatcher::instance(thread())) {
        m_flushOnPass = true;
        const auto flushQueued = [this] {
            if (!m_queue.empty())
                flush();
        };
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, flushQueued);
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, this, flushQueued);
    }
    // Both built-in handlers sit in the ordinary maps, so registering the same method again
    // replaces them.
    setRequestHandler("ping", [](Json) -> QCoro::Task<Json> { co_return Json::object(); });
    setNotificationHandler(
        "notifications/cancelled",
        [this](const Json &notification) {
            const Json *params = member(notification, "params");
            const Json *requestId = params ? member(*params, "requestId") : nullptr;
            if (!requestId)
                return;
            // The key is the id's JSON text, which keeps the number 1 and the string "1" apart.
            // The flag is shared with answerRequest(), which then withholds the answer; the
            // handler itself is not interrupted. A repeated cancellation finds the flag already
            // true and is not reported again.
            if (auto it = m_inFlight.find(dumpJson(*requestId)); it != m_inFlight.end() && !*it->second) {
                *it->second = true;
                if (onservercancel)
                    onservercancel(*requestId);
            }
        },
        cancelledParams());
}

RpcSession::~RpcSession()
{
    // Whoever still awaits a request is told the connection is gone, from the event loop.
    // (The callbacks left on the transport find this session gone and only chain on.)
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    for (auto &[id, pending] : m_pending) {
        pending.completion->error = std::make_exception_ptr(McpError(ErrorCode::ConnectionClosed, "Connection closed"));
        pending.completion->done = true;
        abandon(pending);
        if (auto waiter = std::exchange(pending.completion->waiter, {}))
            QMetaObject::invokeMethod(
                app, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    for (auto &job : m_queue)
        QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
}

QCoro::Task<void> RpcSession::connect(std::shared_ptr<MessageTransport> transport)
{
    if (m_everConnected)
        throw Error(std::string("A session is connected only once"));
    m_everConnected = true;
    m_transport = transport;

    QPointer<RpcSession> self(this);
    auto previousMessage = std::move(transport->onmessage);
    transport->onmessage = [self, previousMessage](Json &message) {
        if (previousMessage)
            previousMessage(message);
        if (self)
            self->onMessage(message);
    };
    auto previousError = std::move(transport->onerror);
    transport->onerror = [self, previousError](const Error &error) {
        if (previousError)
            previousError(error);
        if (self && self->onerror)
            self->onerror(error);
        if (const auto *unreadable = dynamic_cast<const UnreadableResponseError *>(&error); unreadable && self)
            self->failPending(unreadable->id(), std::make_exception_ptr(Error(unreadable->message())));
    };
    auto previousClose = std::move(transport->onclose);
    transport->onclose = [self, previousClose] {
        if (previousClose)
            previousClose();
        if (self)
            self->onTransportClosed();
    };
    std::exception_ptr failure;
    try {
        co_await transport->start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Never started: nothing can be sent through it.
        if (self && self->m_transport == transport) {
            self->m_closedTransport = std::move(self->m_transport);
            self->m_transport = nullptr;
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> RequestHandle::cancel(std::string reason)
{
    if (m_cancelled)
        co_return;
    // Set even when no request has been sent yet: request() then throws RequestCancelled instead
    // of sending. Once the request is settled, forget() has cleared m_session and cancelling only
    // sets this flag.
    m_cancelled = true;
    QPointer<RpcSession> session = m_session;
    if (session && m_id) {
        auto task = session->cancelRequest(*m_id, std::move(reason));
        co_await task;
    }
}

QCoro::Task<Json> RpcSession::request(std::string method, std::optional<Json> params, check::RulePtr resultRecord, RequestOptions options)
{
    if (!m_transport)
        throw Error(std::string("Not connected"));
    if (options.handle && options.handle->isCancelled())
        throw RequestCancelled();
    const std::int64_t id = m_nextId++;
    Json message(Json::value_t::object);
    message.get_ref<Json::object_t &>().reserve(4); // method, params, jsonrpc, id
    message["method"] = std::move(method);
    if (params)
        message["params"] = std::move(*params);
    if (options.onprogress) {
        Json &p = message["params"];
        if (!p.is_object())
            p = Json::object();
        Json &meta = p["_meta"];
        if (!meta.is_object())
            meta = Json::object();
        meta["progressToken"] = id;
    }
    message["jsonrpc"] = "2.0";
    message["id"] = id;

    auto completion = std::make_shared<Completion>();
    const auto now = Clock::now();
    auto abort = std::make_shared<host::AbortSignal>();
    Pending entry{completion, std::move(resultRecord), now, now, options.timeouts.value_or(m_timeouts), std::move(options.onprogress),
        options.handle, abort};
    entry.deadline = now + entry.timeouts.request;
    if (entry.timeouts.maxTotal)
        entry.deadline = std::min(entry.deadline, now + *entry.timeouts.maxTotal);
    if (entry.handle) {
        entry.handle->m_id = id;
        entry.handle->m_session = this;
    }
    m_pending.emplace(id, std::move(entry));
    armTimer();

    std::shared_ptr<MessageTransport> transport = m_transport;
    QPointer<RpcSession> self(this);
    std::exception_ptr sendFailure;
    try {
        SendOptions sendOptions;
        sendOptions.signal = abort;
        sendOptions.headers = std::move(options.headers);
        auto sending = transport->send(std::move(message), std::move(sendOptions));
        co_await sending;
    } catch (...) {
        sendFailure = std::current_exception();
    }
    // A connection that closed while the message was being written has settled the request
    // already: that outcome says more than the write's own failure.
    if (sendFailure && !completion->done) {
        if (self) {
            if (auto it = self->m_pending.find(id); it != self->m_pending.end()) {
                forget(it->second);
                self->m_pending.erase(it);
            }
        }
        std::rethrow_exception(sendFailure);
    }
    // A named awaiter: g++ 12 mishandles temporaries that live across a suspension.
    Awaiter awaiter{std::move(completion)};
    Json result = co_await awaiter;
    co_return result;
}

// Carries no id, so there is nothing to register or wait for; a failed send is thrown to the
// caller.
QCoro::Task<void> RpcSession::notification(std::string method, std::optional<Json> params)
{
    if (!m_transport)
        throw Error(std::string("Not connected"));
    Json message{{"method", std::move(method)}};
    if (params)
        message["params"] = std::move(*params);
    message["jsonrpc"] = "2.0";
    std::shared_ptr<MessageTransport> transport = m_transport;
    co_await transport->send(std::move(message));
}

QCoro::Task<Json> RpcSession::handleLocally(Json request)
{
    const std::string method = request.value("method", std::string());
    auto handler = m_requestHandlers.find(method);
    if (handler == m_requestHandlers.end())
        throw McpError(ErrorCode::MethodNotFound, "This client does not offer " + method);
    Handler run = handler->second;
    enforceParams(run.record, request);
    auto task = run.run(std::move(request));
    co_return co_await task;
}

void RpcSession::setRequestHandler(const std::string &method, RequestHandler handler, check::RulePtr paramsRecord)
{
    // A later registration for the same method wins. Requests already queued keep the handler they
    // were queued with, as handleRequest() copies it.
    m_requestHandlers[method] = Handler{std::move(handler), std::move(paramsRecord)};
}

void RpcSession::setNotificationHandler(const std::string &method, NotificationHandler handler, check::RulePtr paramsRecord)
{
    m_notificationHandlers[method] = Listener{std::move(handler), std::move(paramsRecord)};
}

// Settles nothing itself: pending requests fail when the transport reports its closure and
// onTransportClosed() runs.
QCoro::Task<void> RpcSession::close()
{
    std::shared_ptr<MessageTransport> transport = m_transport;
    if (transport)
        co_await transport->close();
}

void RpcSession::reportError(const std::string &message)
{
    if (onerror)
        onerror(Error(message));
}

// Sorts an incoming message by kind. The handlers may move from it, so it must not be read after
// they return. Messages that arrive after closure are dropped.
void RpcSession::onMessage(Json &message)
{
    if (!m_transport)
        return;
    if (!message.is_object()) {
        reportError("Unknown message type: " + quote(message));
        return;
    }
    // Transports hand over only messages that passed validateMessage.
    switch (kindOfValid(message)) {
    case MessageKind::Result:
        return handleResponse(message, false);
    case MessageKind::Error:
        return handleResponse(message, true);
    case MessageKind::Request:
        return handleRequest(message);
    case MessageKind::Notification:
        return handleNotification(message);
    }
}

void RpcSession::handleResponse(Json &message, bool isError)
{
    const std::optional<std::int64_t> id = numericId(member(message, "id"));
    auto it = id ? m_pending.find(*id) : m_pending.end();
    if (it == m_pending.end()) {
        reportError("Received a response for an unknown message ID: " + quote(message));
        return;
    }
    // The entry is removed before it is settled, so a second response with the same id is reported
    // as unknown instead of settling twice.
    Pending pending = std::move(it->second);
    m_pending.erase(it);
    forget(pending);
    if (isError) {
        settle(pending.completion, std::nullopt, McpError::fromErrorObject(message["error"]));
        return;
    }
    Json result = std::move(message["result"]);
    // A result that fails its check makes the request fail with the check's exception; the caller
    // does not get the value.
    try {
        if (pending.record)
            check::enforce(*pending.record, result);
        settle(pending.completion, std::move(result), nullptr);
    } catch (...) {
        settle(pending.completion, std::nullopt, std::current_exception());
    }
}

void RpcSession::handleRequest(Json &message)
{
    const std::string method = message["method"].get<std::string>();
    auto handler = m_requestHandlers.find(method);
    if (handler == m_requestHandlers.end()) {
        Json answer{
            {"jsonrpc", "2.0"}, {"id", message["id"]}, {"error", {{"code", ErrorCode::MethodNotFound}, {"message", "Method not found"}}}};
        // The task is not awaited: QCoro tasks start at once, and sendDetached() reports a failure
        // through onerror.
        sendDetached(std::move(answer), "Failed to send an error response: ");
        return;
    }
    // Registered on arrival, before the handler runs, so that a closing connection marks queued
    // requests too. A second request with the same id takes over the map entry, while the first
    // keeps its own flag.
    auto cancelled = std::make_shared<bool>(false);
    m_inFlight[dumpJson(message["id"])] = cancelled;
    QPointer<RpcSession> self(this);
    defer([self, request = std::move(message), run = handler->second, cancelled]() mutable {
        if (self)
            self->answerRequest(std::move(request), std::move(run), cancelled);
    });
}

// Runs the handler and sends either its result or an error made from its exception. A failed
// params check takes the same path, so the peer gets an error answer for it.
QCoro::Task<void> RpcSession::answerRequest(Json request, Handler handler, std::shared_ptr<bool> cancelled)
{
    QPointer<RpcSession> self(this);
    // Copied because the request is moved into the handler, while the answer still needs the id.
    const Json id = request["id"];
    const std::string method = request["method"].get<std::string>();
    Json answer;
    try {
        const Json *params = member(request, "params");
        if (params && member(*params, "task") && member(*params, "task")->is_object())
            throw HandlerError(ErrorCode::InternalError, "Client does not support task creation (required for " + method + ")");
        enforceParams(handler.record, request);
        Json result = co_await handler.run(std::move(request));
        answer = Json{{"result", std::move(result)}, {"jsonrpc", "2.0"}, {"id", id}};
    } catch (const std::exception &e) {
        Json error = Json::object();
        std::optional<Json> data;
        std::optional<std::int64_t> code;
        // An McpError passes its code on as it is, a HandlerError only if answerCode() accepts it.
        // Other exceptions carry no code and are answered with InternalError.
        if (const auto *mcp = dynamic_cast<const McpError *>(&e)) {
            code = mcp->code();
            data = mcp->data();
        } else if (const auto *failure = dynamic_cast<const HandlerError *>(&e)) {
            code = answerCode(failure->code());
            data = failure->data();
        }
        const std::string text = e.what();
        error["code"] = code.value_or(ErrorCode::InternalError);
        error["message"] = text.empty() ? std::string("Internal error") : text;
        if (data)
            error["data"] = *data;
        answer = Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
    }
    // The handler may have been suspended for long, and the session may have ended in that time.
    if (!self)
        co_return;
    const std::string key = dumpJson(id);
    if (!*cancelled && m_transport) {
        std::shared_ptr<MessageTransport> transport = m_transport;
        try {
            co_await transport->send(std::move(answer));
        } catch (const std::exception &e) {
            if (self)
                self->reportError("Failed to send response: " + errorTextForm(e));
        }
    }
    if (!self)
        co_return;
    // The flag is compared as well as the key, so a newer request that reused the id keeps its
    // entry.
    if (auto it = m_inFlight.find(key); it != m_inFlight.end() && it->second == cancelled)
        m_inFlight.erase(it);
}

void RpcSession::handleNotification(Json &message)
{
    // A reference into the message, so it must not be used once the message has been moved into
    // the job below.
    const std::string &method = message["method"].get_ref<const std::string &>();
    // The first argument tells the direction: false for received here, true for sent in
    // cancellation().
    if (onownnotification && (method == "notifications/progress" || method == "notifications/cancelled"))
        onownnotification(false, message);
    if (method == "notifications/progress")
        return handleProgress(message);
    // A handler for the exact method goes before the fallback; with neither, the notification is
    // dropped without a report. The copy keeps the queued job independent of later registrations.
    Listener listener;
    if (auto it = m_notificationHandlers.find(method); it != m_notificationHandlers.end())
        listener = it->second;
    else if (fallbackNotificationHandler)
        listener.run = fallbackNotificationHandler;
    else
        return;
    QPointer<RpcSession> self(this);
    defer([self, notification = std::move(message), listener]() mutable {
        if (!self)
            return;
        try {
            enforceParams(listener.record, notification);
            listener.run(notification);
        } catch (const std::exception &e) {
            if (self)
                self->reportError("Uncaught error in notification handler: " + errorTextForm(e));
        }
    });
}

// For messages whose sender does not wait: a failed send goes to onerror with the given prefix,
// and without a transport nothing happens.
QCoro::Task<void> RpcSession::sendDetached(Json message, std::string failurePrefix)
{
    QPointer<RpcSession> self(this);
    std::shared_ptr<MessageTransport> transport = m_transport;
    if (!transport)
        co_return;
    try {
        co_await transport->send(std::move(message));
    } catch (const std::exception &e) {
        if (self)
            self->reportError(failurePrefix + errorTextForm(e));
    }
}

void RpcSession::onTransportClosed()
{
    if (!m_transport)
        return;
    std::map<std::int64_t, Pending> pending = std::exchange(m_pending, {});
    for (auto &[id, entry] : pending)
        forget(entry);
    m_timer.stop();
    for (auto &[key, flag] : m_inFlight)
        *flag = true;
    m_closedTransport = std::move(m_transport);
    m_transport = nullptr;
    QPointer<RpcSession> self(this);
    if (onclose)
        onclose();
    for (auto &[id, entry] : pending) {
        settle(entry.completion, std::nullopt, std::make_exception_ptr(McpError(ErrorCode::ConnectionClosed, "Connection closed")));
        abandon(entry);
    }
}

void RpcSession::settle(const std::shared_ptr<Completion> &completion, std::optional<Json> value, std::exception_ptr error)
{
    completion->value = std::move(value);
    completion->error = std::move(error);
    completion->done = true;
    // The awaiting side resumes after the current message, in arrival order with handlers.
    defer([completion] {
        // The waiter is empty if the coroutine has not suspended yet; it then sees done by itself
        // and needs no resumption. Taking the handle out ensures it is resumed once.
        if (auto waiter = std::exchange(completion->waiter, {}))
            waiter.resume();
    });
}

void RpcSession::defer(std::function<void()> job)
{
    m_queue.push_back(std::move(job));
    // With a dispatcher, its signals trigger flush(); otherwise one zero timer covers all jobs
    // queued until it fires.
    if (!m_flushOnPass && !m_flushTimer.isActive())
        m_flushTimer.start();
}

void RpcSession::flush()
{
    // Jobs queued while these run wait for the next turn of the event loop. Jobs run even when
    // one of them ends the session (they hold what they need), so they leave it first. The
    // list's room comes back for the next turn: a busy session allocates no list per turn.
    std::vector<std::function<void()>> jobs = std::exchange(m_queue, std::move(m_spare));
    QPointer<RpcSession> self(this);
    // Each job is moved into a temporary, so what it captured is released right after it runs and
    // not at the end of the batch.
    for (auto &job : jobs)
        std::function<void()>(std::move(job))();
    if (self) {
        jobs.clear();
        m_spare = std::move(jobs);
    }
}

void RpcSession::armTimer()
{
    if (m_pending.empty())
        return;
    // Requests usually share one timeout, so the newest one rarely comes due first.
    const auto newest = m_pending.rbegin()->second.deadline;
    // m_pending is ordered by id, so its last entry is the newest. With the timer set for second
    // 60, a request due at second 70 changes nothing, while one due at second 15 leads to the full
    // search below.
    if (m_timer.isActive() && newest >= m_timerDeadline)
        return;
    auto earliest = Clock::time_point::max();
    for (const auto &[id, pending] : m_pending)
        earliest = std::min(earliest, pending.deadline);
    if (m_timer.isActive() && earliest >= m_timerDeadline)
        return;
    m_timerDeadline = earliest;
    // Rounded up, so that 1.2 ms becomes 2 ms: a timer firing before the deadline would find
    // nothing to expire. A deadline already past gives 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now());
    m_timer.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
}

void RpcSession::expireRequests()
{
    const auto now = Clock::now();
    std::vector<std::pair<std::int64_t, Pending>> expired;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second.deadline <= now) {
            forget(it->second);
            expired.emplace_back(it->first, std::move(it->second));
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    armTimer();
    for (auto &[id, pending] : expired) {
        const auto &limits = pending.timeouts;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - pending.start);
        const bool overall = limits.maxTotal && elapsed >= *limits.maxTotal;
        const McpError timeout = overall
            ? McpError(ErrorCode::RequestTimeout, "Maximum total timeout exceeded",
                Json{{"maxTotalTimeout", limits.maxTotal->count()}, {"totalElapsed", elapsed.count()}})
            : McpError(ErrorCode::RequestTimeout, "Request timed out", Json{{"timeout", limits.request.count()}});
        sendCancellation(id, errorTextForm(timeout));
        settle(pending.completion, std::nullopt, std::make_exception_ptr(timeout));
        abandon(pending);
    }
}

void RpcSession::handleProgress(Json &notification)
{
    // The request is looked up on arrival, so an answer that follows at once does not leave its
    // last progress without a request; what is done about it runs deferred, in order with other
    // notifications.
    QPointer<RpcSession> self(this);
    std::string failure;
    std::function<void(const Json &)> onprogress;
    try {
        enforceParams(progressParams(), notification);
        const Json &params = notification["params"];
        const std::optional<std::int64_t> token = numericId(member(params, "progressToken"));
        auto it = token ? m_pending.find(*token) : m_pending.end();
        if (it != m_pending.end() && it->second.onprogress) {
            Pending &pending = it->second;
            if (pending.timeouts.resetOnProgress) {
                // Progress restarts the request's own time but cannot pass the total. With 60 s
                // and a total of 90 s, progress at second 50 moves the deadline to 90, not 110.
                // The timer is left as it is: when it fires early, expireRequests() finds nothing
                // due and arms it again.
                auto deadline = Clock::now() + pending.timeouts.request;
                if (pending.timeouts.maxTotal)
                    deadline = std::min(deadline, pending.start + *pending.timeouts.maxTotal);
                pending.deadline = deadline;
            }
            onprogress = pending.onprogress;
        } else if (token && std::find(m_abandoned.begin(), m_abandoned.end(), *token) != m_abandoned.end()) {
            return; // late progress of a request given up on: the owner's log has it, no fault
        } else {
            // A token never sent, or progress after the answer.
            Json quoted{{"method", notification["method"]}, {"params", params}};
            failure = "Received a progress notification for an unknown token: " + quote(quoted);
        }
    } catch (const std::exception &e) {
        failure = "Uncaught error in notification handler: " + errorTextForm(e);
    }
    // An empty onprogress means that failure holds the text to report.
    defer([self, onprogress, failure, params = notification["params"]]() {
        if (!self)
            return;
        if (!onprogress) {
            self->reportError(failure);
            return;
        }
        try {
            onprogress(params);
        } catch (const std::exception &e) {
            if (self)
                self->reportError("Uncaught error in notification handler: " + errorTextForm(e));
        }
    });
}

QCoro::Task<void> RpcSession::cancelRequest(std::int64_t id, std::string reason)
{
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        co_return;
    Pending pending = std::move(it->second);
    m_pending.erase(it);
    forget(pending);
    settle(pending.completion, std::nullopt, std::make_exception_ptr(RequestCancelled()));
    abandon(pending);
    if (!m_transport)
        co_return;
    auto task = sendDetached(cancellation(id, reason), "Failed to send cancellation: ");
    co_await task;
}

void RpcSession::sendCancellation(std::int64_t id, const std::string &reason)
{
    if (m_transport)
        sendDetached(cancellation(id, reason), "Failed to send cancellation: ");
}

Json RpcSession::cancellation(std::int64_t id, const std::string &reason)
{
    // Remembered so that handleProgress() can ignore late progress for this id. The list is
    // bounded: beyond kAbandonedKept the oldest id is dropped, and progress for that one is
    // reported as unknown again.
    m_abandoned.push_back(id);
    if (m_abandoned.size() > kAbandonedKept)
        m_abandoned.pop_front();
    Json cancel{{"method", "notifications/cancelled"}, {"params", {{"requestId", id}, {"reason", reason}}}, {"jsonrpc", "2.0"}};
    if (onownnotification)
        onownnotification(true, cancel);
    return cancel;
}

void RpcSession::abandon(Pending &pending)
{
    if (pending.abort)
        pending.abort->abort();
}

void RpcSession::failPending(const Json &id, std::exception_ptr failure)
{
    const std::optional<std::int64_t> key = numericId(&id);
    auto it = key ? m_pending.find(*key) : m_pending.end();
    if (it == m_pending.end())
        return;
    Pending pending = std::move(it->second);
    m_pending.erase(it);
    forget(pending);
    settle(pending.completion, std::nullopt, std::move(failure));
    abandon(pending);
}

// Called as an entry leaves m_pending, so that a later cancel() on the handle no longer reaches
// the session.
void RpcSession::forget(Pending &pending)
{
    if (pending.handle)
        pending.handle->m_session = nullptr;
}

} // namespace corvanta::mcp
