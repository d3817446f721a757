#include "host/HostHttpClient.h"

#include "host/AppPaths.h"
#include "host/HostPermissionPolicy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSslError>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <cstring>
#include <map>
#include <set>

namespace corvanta::host {

namespace {

constexpr const char *kDefaultUserAgent = "Corvanta/" CORVANTA_VERSION;

// Expects a lower-case name, since the comparison is exact. prepareRequest() filters the caller's
// headers with this first and adds its own content-length, accept-encoding and origin afterwards,
// so those are not dropped.
bool isForbiddenHeader(const QByteArray &lower)
{
    static const char *const names[] = {
        "accept-charset",
        "accept-encoding",
        "access-control-request-headers",
        "access-control-request-method",
        "connection",
        "content-length",
        "cookie",
        "date",
        "dnt",
        "expect",
        "host",
        "origin",
        "referer",
        "set-cookie",
        "te",
        "trailer",
        "transfer-encoding",
        "upgrade",
        "via",
    };
    for (const char *name : names)
        if (lower == name)
            return true;
    return lower.startsWith("proxy-") || lower.startsWith("sec-");
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr() also finds the terminating zero of the list, so a NUL byte has to be excluded
    // separately.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// The check for emptiness is needed because all_of() is true for an empty range.
bool isValidHeaderName(const QByteArray &name) { return !name.isEmpty() && std::all_of(name.begin(), name.end(), isTokenChar); }

bool isValidHeaderValue(const QByteArray &value)
{
    // A tab (0x09) is allowed, while CR and LF are refused, so a value cannot begin a new header
    // line. The cast matters where char is signed: a byte such as 0xC3 would be negative and pass
    // as <= 0x08.
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c <= 0x08 || (c >= 0x0A && c <= 0x1F) || c == 0x7F;
    });
}

// Strips the ends only; a value made of nothing but spaces becomes empty.
QByteArray trimHttpSpace(const QByteArray &value)
{
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    qsizetype begin = 0, end = value.size();
    while (begin < end && isSpace(value[begin]))
        ++begin;
    while (end > begin && isSpace(value[end - 1]))
        --end;
    return value.mid(begin, end - begin);
}

// Matches exactly, so the list must already hold lower-case names, as the one built by
// prepareRequest() does.
bool hasHeader(const HeaderList &headers, const char *lowerName)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto &h) { return h.first == lowerName; });
}

QString urlText(const QUrl &url) { return url.toString(QUrl::FullyEncoded); }

// The cause follows the URL, so the user learns what to fix, not only that it failed.
HttpError sendError(const QUrl &url, const QString &cause)
{
    return HttpError("error sending request for url (" + urlText(url) + ")" + (cause.isEmpty() ? QString() : ": " + cause));
}

QString tlsFailure(const QList<QSslError> &errors)
{
    QStringList causes;
    for (const QSslError &error : errors) {
        QString cause;
        switch (error.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
            cause = QStringLiteral("self-signed certificate");
            break;
        case QSslError::CertificateExpired:
            cause = QStringLiteral("expired certificate");
            break;
        case QSslError::CertificateNotYetValid:
            cause = QStringLiteral("certificate not yet valid");
            break;
        case QSslError::HostNameMismatch:
            cause = QStringLiteral("certificate for another host");
            break;
        case QSslError::CertificateRevoked:
            cause = QStringLiteral("revoked certificate");
            break;
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
            cause = QStringLiteral("untrusted certificate");
            break;
        default:
            cause = error.errorString();
        }
        if (!causes.contains(cause))
            causes.append(cause);
    }
    return QStringLiteral("TLS failure: ") + causes.join(QStringLiteral(", "));
}

// Why no answer came: refused, unknown host, TLS, or what the network layer says.
QString sendFailureCause(QNetworkReply *reply, const QList<QSslError> &sslErrors, bool connectTimedOut)
{
    if (connectTimedOut)
        return QStringLiteral("connection timed out");
    if (!sslErrors.isEmpty())
        return tlsFailure(sslErrors);
    if (!reply)
        return {};
    const QUrl url = reply->url();
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused: nothing listens at %1:%2")
            .arg(url.host())
            .arg(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("host not found: ") + url.host();
    case QNetworkReply::TimeoutError:
        return QStringLiteral("connection timed out");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the server closed the connection");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("TLS failure: ") + reply->errorString();
    default:
        return reply->errorString();
    }
}
HttpError redirectError(const QUrl &url) { return HttpError("error following redirect for url (" + urlText(url) + ")"); }
HttpError bodyError(const QUrl &url) { return HttpError("request or response body error for url (" + urlText(url) + ")"); }

