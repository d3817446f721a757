#pragma once

#include "host/Fetch.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QObject>
#include <QUrl>

#include <optional>

namespace corvanta::host {

// The one cookie jar of the application, kept in ".cookies" between runs.
class CookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    // An unreadable or missing file leaves the jar empty.
    void load(const QString &path);
    // Cookies with an expiry time that has not passed, one raw Set-Cookie form per line.
    bool save(const QString &path) const;
    QList<QNetworkCookie> cookies() const { return allCookies(); }
};

// A request after validation and the client's own additions, ready to be sent.
struct PreparedRequest
{
    QByteArray method;
    QUrl url;
    HeaderList headers; // in sending order, names in lower case
    std::optional<QByteArray> body;
    unsigned maxRedirections = 10;
    std::optional<int> connectTimeout;
    std::optional<QString> proxy;
};

// Validates and prepares a request for an http or https URL. Throws HttpError.
PreparedRequest prepareRequest(const QString &url, const FetchOptions &options);

// The standard reason phrase of a status code; empty for a code without one.
QString reasonPhrase(int status);

// The proxy the environment names for a URL (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY, in
// either case); NoProxy when none applies.
QNetworkProxy proxyFromEnvironment(const QUrl &url);
// A proxy given as a URL text ("http://user:pw@host:port", "socks5://…"); none when unusable.
std::optional<QNetworkProxy> proxyFromUrl(const QString &text);

// Connections kept open between the requests of one caller (a transport, an authorization flow),
// never shared with another caller's.
class ConnectionPool;
using ConnectionPoolPtr = std::shared_ptr<ConnectionPool>;

// Performs every HTTP request of the application, each through its caller's connection pool (a
// long event stream never waits for a connection slot); all share one cookie jar.
class HostHttpClient : public QObject
{
    Q_OBJECT
public:
    static HostHttpClient &instance();
    explicit HostHttpClient(QObject *parent = nullptr);

    // The fetch adapter: completes when the response head has arrived (after redirects); the
    // body is then read chunk by chunk as it arrives. Without a pool the request has connections
    // of its own. Throws HttpError.
    QCoro::Task<FetchResponsePtr> fetch(QString url, FetchOptions options, ConnectionPoolPtr pool = {});
    ConnectionPoolPtr newConnectionPool() const;

    CookieJar *cookieJar() const { return m_jar; }
    // <app data>/.cookies
    static QString cookieFile();
    void loadCookies() { m_jar->load(cookieFile()); }
    bool saveCookies() const { return m_jar->save(cookieFile()); }

    // Requests whose reply is not yet released: one that is aborted still needs an event-loop turn
    // to end, and the waiting coroutines with it. Whoever exits waits for none to be left.
    static int requestsInFlight();
    // Ends every request in flight as its abort signal would ("Request cancelled"); for the exit.
    static void abortAll();

private:
    CookieJar *m_jar;
};

// The fetch function every HTTP caller uses, over HostHttpClient::instance(). Each one returned
// keeps its own connections alive between its requests.
FetchFn hostFetch();

} // namespace corvanta::host
