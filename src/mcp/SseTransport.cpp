#include "mcp/SseTransport.h"

#include "host/HostHttpClient.h"
#include "oauth/BearerChallenge.h"

#include <QCoreApplication>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>

namespace corvanta::mcp {

namespace {

QString originOf(const QUrl &url)
{
    QString origin = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
    const int port = url.port();
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : url.scheme() == QLatin1String("http") ? 80 : -1;
    if (port >= 0 && port != defaultPort)
        origin += QLatin1Char(':') + QString::number(port);
    return origin;
}

} // namespace

// The initializer of m_fetch reads m_options, so m_options must stay declared before it in the
// class.
SseTransport::SseTransport(QString url, HttpTransportOptions options)
    : m_url(QUrl(url)), m_options(std::move(options)), m_fetch(m_options.fetch ? m_options.fetch : host::hostFetch())
{ }

SseTransport::~SseTransport()
{
    // Set before the aborts, because QPointers to this object are cleared only later, in ~QObject.
    // Stream code resumed by an abort would still see a live pointer and stops at its m_closed
    // check instead. Unlike close(), destruction does not call onclose.
    m_closed = true;
    if (m_postAbort)
        m_postAbort->abort();
    if (m_streamAbort)
        m_streamAbort->abort();
    endReconnectWait();
}

void SseTransport::endReconnectWait()
{
    // The waiting stream resumes on the next turn and finds nothing to reopen.
    if (m_reconnectWait)
        m_reconnectWait->start(0);
}

host::HeaderList SseTransport::commonHeaders() const { return transportHeaders(m_options, std::nullopt, m_protocolVersion); }

void SseTransport::report(const Error &error)
{
    if (onerror)
        onerror(error);
}

// Ends the wait in start() once, with null for success; later calls change nothing, so the
// endpoint event, the timeout, a stream failure and close() may all race to settle it.
void SseTransport::settleStart(std::exception_ptr error)
{
    if (!m_startPending)
        return;
    m_startPending = false;
    m_startError = std::move(error);
    // The resume is queued so that the caller of start() does not run inside a parser callback or
    // close(). It is posted to the application object because a call posted to the transport would
    // be dropped with it, leaving the waiter suspended.
    if (auto waiter = std::exchange(m_startWaiter, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<void> SseTransport::start()
{
    if (m_started)
        throw Error(
            std::string("SSEClientTransport already started! If using Client class, note that connect() calls start() automatically."));
    m_started = true;
    // Must be set before runStream(), which runs at once up to its first suspension and may
    // already settle the start there.
    m_startPending = true;
    m_postAbort = std::make_shared<host::AbortSignal>();
    m_streamAbort = std::make_shared<host::AbortSignal>();
    runStream();

    QPointer<SseTransport> self(this);
    // Does nothing if the start was settled meanwhile, and Qt drops it when the transport is
    // destroyed.
    QTimer::singleShot(m_endpointTimeoutMs, this, [self] {
        if (self && self->m_startPending)
            self->settleStart(std::make_exception_ptr(
                SseStreamError(std::nullopt, QStringLiteral("no endpoint event within %1 ms").arg(self->m_endpointTimeoutMs))));
    });

    struct Awaiter
    {
        SseTransport *transport;
        // Skips the suspension when the start was settled before this point; settleStart() then
        // found no waiter to resume.
        bool await_ready() const noexcept { return !transport->m_startPending; }
        void await_suspend(std::coroutine_handle<> h) noexcept { transport->m_startWaiter = h; }
        // Touches nothing, since the transport may be gone by the time the queued resume runs.
        void await_resume() const noexcept { }
    };
    co_await Awaiter{this};
    if (!self)
        throw Error(std::string("Connection closed"));
    if (m_startError) {
        // Nothing keeps reconnecting after a failed connect.
        m_streamClosed = true;
        m_streamAbort->abort();
        endReconnectWait();
        std::rethrow_exception(m_startError);
    }
}

QCoro::Task<void> SseTransport::runStream()
{
    QPointer<SseTransport> self(this);
    bool authorizedThisOpening = false;
    try {
        while (!m_closed && !m_streamClosed) {
            const auto opened = std::chrono::steady_clock::now();
            auto opening = openAndRead();
            StreamOutcome outcome = co_await opening;
            if (!self || m_closed || m_streamClosed)
                co_return;
            auto handling = handleFailure(outcome, std::exchange(authorizedThisOpening, false));
            const bool reopenNow = co_await handling;
            if (!self || m_closed || m_streamClosed)
                co_return;
            if (reopenNow) {
                authorizedThisOpening = true;
                continue;
            }
            if (outcome.permanent) {
                m_streamClosed = true;
                co_return;
            }
            const bool quick = !outcome.delivered && std::chrono::steady_clock::now() - opened < std::chrono::milliseconds(kQuickEndMs);
            m_quickEnds = quick ? m_quickEnds + 1 : 0;
            if (m_quickEnds >= kMaxQuickEnds) {
                m_streamClosed = true;
                report(Error(
                    QStringLiteral("The event stream ended %1 times in a row without a message; it is not reopened.").arg(m_quickEnds)));
                co_return;
            }
            QTimer wait;
            wait.setSingleShot(true);
            wait.start(reconnectionDelay());
            m_reconnectWait = &wait;
            co_await wait;
            if (!self)
                co_return;
            m_reconnectWait = nullptr;
        }
    } catch (...) {
        // A background stream has nobody to fail; its failures were reported as they came.
    }
}

QCoro::Task<SseTransport::StreamOutcome> SseTransport::openAndRead()
{
    QPointer<SseTransport> self(this);
    host::FetchFn fetch = m_fetch;
    m_streamAbort = std::make_shared<host::AbortSignal>();

    host::FetchOptions options;
    options.method = "GET";
    options.headers = commonHeaders();
    setHeader(options.headers, "Accept", "text/event-stream");
    for (const auto &[name, value] : m_options.headers)
        setHeader(options.headers, name, value);
    options.signal = m_streamAbort;

    host::FetchResponsePtr response;
    try {
        auto fetching = fetch(m_url.toString(QUrl::FullyEncoded), std::move(options));
        response = co_await fetching;
    } catch (const Error &e) {
        co_return StreamOutcome{std::nullopt, e.message(), false};
    }
    if (!self)
        co_return StreamOutcome{};

    const int status = response->status;
    if (status == 401) {
        if (const auto header = response->header("www-authenticate")) {
            const auto challenge = oauth::parseBearerChallenge(header);
            m_resourceMetadataUrl = challenge.resourceMetadataUrl;
            m_scope = challenge.scope;
        }
    }
    if (status == 204) {
        response->cancel();
        co_return StreamOutcome{204, QStringLiteral("Server sent HTTP 204, not reconnecting"), true};
    }
    if (status != 200) {
        response->cancel();
        co_return StreamOutcome{status, QStringLiteral("Non-200 status code (%1)").arg(status), true};
    }
    const auto contentType = response->header("content-type");
    if (!contentType || !contentType->startsWith("text/event-stream")) {
        response->cancel();
        co_return StreamOutcome{status, QStringLiteral("Invalid content type, expected \"text/event-stream\""), true};
    }

    // Events are handled in order after each chunk, so a long one can be parsed off the GUI
    // thread while those after it wait.
    std::deque<StreamEvent> events;
    EventStreamParser parser;
    parser.onretry = [self](std::uint64_t ms) {
        if (self)
            self->m_reconnectMs = ms;
    };
    parser.onevent = [&events](StreamEvent &event) { events.push_back(std::move(event)); };
    bool delivered = false;
    try {
        while (true) {
            auto reading = response->read();
            const std::optional<QByteArray> chunk = co_await reading;
            if (!self)
                co_return StreamOutcome{};
            if (!chunk)
                break;
            parser.feed(std::string_view(chunk->constData(), std::size_t(chunk->size())));
            while (!events.empty() && !m_closed) {
                StreamEvent event = std::move(events.front());
                events.pop_front();
                if (event.type == "endpoint") {
                    handleEndpoint(event);
                    if (!self)
                        co_return StreamOutcome{};
                    continue;
                }
                if (!event.type.empty() && event.type != "message")
                    continue;
                std::vector<Json> messages;
                std::exception_ptr unreadable;
                try {
                    auto parsing = parseMessagesAsync(std::move(event.data), false);
                    messages = co_await parsing;
                } catch (const Error &) {
                    unreadable = std::current_exception();
                }
                if (!self)
                    co_return StreamOutcome{};
                if (m_closed)
                    break;
                if (unreadable) {
                    reportFailure(unreadable, onerror);
                    continue;
                }
                delivered = true;
                if (onmessage)
                    onmessage(messages.front());
            }
            if (!self)
                co_return StreamOutcome{};
            if (m_closed) {
                response->cancel();
                break;
            }
        }
    } catch (const Error &e) {
        response->cancel();
        co_return StreamOutcome{std::nullopt, e.message(), false, delivered};
    }
    parser.finish();
    co_return StreamOutcome{std::nullopt, QString(), false, delivered};
}

int SseTransport::reconnectionDelay() const
{
    const double base = double(std::max<std::uint64_t>(m_reconnectMs, kMinReconnectMs));
    return int(std::min(base * std::pow(kReconnectGrowth, std::max(0, m_quickEnds - 1)), double(kMaxReconnectMs)));
}

// Yields true only when authorization succeeded and the stream should be reopened without a delay.
// Otherwise the failure settles a pending start or is reported, and the caller decides by
// outcome.permanent whether to reconnect.
QCoro::Task<bool> SseTransport::handleFailure(StreamOutcome outcome, bool authorizedThisOpening)
{
    QPointer<SseTransport> self(this);
    if (outcome.code == 401 && m_options.provider && !authorizedThisOpening) {
        std::exception_ptr failure;
        try {
            auto authorizing = authorize();
            const oauth::AuthResult result = co_await authorizing;
            if (result != oauth::AuthResult::Authorized)
                throw AuthorizationRequiredError();
        } catch (const AuthorizationRequiredError &) {
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
            if (self)
                reportFailure(failure, onerror);
        }
        if (!self)
            co_return false;
        if (!failure)
            co_return true;
        if (m_startPending)
            settleStart(failure);
        else
            reportFailure(failure, onerror);
        co_return false;
    }
    SseStreamError error(outcome.code, outcome.text);
    if (m_startPending)
        settleStart(std::make_exception_ptr(error));
    report(error);
    co_return false;
}

void SseTransport::handleEndpoint(const StreamEvent &event)
{
    const QUrl resolved = m_url.resolved(QUrl(QString::fromStdString(event.data)));
    std::optional<Error> failure;
    if (!resolved.isValid() || resolved.host().isEmpty())
        failure = Error(QStringLiteral("Invalid endpoint URL: ") + QString::fromStdString(event.data));
    else if (originOf(resolved) != originOf(m_url))
        failure = Error(QStringLiteral("Endpoint origin does not match connection origin: ") + originOf(resolved));
    if (failure) {
        if (m_startPending)
            settleStart(std::make_exception_ptr(*failure));
        report(*failure);
        [](QPointer<SseTransport> self) -> QCoro::Task<void> {
            try {
                if (self)
                    co_await self->close();
            } catch (...) {
                // The bad endpoint has been reported; a failed close adds nothing to it.
            }
        }(QPointer<SseTransport>(this));
        return;
    }
    m_endpoint = resolved;
    if (m_startPending)
        settleStart(nullptr);
}

QCoro::Task<oauth::AuthResult> SseTransport::authorize()
{
    if (!m_options.authorize)
        throw AuthorizationRequiredError();
    oauth::AuthorizationRequest request;
    request.serverUrl = m_url.toString(QUrl::FullyEncoded);
    request.scope = m_scope;
    request.resourceMetadataUrl = m_resourceMetadataUrl;
    request.fetch = fetchWithHeaders(m_fetch, m_options.headers, request.serverUrl);
    oauth::Authorizer authorizer = m_options.authorize;
    oauth::OAuthProviderPtr provider = m_options.provider;
    auto running = authorizer(provider, std::move(request));
    co_return co_await running;
}

QCoro::Task<void> SseTransport::send(Json message, SendOptions options)
{
    host::AbortSignalPtr request = options.signal;
    return sendReportingFailure(this, this, post(std::move(message), request), request);
}

QCoro::Task<void> SseTransport::post(Json message, host::AbortSignalPtr request)
{
    if (!m_endpoint)
        throw Error(std::string("Not connected"));
    QPointer<SseTransport> self(this);
    const std::string text = dumpJson(message);
    const QByteArray body(text.data(), qsizetype(text.size()));
    host::FetchFn fetch = m_fetch;
    bool retried = false;
    while (true) {
        host::FetchOptions options;
        options.method = "POST";
        options.headers = commonHeaders();
        setHeader(options.headers, "content-type", "application/json");
        options.body = body;
        // Ends with the transport, and with the request it carries (a time-out, a cancel).
        options.signal = eitherSignal(m_postAbort, request);
        auto fetching = fetch(m_endpoint->toString(QUrl::FullyEncoded), std::move(options));
        host::FetchResponsePtr response = co_await fetching;
        if (!self)
            throw Error(std::string("Not connected"));
        if (response->ok()) {
            response->cancel(); // the answer comes on the event stream
            co_return;
        }
        QString bodyText = QStringLiteral("null");
        try {
            auto reading = response->text();
            bodyText = co_await reading;
        } catch (...) {
            // The body only decorates the status error below; "null" stands in for it.
        }
        if (!self)
            throw Error(std::string("Not connected"));
        if (response->status == 401 && m_options.provider && !retried) {
            const auto challenge = oauth::parseBearerChallenge(response->header("www-authenticate"));
            m_resourceMetadataUrl = challenge.resourceMetadataUrl;
            m_scope = challenge.scope;
            auto authorizing = authorize();
            const oauth::AuthResult result = co_await authorizing;
            if (!self)
                throw Error(std::string("Not connected"));
            if (result != oauth::AuthResult::Authorized)
                throw AuthorizationRequiredError();
            retried = true;
            continue;
        }
        throw Error(QStringLiteral("Error POSTing to endpoint (HTTP %1): ").arg(response->status) + errorBody(*response, bodyText).text);
    }
}

QCoro::Task<void> SseTransport::close()
{
    if (m_closed)
        co_return;
    m_closed = true;
    m_streamClosed = true;
    if (m_postAbort)
        m_postAbort->abort();
    if (m_streamAbort)
        m_streamAbort->abort();
    endReconnectWait();
    // Lets a start() that is still waiting fail; has no effect once the start was settled.
    settleStart(std::make_exception_ptr(Error(std::string("Connection closed"))));
    // Comes last, when all state is final, since the callback may destroy the transport.
    if (onclose)
        onclose();
}

} // namespace corvanta::mcp