// An omitted port equals the default one: https without a port and https with 443 are the same
// origin, while http and https on one host are not. sendHead() uses this to decide whether
// credentials survive a redirect.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    auto defaultPort = [](const QUrl &u) { return u.port(u.scheme() == QLatin1String("https") ? 443 : 80); };
    return a.scheme() == b.scheme() && a.host() == b.host() && defaultPort(a) == defaultPort(b);
}

// The body of a data: URL, answered without network traffic.
class DataResponse : public FetchResponse
{
public:
    explicit DataResponse(QByteArray body) : m_body(std::move(body)) { }
    bool hasBody() const override { return true; }
    // The first call hands out the whole body, even an empty one, and the next reports the end.
    // After cancel() the end comes at once.
    QCoro::Task<std::optional<QByteArray>> read() override
    {
        if (m_done)
            co_return std::nullopt;
        m_done = true;
        co_return std::exchange(m_body, QByteArray());
    }
    void cancel() override
    {
        m_done = true;
        m_body.clear();
    }

private:
    QByteArray m_body;
    bool m_done = false;
};

// Splits at the first comma. For "data:text/plain;base64,SGk=" the comma is at 22, so the 17
// characters from 5 on give the media type "text/plain;base64", and the payload "SGk=" decodes to
// "Hi".
FetchResponsePtr dataUrlResponse(const QString &url)
{
    const QByteArray raw = url.toUtf8();
    const qsizetype comma = raw.indexOf(',');
    if (!raw.startsWith("data:") || comma < 0)
        throw HttpError(std::string("failed to process data url"));
    QByteArray mediaType = trimHttpSpace(QByteArray::fromPercentEncoding(raw.mid(5, comma - 5)));
    QByteArray payload = QByteArray::fromPercentEncoding(raw.mid(comma + 1));
    bool base64 = false;
    // Only the last parameter can mark base64; elsewhere the word stays part of the media type.
    if (const qsizetype semi = mediaType.lastIndexOf(';'); semi >= 0) {
        if (trimHttpSpace(mediaType.mid(semi + 1)).toLower() == "base64") {
            base64 = true;
            mediaType = trimHttpSpace(mediaType.left(semi));
        }
    }
    if (base64) {
        // White space has to go before the length checks below, which count characters.
        payload.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; });
        // Forgiving base64: padding only at the end, and never a lone trailing character.
        const qsizetype pad = payload.endsWith("==") ? 2 : payload.endsWith('=') ? 1 : 0;
        // Checks what precedes the padding, so an '=' in the middle is refused.
        const bool alphabet = std::all_of(payload.begin(), payload.end() - pad,
            [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'; });
        auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        // Without padding, a remainder of 1 cannot encode a byte: 5 characters are refused, 3 are
        // accepted. If padding is present, the full length must be a multiple of 4, so "SGk="
        // passes and "SGk==" fails.
        if (!alphabet || (payload.size() - pad) % 4 == 1 || (pad && payload.size() % 4 != 0)
            || decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
            throw HttpError(std::string("failed to decode data url into bytes"));
        payload = *decoded;
    }
    // A type that has only parameters gets the default type in front: ";charset=utf-8" becomes
    // "text/plain;charset=utf-8".
    if (mediaType.isEmpty())
        mediaType = "text/plain;charset=US-ASCII";
    else if (mediaType.startsWith(';'))
        mediaType.prepend("text/plain");
    auto response = std::make_shared<DataResponse>(std::move(payload));
    response->status = 200;
    response->statusText = reasonPhrase(200);
    response->url = url;
    response->headers.append({QByteArray("content-type"), mediaType});
    return response;
}

class Exchange;
std::set<Exchange *> g_exchanges; // every live exchange; GUI thread only

} // namespace

