#include "mcp/StreamableHttpTransport.h"

#include "host/HostHttpClient.h"
#include "mcp/EventStreamParser.h"
#include "mcp/JsonRpc.h"
#include "mcp/McpError.h"
#include "mcp/ProtocolEra.h"
#include "mcp/ToolHeaders.h"
#include "oauth/BearerChallenge.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cmath>
#include <exception>
#include <limits>

namespace corvanta::mcp {

StreamableHttpTransport::StreamableHttpTransport(QString url, HttpTransportOptions options)
    : m_url(std::move(url)), m_options(std::move(options)), m_fetch(m_options.fetch ? m_options.fetch : host::hostFetch())
{ }

StreamableHttpTransport::~StreamableHttpTransport()
{
    // QPointers to this object are cleared only in ~QObject, after this body, so the flag is what
    // tells code woken by abort() that the transport is finished.
    m_closed = true;
    if (m_abort)
        m_abort->abort();
}

QCoro::Task<void> StreamableHttpTransport::start()
{
    if (m_started)
        throw Error(std::string(
            "StreamableHTTPClientTransport already started! If using Client class, note that connect() calls start() automatically."));
    m_started = true;
    // One signal serves the POSTs and the GET stream alike, which lets close() cancel them
    // together.
    m_abort = std::make_shared<host::AbortSignal>();
    co_return;
}

host::HeaderList StreamableHttpTransport::commonHeaders() const
{
    return transportHeaders(m_options, stateless() ? std::nullopt : m_sessionId, m_protocolVersion);
}

bool StreamableHttpTransport::stateless() const { return m_protocolVersion && isModernVersion(m_protocolVersion->toStdString()); }

host::HeaderList StreamableHttpTransport::requestHeaders(const Json &message, const host::HeaderList &extra) const
{
    host::HeaderList headers = commonHeaders();
    if (!stateless())
        return headers;
    const auto method = stringMember(message, "method");
    if (method) {
        setHeader(headers, "Mcp-Method", encodeHeaderValue(*method));
        const Json *params = member(message, "params");
        std::optional<std::string> name;
        if (*method == "tools/call" || *method == "prompts/get")
            name = params ? stringMember(*params, "name") : std::nullopt;
        else if (*method == "resources/read")
            name = params ? stringMember(*params, "uri") : std::nullopt;
        else if (*method == "tasks/get" || *method == "tasks/update" || *method == "tasks/cancel")
            name = params ? stringMember(*params, "taskId") : std::nullopt; // routes to the instance holding the task
        if (name)
            setHeader(headers, "Mcp-Name", encodeHeaderValue(*name));
    }
    for (const auto &[header, value] : extra)
        setHeader(headers, header, value);
    return headers;
}

void StreamableHttpTransport::deliver(Json &message)
{
    if (!m_reissuedIds.empty()) {
        if (const Json *id = member(message, "id"); id && !member(message, "method")) {
            if (auto it = m_reissuedIds.find(dumpJson(*id)); it != m_reissuedIds.end()) {
                message["id"] = it->second;
                m_reissuedIds.erase(it);
            }
        }
    }
    if (onmessage)
        onmessage(message);
}

void StreamableHttpTransport::reissue(Json message, host::AbortSignalPtr request, host::HeaderList extra, int reissues)
{
    Json original = message["id"];
    if (auto it = m_reissuedIds.find(dumpJson(original)); it != m_reissuedIds.end()) {
        original = it->second;
        m_reissuedIds.erase(it);
    }
    if (reissues >= kMaxReissues) {
        reportFailure(std::make_exception_ptr(UnreadableResponseError(
                          Error(QStringLiteral("The response stream broke %1 times before the answer came; the request was given up.")
                                    .arg(reissues + 1)),
                          original)),
            onerror);
        return;
    }
    const Json id = "reissued-" + std::to_string(++m_nextReissue);
    m_reissuedIds[dumpJson(id)] = original;
    message["id"] = id;
    [](QPointer<StreamableHttpTransport> self, Json message, host::AbortSignalPtr request, host::HeaderList extra,
        int reissues) -> QCoro::Task<void> {
        try {
            if (!self)
                co_return;
            auto posting = self->post(std::move(message), request, std::move(extra), reissues);
            co_await posting;
        } catch (...) {
            if (self && !(request && request->aborted()))
                reportFailure(std::current_exception(), self->onerror);
        }
    }(QPointer<StreamableHttpTransport>(this), std::move(message), std::move(request), std::move(extra), reissues + 1);
}

void StreamableHttpTransport::report(const Error &error)
{
    if (onerror)
        onerror(error);
}

QCoro::Task<void> StreamableHttpTransport::send(Json message, SendOptions options)
{
    host::AbortSignalPtr request = options.signal;
    // A stateless request that fails is answered by that failure alone: nothing else was going on.
    if (stateless() && message.contains("id"))
        return post(std::move(message), request, std::move(options.headers));
    return sendReportingFailure(this, this, post(std::move(message), request, std::move(options.headers)), request);
}

QCoro::Task<oauth::AuthResult> StreamableHttpTransport::authorize(bool withConfiguredHeaders, bool upscoping)
{
    if (!m_options.authorize)
        throw AuthorizationRequiredError();
    oauth::AuthorizationRequest request;
    request.serverUrl = m_url;
    request.scope = m_scope;
    request.resourceMetadataUrl = m_resourceMetadataUrl;
    request.upscoping = upscoping;
    request.fetch = withConfiguredHeaders ? fetchWithHeaders(m_fetch, m_options.headers, m_url) : m_fetch;
    oauth::Authorizer authorizer = m_options.authorize;
    oauth::OAuthProviderPtr provider = m_options.provider;
    auto running = authorizer(provider, std::move(request));
    co_return co_await running;
}

QCoro::Task<void> StreamableHttpTransport::post(Json message, host::AbortSignalPtr request, host::HeaderList extra, int reissues)
{
    QPointer<StreamableHttpTransport> self(this);
    const std::string text = dumpJson(message);
    const QByteArray body(text.data(), qsizetype(text.size()));
    const bool isRequest = message.contains("method") && message.contains("id");
    const bool isInitialized = !message.contains("id") && message.value("method", std::string()) == "notifications/initialized";
    host::FetchFn fetch = m_fetch;
    const QString url = m_url;

    while (true) {
        host::FetchOptions options;
        options.method = "POST";
        options.headers = requestHeaders(message, extra);
        setHeader(options.headers, "content-type", "application/json");
        setHeader(options.headers, "accept", "application/json, text/event-stream");
        options.body = body;
        // Ends with the transport, and with the request it carries (a time-out, a cancel).
        options.signal = eitherSignal(m_abort, request);
        auto fetching = fetch(url, std::move(options));
        host::FetchResponsePtr response = co_await fetching;
        if (!self)
            throw Error(std::string("Not connected"));

        if (const auto session = response->header("mcp-session-id"); session && !stateless())
            m_sessionId = QString::fromUtf8(*session);

        if (!response->ok()) {
            QString bodyText = QStringLiteral("null");
            try {
                auto reading = response->text();
                bodyText = co_await reading;
            } catch (...) {
                // The body only decorates the status error below; "null" stands in for it.
            }
            if (!self)
                throw Error(std::string("Not connected"));
            const int status = response->status;
            if (status == 401 && m_options.provider) {
                if (m_authorizationCompleted)
                    throw HttpTransportError(401, QStringLiteral("Server returned 401 after successful authentication"));
                const auto challenge = oauth::parseBearerChallenge(response->header("www-authenticate"));
                m_resourceMetadataUrl = challenge.resourceMetadataUrl;
                m_scope = challenge.scope;
                auto authorizing = authorize(true);
                const oauth::AuthResult result = co_await authorizing;
                if (!self)
                    throw Error(std::string("Not connected"));
                if (result != oauth::AuthResult::Authorized)
                    throw AuthorizationRequiredError();
                m_authorizationCompleted = true;
                continue;
            }
            if (status == 403 && m_options.provider) {
                const auto header = response->header("www-authenticate");
                const auto challenge = oauth::parseBearerChallenge(header);
                if (challenge.error == QStringLiteral("insufficient_scope")) {
                    if (m_lastUpscopingHeader && header == m_lastUpscopingHeader)
                        throw HttpTransportError(403, QStringLiteral("Server returned 403 after trying upscoping"));
                    if (challenge.scope)
                        m_scope = challenge.scope;
                    if (challenge.resourceMetadataUrl)
                        m_resourceMetadataUrl = challenge.resourceMetadataUrl;
                    m_lastUpscopingHeader = header;
                    auto authorizing = authorize(false, true);
                    const oauth::AuthResult result = co_await authorizing;
                    if (!self)
                        throw Error(std::string("Not connected"));
                    if (result != oauth::AuthResult::Authorized)
                        throw AuthorizationRequiredError();
                    continue;
                }
            }
            // A stateless server answers a request it refuses with a JSON-RPC error in the body:
            // that error is the request's answer.
            if (stateless() && isRequest) {
                if (auto answer = parseJson(bodyText.toStdString()); answer && answer->is_object() && member(*answer, "error")) {
                    const Json *code = member((*answer)["error"], "code");
                    const Json *id = member(*answer, "id");
                    const bool modernCode = code && code->is_number_integer() && isModernErrorCode(code->get<std::int64_t>());
                    if ((id && !id->is_null()) || modernCode) {
                        (*answer)["id"] = message["id"];
                        if (!member(*answer, "jsonrpc"))
                            (*answer)["jsonrpc"] = "2.0";
                        if (!m_closed)
                            deliver(*answer);
                        co_return;
                    }
                }
            }
            const ErrorBody shown = errorBody(*response, bodyText);
            throw HttpTransportError(status, QStringLiteral("Error POSTing to endpoint: ") + shown.text, shown.html);
        }

        m_authorizationCompleted = false;
        m_lastUpscopingHeader.reset();

        if (response->status == 202) {
            response->cancel();
            if (isInitialized)
                openGetStreamAfterInitialized();
            co_return;
        }
        if (!isRequest) {
            response->cancel();
            co_return;
        }
        const auto contentType = response->header("content-type");
        if (contentType && contentType->contains("text/event-stream")) {
            std::function<void()> again;
            if (stateless() && message.value("method", std::string()) == "subscriptions/listen") {
                // A subscription stream is opened again by its owner, who knows what it asks for.
                again = [self, id = message["id"]] {
                    if (self)
                        reportFailure(std::make_exception_ptr(
                                          UnreadableResponseError(Error(QStringLiteral("The server closed the subscription stream")), id)),
                            self->onerror);
                };
            } else if (stateless()) {
                again = [self, message, request, extra, reissues] {
                    if (self)
                        self->reissue(message, request, extra, reissues);
                };
            }
            readStream(response, false, request, std::move(again));
            co_return;
        }
        if (contentType && contentType->contains("application/json")) {
            // Kept in the pieces it arrives in: a long body is joined and parsed off the GUI thread.
            QByteArrayList pieces;
            while (true) {
                auto reading = response->read();
                std::optional<QByteArray> piece = co_await reading;
                if (!piece)
                    break;
                pieces.append(std::move(*piece));
            }
            if (!self)
                throw Error(std::string("Not connected"));
            auto parsing = parseMessagesAsync(std::move(pieces), true);
            std::vector<Json> messages = co_await parsing;
            if (!self)
                throw Error(std::string("Not connected"));
            for (Json &m : messages) {
                if (!self || m_closed)
                    break;
                deliver(m);
            }
            co_return;
        }
        response->cancel();
        throw HttpTransportError(
            -1, QStringLiteral("Unexpected content type: ") + (contentType ? QString::fromUtf8(*contentType) : QStringLiteral("null")));
    }
}

void StreamableHttpTransport::openGetStreamAfterInitialized()
{
    // The lambda captures nothing and takes the pointer as a parameter: parameters are copied into
    // the coroutine frame, whereas captures would die with the temporary lambda at the end of this
    // statement.
    [](QPointer<StreamableHttpTransport> self) -> QCoro::Task<void> {
        try {
            auto opening = self->openGetStream(std::nullopt);
            co_await opening;
        } catch (...) {
            // Reported once by the opening and once more here, as for any background stream.
            if (self)
                reportFailure(std::current_exception(), self->onerror);
        }
    }(QPointer<StreamableHttpTransport>(this));
}

QCoro::Task<void> StreamableHttpTransport::openGetStream(std::optional<QString> lastEventId)
{
    QPointer<StreamableHttpTransport> self(this);
    host::FetchFn fetch = m_fetch;
    const QString url = m_url;
    bool authorized = false;
    std::exception_ptr failure;
    try {
        while (true) {
            host::FetchOptions options;
            options.method = "GET";
            options.headers = commonHeaders();
            setHeader(options.headers, "Accept", "text/event-stream");
            if (lastEventId)
                setHeader(options.headers, "last-event-id", lastEventId->toUtf8());
            options.signal = m_abort;
            auto fetching = fetch(url, std::move(options));
            host::FetchResponsePtr response = co_await fetching;
            if (!self)
                co_return;
            if (response->ok()) {
                readStream(response, true, nullptr);
                co_return;
            }
            response->cancel();
            const int status = response->status;
            if (status == 401 && m_options.provider && !authorized) {
                oauth::AuthResult result = oauth::AuthResult::Redirect;
                std::exception_ptr authFailure;
                try {
                    auto authorizing = authorize(true);
                    result = co_await authorizing;
                } catch (...) {
                    authFailure = std::current_exception();
                }
                if (!self)
                    co_return;
                if (authFailure) {
                    reportFailure(authFailure, onerror);
                    std::rethrow_exception(authFailure);
                }
                if (result != oauth::AuthResult::Authorized)
                    throw AuthorizationRequiredError();
                authorized = true;
                lastEventId.reset();
                continue;
            }
            if (status == 405)
                co_return; // the server offers no such stream
            throw HttpTransportError(status, QStringLiteral("Failed to open SSE stream: ") + response->statusText);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        reportFailure(failure, onerror);
    std::rethrow_exception(failure);
}

QCoro::Task<void> StreamableHttpTransport::readStream(
    host::FetchResponsePtr response, bool resumable, host::AbortSignalPtr request, std::function<void()> reissue)
{
    QPointer<StreamableHttpTransport> self(this);
    std::optional<QString> lastEventId;
    bool hasIds = false;
    bool deliveredResponse = false;
    bool deliveredAny = false;
    const auto opened = std::chrono::steady_clock::now();
    auto ended = [&] { return !self || m_closed || (request && request->aborted()); };

    // Events are handled in order after each chunk, so a long one can be parsed off the GUI
    // thread while those after it wait.
    std::deque<StreamEvent> events;
    EventStreamParser parser;
    parser.onretry = [self](std::uint64_t ms) {
        if (self)
            self->m_serverRetryMs = ms;
    };
    parser.onevent = [&events](StreamEvent &event) { events.push_back(std::move(event)); };

    std::optional<QString> failure;
    try {
        while (true) {
            auto reading = response->read();
            const std::optional<QByteArray> chunk = co_await reading;
            if (!self)
                co_return;
            if (!chunk)
                break;
            parser.feed(std::string_view(chunk->constData(), std::size_t(chunk->size())));
            while (!events.empty() && !ended()) {
                StreamEvent event = std::move(events.front());
                events.pop_front();
                if (event.id && !event.id->empty()) {
                    lastEventId = QString::fromStdString(*event.id);
                    hasIds = true;
                }
                if (event.data.empty() || !(event.type.empty() || event.type == "message"))
                    continue;
                std::vector<Json> messages;
                std::exception_ptr unreadableRaw;
                try {
                    auto parsing = parseMessagesAsync(std::move(event.data), false);
                    messages = co_await parsing;
                } catch (const Error &) {
                    unreadableRaw = std::current_exception();
                }
                if (ended())
                    break;
                if (unreadableRaw) {
                    reportFailure(unreadableRaw, onerror);
                    continue;
                }
                Json &message = messages.front();
                // An error answer ends its request as a result does: nothing is left to resume.
                const auto kind = kindOfValid(message);
                if (kind == MessageKind::Result || kind == MessageKind::Error)
                    deliveredResponse = true;
                deliveredAny = true;
                deliver(message);
            }
            if (!self)
                co_return;
            if (ended()) {
                response->cancel();
                break;
            }
        }
        parser.finish();
    } catch (const Error &e) {
        failure = e.message();
        response->cancel();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        response->cancel();
    }
    if (!self)
        co_return;
    // The request it carried has ended: its stream goes with it, quietly and for good.
    if (request && request->aborted())
        co_return;
    if (failure)
        report(QStringLiteral("SSE stream disconnected: ") + *failure);
    if (reissue) {
        if (!deliveredResponse && !m_closed)
            reissue();
        co_return;
    }
    if (!((resumable || hasIds) && !deliveredResponse && !m_closed))
        co_return;
    if (!resumable) {
        scheduleReconnection(0, lastEventId);
        co_return;
    }
    const bool quick = !deliveredAny && std::chrono::steady_clock::now() - opened < std::chrono::milliseconds(kQuickEndMs);
    m_quickEnds = quick ? m_quickEnds + 1 : 0;
    if (m_quickEnds >= kMaxQuickEnds) {
        report(QStringLiteral("The event stream ended %1 times in a row without a message; it is not reopened.").arg(m_quickEnds));
        co_return;
    }
    scheduleReconnection(0, lastEventId);
}

int StreamableHttpTransport::reconnectionDelay(int attempt) const
{
    const double base = m_serverRetryMs ? std::max<double>(kMinReconnectMs, double(*m_serverRetryMs)) : double(kInitialReconnectMs);
    const int exponent = attempt + std::max(0, m_quickEnds - 1);
    return int(std::min(base * std::pow(kReconnectGrowth, exponent), double(kMaxReconnectMs)));
}

void StreamableHttpTransport::scheduleReconnection(int attempt, std::optional<QString> lastEventId)
{
    if (attempt >= kMaxRetries) {
        report(QStringLiteral("Maximum reconnection attempts (%1) exceeded.").arg(kMaxRetries));
        return;
    }
    QPointer<StreamableHttpTransport> self(this);
    QTimer::singleShot(reconnectionDelay(attempt), this, [self, attempt, lastEventId] {
        if (self && !self->m_closed)
            self->reconnect(attempt, lastEventId);
    });
}

QCoro::Task<void> StreamableHttpTransport::reconnect(int attempt, std::optional<QString> lastEventId)
{
    QPointer<StreamableHttpTransport> self(this);
    std::optional<QString> failure;
    try {
        // openGetStream() works on its own copy of the id, so clearing it there does not affect
        // the next attempt.
        auto opening = openGetStream(lastEventId);
        co_await opening;
    } catch (const Error &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // No failure means the stream opened or was declined with 405. If an opened stream breaks
    // later, readStream() starts counting from 0 again.
    if (!self || !failure || m_closed)
        co_return;
    report(QStringLiteral("Failed to reconnect SSE stream: ") + *failure);
    scheduleReconnection(attempt + 1, lastEventId);
}

QCoro::Task<void> StreamableHttpTransport::close()
{
    // A repeated close() does nothing, so onclose runs at most once.
    if (m_closed)
        co_return;
    // Set before the abort, so that a reader ended by it does not schedule a reconnection.
    m_closed = true;
    // Every exchange in flight ends with "Request cancelled"; the server's session is left to expire.
    if (m_abort)
        m_abort->abort();
    if (onclose)
        onclose();
}

} // namespace corvanta::mcp