// The network access managers behind one fetch function. A connection one request leaves open
// is taken up by the next request to the same server. A manager carries at most six live
// replies, Qt's limit of connections per server: a seventh (beside a long event stream, say)
// gets a manager of its own rather than waiting for a slot.
class ConnectionPool
{
public:
    static constexpr int kRequestsPerManager = 6;

    explicit ConnectionPool(CookieJar *jar) : m_jar(jar) { }
    ~ConnectionPool()
    {
        // Deferred: the last holder may go inside one of a reply's own signals.
        for (const Manager &manager : m_managers)
            manager.nam->deleteLater();
    }
    ConnectionPool(const ConnectionPool &) = delete;
    ConnectionPool &operator=(const ConnectionPool &) = delete;

    // A manager for one more reply through `proxy`; release() it when that reply is gone.
    QNetworkAccessManager *acquire(const QNetworkProxy &proxy)
    {
        for (Manager &manager : m_managers) {
            if (manager.proxy == proxy && manager.busy < kRequestsPerManager) {
                ++manager.busy;
                return manager.nam;
            }
        }
        auto *nam = new QNetworkAccessManager;
        if (m_jar) {
            QObject *owner = m_jar->parent();
            nam->setCookieJar(m_jar);
            m_jar->setParent(owner); // shared: the manager must not delete it
        }
        nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        nam->setProxy(proxy);
        // HTTP authentication is the application's business: never answer a challenge here.
        QObject::connect(nam, &QNetworkAccessManager::authenticationRequired, nam, [](QNetworkReply *, QAuthenticator *) {});
        m_managers.push_back({nam, proxy, 1});
        return nam;
    }
    void release(QNetworkAccessManager *nam)
    {
        const auto it = std::find_if(m_managers.begin(), m_managers.end(), [nam](const Manager &m) { return m.nam == nam; });
        if (it == m_managers.end() || --it->busy > 0)
            return;
        // One idle manager per proxy keeps its connections for the next request; spares close theirs.
        const QNetworkProxy proxy = it->proxy;
        const bool spare = std::count_if(m_managers.begin(), m_managers.end(), [&](const Manager &m) { return m.proxy == proxy; }) > 1;
        if (spare) {
            it->nam->deleteLater();
            m_managers.erase(it);
        }
    }

private:
    struct Manager
    {
        QNetworkAccessManager *nam;
        QNetworkProxy proxy;
        int busy;
    };
    QPointer<CookieJar> m_jar;
    std::vector<Manager> m_managers;
};

namespace {

// One request with its redirects and its body, over a manager of its caller's pool.
class Exchange : public std::enable_shared_from_this<Exchange>
{
public:
    Exchange(PreparedRequest request, ConnectionPoolPtr pool, AbortSignalPtr signal)
        : m_request(std::move(request)), m_signal(std::move(signal)), m_pool(std::move(pool))
    {
        g_exchanges.insert(this);
    }
    ~Exchange()
    {
        g_exchanges.erase(this);
        if (m_signal && m_listener >= 0)
            m_signal->removeListener(m_listener);
        m_phase = Phase::Released;
        if (m_reply) {
            if (!m_reply->isFinished() && !m_aborted && emptyByHead()) {
                QObject::connect(m_reply, &QNetworkReply::finished, m_reply, &QObject::deleteLater);
            } else {
                // Gone at once, an aborted one with it: the manager lives on, and the network
                // thread's late word on an aborted reply would otherwise still reach it.
                if (!m_reply->isFinished())
                    m_reply->abort();
                delete m_reply.data();
            }
        }
        if (m_connectTimer)
            m_connectTimer->deleteLater();
    }

    void abort() { onAbort(); }

    QCoro::Task<void> sendHead();
    QCoro::Task<std::optional<QByteArray>> readBody();
    void cancelBody()
    {
        m_phase = Phase::Released;
        if (m_reply && !m_reply->isFinished() && (m_aborted || !emptyByHead()))
            m_reply->abort();
    }

    QNetworkReply *reply() const { return m_reply; }
    const QUrl &url() const { return m_request.url; }
    const QList<FetchResponse::Redirect> &redirects() const { return m_redirects; }

private:
    // Moves forward only. readBody() tests for Released, which means that nobody wants further
    // data.
    enum class Phase { Head, Body, Released };

    struct YieldTurn
    {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) const noexcept
        {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
        void await_resume() const noexcept { }
    };
    static constexpr qint64 kMaxChunkBytes = 1 << 20;
    static constexpr qint64 kDrainBytes = 64 << 10;
    static constexpr int kDrainMs = 1000;

    // Suspends the coroutine until wake(). There is a single slot, so one coroutine at a time may
    // wait on an exchange. A wake-up says only that something changed; the callers therefore test
    // their condition again in a loop.
    struct Wait
    {
        Exchange *exchange;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { exchange->m_waiter = h; }
        void await_resume() const noexcept { }
    };

    // Resumes the waiting reader on the next event-loop turn, never inside a reply's signal
    // (abort() emits finished inside the call).
    void wake()
    {
        if (!m_waiter)
            return;
        // The slot is emptied before the resumption is queued, so several signals in one turn
        // resume the coroutine once; resuming the same suspension twice would be undefined
        // behaviour.
        auto h = std::exchange(m_waiter, {});
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }

    void startReply();
    void onAbort();

    // The head says no body follows (a length of 0, 204, 304, an answer to HEAD): the reply ends by
    // itself at once, and is let to, so that its connection stays open for the next request.
    bool emptyByHead() const
    {
        if (!m_reply || !m_headArrived)
            return false;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 204 || status == 304 || m_request.method == "HEAD")
            return true;
        bool known = false;
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        return known && length == 0;
    }

    PreparedRequest m_request;
    AbortSignalPtr m_signal;
    int m_listener = -1;
    ConnectionPoolPtr m_pool;
    QPointer<QNetworkReply> m_reply;
    std::coroutine_handle<> m_waiter;
    Phase m_phase = Phase::Head;
    bool m_headArrived = false;
    bool m_finished = false;
    bool m_aborted = false;
    bool m_connectTimedOut = false;
    QList<QSslError> m_sslErrors; // why the TLS handshake of the current reply failed
    bool m_yieldBeforeRead = false; // the last chunk left more waiting
    bool m_drainLate = false; // a redirect's body took too long to end
    QTimer *m_connectTimer = nullptr;
    QList<FetchResponse::Redirect> m_redirects;
};

void Exchange::onAbort()
{
    // Set before the reply is aborted, so that the coroutine, once resumed, reports a cancellation
    // and not a network error.
    m_aborted = true;
    if (m_reply && !m_reply->isFinished())
        m_reply->abort();
    // Needed when there is no unfinished reply to emit finished. After a successful abort the slot
    // is already empty and this does nothing.
    wake();
}

void Exchange::startReply()
{
    QNetworkRequest request(m_request.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto &[name, value] : m_request.headers)
        request.setRawHeader(name, value);

    std::optional<QNetworkProxy> proxy;
    if (m_request.proxy)
        proxy = proxyFromUrl(*m_request.proxy);
    QNetworkAccessManager *nam = m_pool->acquire(proxy ? *proxy : proxyFromEnvironment(m_request.url));

    m_headArrived = false;
    m_finished = false;
    m_sslErrors.clear();
    QNetworkReply *reply = m_request.body ? nam->sendCustomRequest(request, m_request.method, *m_request.body)
                                          : nam->sendCustomRequest(request, m_request.method);
    // Its slot in the manager is free when the reply is gone, not when it finishes: a manager let
    // go would take an answer not yet read with it.
    std::weak_ptr<ConnectionPool> pool = m_pool;
    QObject::connect(reply, &QObject::destroyed, nam, [pool, nam] {
        if (auto owner = pool.lock())
            owner->release(nam);
    });
    m_reply = reply;
    std::weak_ptr<Exchange> weak = weak_from_this();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [weak, reply] {
        auto self = weak.lock();
        if (!self || self->m_reply != reply)
            return;
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            self->m_headArrived = true;
        self->wake();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak, reply] {
        auto self = weak.lock();
        if (self && self->m_reply == reply)
            self->wake();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply] {
        auto self = weak.lock();
        if (!self || self->m_reply != reply)
            return;
        self->m_finished = true;
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            self->m_headArrived = true;
        if (self->m_connectTimer)
            self->m_connectTimer->stop();
        self->wake();
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [weak, reply](const QList<QSslError> &errors) {
        if (auto self = weak.lock(); self && self->m_reply == reply)
            self->m_sslErrors = errors;
    });
    if (m_request.connectTimeout) {
        if (!m_connectTimer) {
            m_connectTimer = new QTimer;
            m_connectTimer->setSingleShot(true);
        }
        m_connectTimer->disconnect();
        QObject::connect(m_connectTimer, &QTimer::timeout, reply, [weak, reply] {
            auto self = weak.lock();
            if (!self || self->m_reply != reply || self->m_headArrived)
                return;
            self->m_connectTimedOut = true;
            reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::requestSent, m_connectTimer, &QTimer::stop);
        m_connectTimer->start(std::max(0, *m_request.connectTimeout));
    }
}

QCoro::Task<void> Exchange::sendHead()
{
    std::weak_ptr<Exchange> weak = weak_from_this();
    if (m_signal)
        m_listener = m_signal->addListener([weak] {
            if (auto self = weak.lock())
                self->onAbort();
        });

    unsigned followed = 0;
    while (true) {
        startReply();
        while (!m_headArrived && !m_finished && !m_aborted)
            co_await Wait{this};
        if (m_aborted) {
            if (m_reply && !m_reply->isFinished())
                m_reply->abort();
            throw HttpError(std::string("Request canceled"));
        }
        if (!m_headArrived || m_connectTimedOut)
            throw sendError(m_request.url, sendFailureCause(m_reply, m_sslErrors, m_connectTimedOut));

        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || !m_reply->hasRawHeader("location") || m_request.maxRedirections == 0)
            break;

        const QUrl current = m_request.url;
        if (followed >= m_request.maxRedirections)
            throw redirectError(current);
        const QUrl location = QUrl::fromEncoded(m_reply->rawHeader("location"));
        const QUrl next = current.resolved(location);
        if (!location.isValid() || !next.isValid() || !HostPermissionPolicy::isHttpUrlAllowed(urlText(next)))
            throw redirectError(current);
        ++followed;
        {
            FetchResponse::Redirect hop{status, urlText(current), m_request.method, {}};
            for (const auto &[name, value] : m_reply->rawHeaderPairs())
                hop.headers.append({name.toLower(), value});
            m_redirects.append(std::move(hop));
        }

        const bool post = m_request.method == "POST";
        if (((status == 301 || status == 302) && post) || (status == 303 && m_request.method != "HEAD")) {
            m_request.method = "GET";
            m_request.body.reset();
            m_request.headers.removeIf([](const auto &h) { return h.first == "content-type" || h.first == "content-length"; });
        }
        if (!sameOrigin(current, next)) {
            m_request.headers.removeIf([](const auto &h) {
                return h.first == "authorization" || h.first == "cookie" || h.first == "cookie2" || h.first == "proxy-authorization"
                    || h.first == "www-authenticate";
            });
        }
        // A short redirect body is let to end, so its connection is left for the next hop; a long
        // one, or one that does not end at once, is cut as before.
        bool known = false;
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if ((!known || length <= kDrainBytes) && !m_finished) {
            m_drainLate = false;
            QTimer::singleShot(kDrainMs, m_reply, [weak] {
                if (auto self = weak.lock()) {
                    self->m_drainLate = true;
                    self->wake();
                }
            });
            while (!m_finished && !m_aborted && !m_drainLate && m_reply->bytesAvailable() <= kDrainBytes)
                co_await Wait{this};
            if (m_aborted) {
                if (m_reply && !m_reply->isFinished())
                    m_reply->abort();
                throw HttpError(std::string("Request canceled"));
            }
        }
        m_request.url = next;
        QNetworkReply *old = m_reply;
        m_reply = nullptr;
        if (!old->isFinished())
            old->abort();
        old->deleteLater();
    }
    m_phase = Phase::Body;
}

QCoro::Task<std::optional<QByteArray>> Exchange::readBody()
{
    while (true) {
        if (m_phase == Phase::Released)
            co_return std::nullopt;
        if (m_aborted) {
            cancelBody();
            throw HttpError(std::string("Request cancelled"));
        }
        if (m_reply && m_reply->bytesAvailable() > 0) {
            // A fast server leaves tens of megabytes waiting in the reply: they are handed on a
            // megabyte per turn of the event loop, so no single turn holds the GUI thread long.
            if (std::exchange(m_yieldBeforeRead, false)) {
                YieldTurn turn;
                co_await turn;
                continue;
            }
            QByteArray chunk = m_reply->read(kMaxChunkBytes);
            m_yieldBeforeRead = m_reply->bytesAvailable() > 0;
            co_return chunk;
        }
        if (m_finished) {
            const auto error = m_reply ? m_reply->error() : QNetworkReply::NoError;
            m_phase = Phase::Released;
            // Errors from 200 up describe the HTTP status, which is an ordinary answer.
            if (error != QNetworkReply::NoError && (int(error) < 200 || error == QNetworkReply::ProtocolFailure))
                throw bodyError(m_request.url);
            co_return std::nullopt;
        }
        co_await Wait{this};
    }
}

// Ties the exchange's lifetime to the response given to the caller: while it is held, the exchange
// stays registered as in flight.
class NetworkResponse : public FetchResponse
{
public:
    NetworkResponse(std::shared_ptr<Exchange> exchange, bool body) : m_exchange(std::move(exchange)), m_body(body)
    {
        // Nothing will be read, so the transfer is ended right away instead of when the response
        // is dropped.
        if (!m_body)
            m_exchange->cancelBody();
    }
    // A read still pending holds the exchange itself, finds it released and returns the end of the
    // body.
    ~NetworkResponse() override { m_exchange->cancelBody(); }
    bool hasBody() const override { return m_body; }
    QCoro::Task<std::optional<QByteArray>> read() override
    {
        if (!m_body)
            co_return std::nullopt;
        auto exchange = m_exchange; // alive across the wait
        co_return co_await exchange->readBody();
    }
    void cancel() override { m_exchange->cancelBody(); }

private:
    std::shared_ptr<Exchange> m_exchange;
    bool m_body;
};

// Throws on malformed UTF-8 instead of putting replacement characters in its place.
QString decodeHeaderValue(const QByteArray &value)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(value);
    if (decoder.hasError())
        throw HttpError(std::string("invalid UTF-8 in a response header value"));
    return text;
}

} // namespace

// Reads one cookie per line, in the form that save() writes. If the file cannot be opened, the jar
// stays as it was.
void CookieJar::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QList<QNetworkCookie> cookies;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        for (const QNetworkCookie &cookie : QNetworkCookie::parseCookies(line)) {
            // Entries that expired since they were saved are left out, as are those without a
            // domain, which could not be matched to a host.
            if (!cookie.isSessionCookie() && cookie.expirationDate() > now && !cookie.domain().isEmpty())
                cookies.append(cookie);
        }
    }
    // Replaces the jar's content rather than adding to it, so loading belongs before the first
    // request.
    setAllCookies(cookies);
}

bool CookieJar::save(const QString &path) const
{
    // Cookies can be credentials: owner-only, like the other files of the app.
    constexpr auto kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(kOwnerOnly);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QNetworkCookie &cookie : allCookies()) {
        if (cookie.isSessionCookie() || cookie.expirationDate() <= now)
            continue;
        file.write(cookie.toRawForm(QNetworkCookie::Full));
        file.write("\n");
    }
    return file.commit() && QFile::setPermissions(path, kOwnerOnly);
}

PreparedRequest prepareRequest(const QString &url, const FetchOptions &options)
{
    PreparedRequest prepared;
    prepared.method = options.method.isEmpty() ? QByteArray("GET") : options.method;
    // Standard method names are normalised to upper case, others kept as given.
    for (const char *m : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH"})
        if (prepared.method.compare(m, Qt::CaseInsensitive) == 0)
            prepared.method = m;

    // As a standard header list iterates: lower-case names, sorted, repeats joined with ", ".
    std::map<QByteArray, QByteArray> combined;
    for (const auto &[rawName, rawValue] : options.headers) {
        if (!isValidHeaderName(rawName))
            throw HttpError("invalid HTTP header name: " + QString::fromLatin1(rawName));
        const QByteArray value = trimHttpSpace(rawValue);
        if (!isValidHeaderValue(value))
            throw HttpError("invalid HTTP header value for " + QString::fromLatin1(rawName));
        const QByteArray name = rawName.toLower();
        auto [it, inserted] = combined.try_emplace(name, value);
        if (!inserted)
            it->second += ", " + value;
    }
    for (const auto &[name, value] : combined)
        if (!isForbiddenHeader(name))
            prepared.headers.append({name, value});

    const QUrl parsed(url);
    if (!HostPermissionPolicy::isHttpUrlAllowed(url))
        throw HttpError("url not allowed on the configured scope: " + url);
    prepared.url = parsed;

    if (options.body && !options.body->isEmpty())
        prepared.body = *options.body;
    if (!prepared.body && (prepared.method == "POST" || prepared.method == "PUT"))
        prepared.headers.append(QPair<QByteArray, QByteArray>("content-length", "0"));
    // Never advertise compression, so bodies arrive exactly as sent and Qt never inflates them.
    prepared.headers.append(QPair<QByteArray, QByteArray>("accept-encoding", "identity"));
    if (!hasHeader(prepared.headers, "user-agent"))
        prepared.headers.append(QPair<QByteArray, QByteArray>("user-agent", kDefaultUserAgent));
    if (!hasHeader(prepared.headers, "accept"))
        prepared.headers.append(QPair<QByteArray, QByteArray>("accept", "*/*"));
    if (options.sendOrigin)
        prepared.headers.append(QPair<QByteArray, QByteArray>("origin", kAppOrigin));

    prepared.maxRedirections = options.maxRedirections.value_or(10);
    prepared.connectTimeout = options.connectTimeout;
    prepared.proxy = options.proxy;
    return prepared;
}

// A status outside the table, such as 299, gives an empty string.
QString reasonPhrase(int status)
{
    static const std::map<int, const char *> phrases = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    const auto it = phrases.find(status);
    return it == phrases.end() ? QString() : QString::fromLatin1(it->second);
}

// Returns nothing for text that is empty, has no host or names another scheme, and leaves the
// fallback to the caller.
std::optional<QNetworkProxy> proxyFromUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // "proxy:3128" alone would be parsed with "proxy" as its scheme, so http is assumed when no
    // "://" is present.
    QUrl url(trimmed.contains(QLatin1String("://")) ? trimmed : QStringLiteral("http://") + trimmed);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme();
    QNetworkProxy proxy;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port(scheme == QLatin1String("https") ? 443 : 80)));
    else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h"))
        proxy = QNetworkProxy(QNetworkProxy::Socks5Proxy, url.host(), quint16(url.port(1080)));
    else
        return std::nullopt;
    // The URL holds these percent-encoded, but the proxy needs the plain text: "a%40b" becomes
    // "a@b".
    proxy.setUser(url.userName(QUrl::FullyDecoded));
    proxy.setPassword(url.password(QUrl::FullyDecoded));
    return proxy;
}

// Exceptions in NO_PROXY are examined first; then the variable for the scheme applies, then
// ALL_PROXY. Without a usable value the connection is direct.
QNetworkProxy proxyFromEnvironment(const QUrl &url)
{
    // The lower-case variable wins; the upper-case one is read when it is unset or empty.
    auto env = [](const char *upper) -> QString {
        const QByteArray lower = QByteArray(upper).toLower();
        QString value = qEnvironmentVariable(lower.constData());
        if (value.isEmpty())
            value = qEnvironmentVariable(upper);
        return value;
    };

    const QString host = url.host().toLower();
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    const QStringList noProxy = env("NO_PROXY").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString entry : noProxy) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return QNetworkProxy(QNetworkProxy::NoProxy);
        // "intranet:8080" applies to port 8080 only. Requiring exactly one colon keeps a bare IPv6
        // address from being cut at its last group.
        if (const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
            colon > 0 && !entry.contains(QLatin1Char(']')) && entry.count(QLatin1Char(':')) == 1) {
            // Text that is not a number converts to 0, so such an entry normally matches nothing.
            if (entry.mid(colon + 1).toInt() != port)
                continue;
            entry.truncate(colon);
        }
        // "*.corp", ".corp" and "corp" all reduce to "corp".
        if (entry.startsWith(QLatin1String("*.")))
            entry.remove(0, 1);
        if (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        // QUrl::host() returns IPv6 addresses without brackets, so they are removed for the
        // comparison.
        if (entry.startsWith(QLatin1Char('[')) && entry.endsWith(QLatin1Char(']')))
            entry = entry.mid(1, entry.size() - 2);
        // The dot in front of the suffix keeps whole labels: "corp" matches "corp" and "a.corp"
        // but not "mycorp".
        if (!entry.isEmpty() && (host == entry || host.endsWith(QLatin1Char('.') + entry)))
            return QNetworkProxy(QNetworkProxy::NoProxy);
    }

    QString value;
    if (url.scheme() == QLatin1String("https"))
        value = env("HTTPS_PROXY");
    else if (!qEnvironmentVariableIsSet("REQUEST_METHOD")) // CGI: HTTP_PROXY may come from a request header
        value = env("HTTP_PROXY");
    // Also reached when HTTP_PROXY was ignored because of REQUEST_METHOD.
    if (value.isEmpty())
        value = env("ALL_PROXY");
    if (const auto proxy = proxyFromUrl(value))
        return *proxy;
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

// Created on first use as a child of the application object, which should therefore exist by then
// and deletes the client at its end.
HostHttpClient &HostHttpClient::instance()
{
    static HostHttpClient *client = new HostHttpClient(QCoreApplication::instance());
    return *client;
}

// One jar for all requests, owned by the client, so cookies set by one answer are there for the
// next.
HostHttpClient::HostHttpClient(QObject *parent) : QObject(parent), m_jar(new CookieJar(this)) { }

// finishPendingWork() waits for this to reach zero, so a response that is held on to delays the
// exit until the timeout.
int HostHttpClient::requestsInFlight() { return int(g_exchanges.size()); }

void HostHttpClient::abortAll()
{
    // Works on a copy, because an abort may run code that ends other exchanges and changes the
    // set. The membership test skips those that are gone before their pointer is used.
    const std::set<Exchange *> exchanges = g_exchanges;
    for (Exchange *exchange : exchanges)
        if (g_exchanges.contains(exchange))
            exchange->abort();
}

QString HostHttpClient::cookieFile() { return appDataDir() + QStringLiteral("/.cookies"); }

ConnectionPoolPtr HostHttpClient::newConnectionPool() const { return std::make_shared<ConnectionPool>(m_jar); }

QCoro::Task<FetchResponsePtr> HostHttpClient::fetch(QString url, FetchOptions options, ConnectionPoolPtr pool)
{
    AbortSignalPtr signal = options.signal;
    if (signal && signal->aborted())
        throw HttpError(std::string("Request cancelled"));
    const QString scheme = QUrl(url).scheme().toLower();
    if (scheme == QLatin1String("data"))
        co_return dataUrlResponse(url);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw HttpError("scheme " + scheme + " not supported");

    PreparedRequest prepared = prepareRequest(url, options);
    if (signal && signal->aborted())
        throw HttpError(std::string("Request cancelled"));

    if (!pool)
        pool = newConnectionPool();
    auto exchange = std::make_shared<Exchange>(std::move(prepared), std::move(pool), signal);
    auto head = exchange->sendHead();
    co_await head;

    QNetworkReply *reply = exchange->reply();
    auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    HeaderList headers;
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        decodeHeaderValue(value);
        headers.append({name.toLower(), value});
    }
    const bool body = !(status == 101 || status == 103 || status == 204 || status == 205 || status == 304);
    auto response = std::make_shared<NetworkResponse>(exchange, body);
    response->status = status;
    response->statusText = reasonPhrase(status);
    response->url = urlText(exchange->url());
    response->headers = std::move(headers);
    response->redirects = exchange->redirects();
    co_return response;
}

FetchFn hostFetch()
{
    HostHttpClient &client = HostHttpClient::instance();
    return [&client, pool = client.newConnectionPool()](
               QString url, FetchOptions options) { return client.fetch(std::move(url), std::move(options), pool); };
}

} // namespace corvanta::host
