// The host HTTP client against a scripted local HTTP peer: what servers see, redirects, bodies
// as they arrive, cancellation and failures.
#include "host/AppPaths.h"
#include "host/HostHttpClient.h"

#include "TestSupport.h"

#include <QtTest>

#include <nlohmann/json.hpp>

using namespace corvanta;
using namespace corvanta::host;
using corvanta::test::waitTask;
using Json = nlohmann::ordered_json;

namespace {

// A response together with its body read to the end. The response is kept so that tests can still
// look at status, headers and final URL.
struct Answer
{
    FetchResponsePtr response;
    QByteArray body;
};

// One fetch function for the cases below, as one transport has: they share its connections, so
// the rules for redirects, credentials and cancellation hold with connections reused.
const FetchFn &sharedFetch()
{
    static const FetchFn fetch = hostFetch();
    return fetch;
}

Answer fetchAll(const QString &url, FetchOptions options = {}, const FetchFn &fetch = sharedFetch())
{
    Answer answer;
    answer.response = waitTask(fetch(url, std::move(options)), 20000);
    answer.body = waitTask(answer.response->bytes(), 20000);
    return answer;
}

// What the fixture's /echo saw.
Json echoed(const QString &url, FetchOptions options = {}, const FetchFn &fetch = sharedFetch())
{
    return Json::parse(fetchAll(url, std::move(options), fetch).body.toStdString());
}

// Gives the message of the HttpError raised by the head or the body stage; other exceptions pass
// through. On success it returns a marker text, so a comparison with an expected message fails
// readably.
QString failureOf(const QString &url, FetchOptions options = {})
{
    try {
        fetchAll(url, std::move(options));
    } catch (const HttpError &e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

// Redirect limit and abort signal stay at their defaults. Leaving body at nullopt means that no
// body was given, which the "without body" rows of requestHeaders need.
FetchOptions withHeaders(QByteArray method, HeaderList headers, std::optional<QByteArray> body = std::nullopt)
{
    FetchOptions options;
    options.method = std::move(method);
    options.headers = std::move(headers);
    options.body = std::move(body);
    return options;
}

} // namespace

class TestHostHttpClient : public QObject
{
    Q_OBJECT

    test::TempHome m_home;
    test::ServerProcess m_server;
    QString m_base;

private slots:
    // Qt Test calls this before the other slots and skips them if it fails. An empty base means
    // that the fixture did not start, and its output then becomes the failure text.
    void initTestCase()
    {
        m_base = test::startHttpFixture(m_server);
        QVERIFY2(!m_base.isEmpty(), qPrintable(m_server.output()));
    }

    void requestHeaders_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<HeaderList>("given");
        QTest::addColumn<QVariantMap>("expected"); // header → value, or null when it must be absent

        const QVariant absent;
        QTest::newRow("POST without body") << QByteArray("POST") << HeaderList{}
                                           << QVariantMap{
                                                  {"content-length", "0"}, {"user-agent", QStringLiteral("Corvanta/") + host::kAppVersion}};
        QTest::newRow("GET without body") << QByteArray("GET") << HeaderList{}
                                          << QVariantMap{{"content-length", absent}, {"accept", "*/*"}, {"accept-encoding", "identity"}};
        QTest::newRow("forbidden headers dropped") << QByteArray("GET")
                                                   << HeaderList{{"Cookie", "x=1"}, {"Origin", "http://evil.example"},
                                                          {"Proxy-Authorization", "p"}, {"Sec-Fetch-Mode", "cors"}, {"Host", "other"}}
                                                   << QVariantMap{{"cookie", absent}, {"origin", "http://corvanta.localhost"},
                                                          {"proxy-authorization", absent}, {"sec-fetch-mode", absent}};
        QTest::newRow("own user agent kept") << QByteArray("GET") << HeaderList{{"User-Agent", "mine/1"}}
                                             << QVariantMap{{"user-agent", "mine/1"}};
        QTest::newRow("repeated names joined") << QByteArray("GET")
                                               << HeaderList{{"X-A", "1"}, {"x-a", "2"}, {"Accept", "application/json"}}
                                               << QVariantMap{{"x-a", "1, 2"}, {"accept", "application/json"}};
    }
    void requestHeaders()
    {
        QFETCH(QByteArray, method);
        QFETCH(HeaderList, given);
        QFETCH(QVariantMap, expected);
        const Json seen = echoed(m_base + "/echo", withHeaders(method, given));
        QCOMPARE(seen["method"].get<std::string>(), method.toStdString());
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            const Json &headers = seen["headers"];
            if (it.value().isNull())
                QVERIFY2(!headers.contains(it.key().toStdString()), qPrintable(it.key()));
            else
                QCOMPARE(QString::fromStdString(headers.value(it.key().toStdString(), std::string("(absent)"))), it.value().toString());
        }
    }

    // The messages are compared whole, so a change of wording breaks these rows. The two header
    // rows expect a complaint about the header and not "error sending request", so validation has
    // to come before the connection attempt.
    void invalidRequests_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<HeaderList>("headers");
        QTest::addColumn<QString>("failure");
        QTest::newRow("other scheme") << "ftp://127.0.0.1/file" << HeaderList{} << "scheme ftp not supported";
        QTest::newRow("header name") << "http://127.0.0.1:1/" << HeaderList{{"bad name", "x"}} << "invalid HTTP header name: bad name";
        // A line break inside a value would end the header line early, so the value is refused.
        QTest::newRow("header value") << "http://127.0.0.1:1/" << HeaderList{{"X-A", "a\nb"}} << "invalid HTTP header value for X-A";
        // Here the comma is found but %%% is not base64. The next row has no comma to part the
        // media type from the data, and gets a different message.
        QTest::newRow("bad data url") << "data:text/plain;base64,%%%" << HeaderList{} << "failed to decode data url into bytes";
        QTest::newRow("data url without comma") << "data:text/plain" << HeaderList{} << "failed to process data url";
    }
    void invalidRequests()
    {
        QFETCH(QString, url);
        QFETCH(HeaderList, headers);
        QFETCH(QString, failure);
        QCOMPARE(failureOf(url, withHeaders("GET", headers)), failure);
    }

    // A data URL still yields a normal response with status 200 and a content type. aGVsbG8= is
    // base64 for hello; the second URL has neither media type nor base64 mark, so its data is
    // percent-decoded and %20 becomes a space.
    void dataUrlAnsweredLocally()
    {
        const Answer answer = fetchAll("data:text/plain;base64,aGVsbG8=");
        QCOMPARE(answer.response->status, 200);
        QCOMPARE(answer.response->header("Content-Type"), std::optional<QByteArray>("text/plain"));
        QCOMPARE(answer.body, QByteArray("hello"));
        QCOMPARE(fetchAll("data:,a%20b").body, QByteArray("a b"));
    }

    // 301 and 302 turn a POST into a GET but leave DELETE alone, 303 turns even a PUT into a GET,
    // and 307 and 308 keep the method. The body goes with the method: a POST of {"a":1} answered
    // with 302 reaches /echo as a GET with an empty body, with 307 as the same POST.
    void redirects_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expectedMethod");
        QTest::addColumn<QByteArray>("expectedBody");
        QTest::newRow("302 POST becomes GET") << QByteArray("POST") << 302 << QByteArray("GET") << QByteArray();
        QTest::newRow("301 POST becomes GET") << QByteArray("POST") << 301 << QByteArray("GET") << QByteArray();
        QTest::newRow("303 PUT becomes GET") << QByteArray("PUT") << 303 << QByteArray("GET") << QByteArray();
        QTest::newRow("307 keeps POST and body") << QByteArray("POST") << 307 << QByteArray("POST") << QByteArray("{\"a\":1}");
        QTest::newRow("308 keeps PUT and body") << QByteArray("PUT") << 308 << QByteArray("PUT") << QByteArray("{\"a\":1}");
        QTest::newRow("302 keeps DELETE") << QByteArray("DELETE") << 302 << QByteArray("DELETE") << QByteArray("{\"a\":1}");
    }
    void redirects()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QByteArray, expectedMethod);
        QFETCH(QByteArray, expectedBody);
        // The target is relative, so the client has to resolve it against the URL that redirected.
        const QString url = m_base + QStringLiteral("/redirect?status=%1&to=/echo").arg(status);
        const Answer answer = fetchAll(url, withHeaders(method, {{"content-type", "application/json"}}, QByteArray("{\"a\":1}")));
        QCOMPARE(answer.response->status, 200);
        // The response carries the URL it finally came from, not the one requested.
        QCOMPARE(answer.response->url, m_base + "/echo");
        const Json seen = Json::parse(answer.body.toStdString());
        QCOMPARE(QByteArray::fromStdString(seen["method"].get<std::string>()), expectedMethod);
        QCOMPARE(QByteArray::fromStdString(seen["body"].get<std::string>()), expectedBody);
    }

    void credentialsStayWithTheirOrigin()
    {
        const HeaderList headers = {{"Authorization", "Bearer secret"}, {"X-Other", "kept"}};
        // Same origin: kept.
        Json seen = echoed(m_base + "/redirect?status=302&to=/echo", withHeaders("GET", headers));
        QCOMPARE(seen["headers"].value("authorization", std::string()), "Bearer secret");
        // Another host name for the same server is another origin.
        const QString other = QString(m_base).replace("127.0.0.1", "localhost");
        // The target is a full URL inside a query, so it is percent-encoded to remain a single
        // value. After the change of host Authorization is gone, while X-Other still arrives.
        seen = echoed(m_base + "/redirect?status=302&to=" + QUrl::toPercentEncoding(other + "/echo"), withHeaders("GET", headers));
        QVERIFY(!seen["headers"].contains("authorization"));
        QCOMPARE(seen["headers"].value("x-other", std::string()), "kept");
    }

    void redirectLimits()
    {
        FetchOptions none;
        none.maxRedirections = 0;
        const Answer answer = fetchAll(m_base + "/redirect?status=301&to=/echo", none);
        QCOMPARE(answer.response->status, 301);
        QCOMPARE(answer.response->statusText, QString("Moved Permanently"));
        QCOMPARE(answer.response->header("location"), std::optional<QByteArray>("/echo"));

        // A redirect whose body never ends is followed all the same.
        QCOMPARE(fetchAll(m_base + "/redirect-stall").response->url, m_base + "/echo");

        QCOMPARE(failureOf(m_base + "/loop"), "error following redirect for url (" + m_base + "/loop)");
        FetchOptions two;
        two.maxRedirections = 2;
        QCOMPARE(failureOf(m_base + "/loop", two), "error following redirect for url (" + m_base + "/loop)");
    }

    // No body and an empty body are different things: 204 has none, so hasBody() is false, while a
    // 200 with zero bytes has one that reads as empty.
    void bodiesByStatus()
    {
        const Answer noContent = fetchAll(m_base + "/status?code=204");
        QCOMPARE(noContent.response->status, 204);
        QCOMPARE(noContent.response->statusText, QString("No Content"));
        QVERIFY(!noContent.response->hasBody());

        const Answer empty = fetchAll(m_base + "/status?code=200");
        QVERIFY(empty.response->hasBody() && empty.body.isEmpty());

        // HTTP errors are answers; the reason phrase is ours, never the server's.
        const Answer missing = fetchAll(m_base + "/status?code=404&body=gone");
        QCOMPARE(missing.response->statusText, QString("Not Found"));
        QCOMPARE(missing.body, QByteArray("gone"));
        QVERIFY(!missing.response->ok());
        // 299 has no standard reason phrase, so the text stays empty.
        QCOMPARE(fetchAll(m_base + "/status?code=299").response->statusText, QString());
        const Answer unauthorized = fetchAll(m_base + "/status?code=401&body=who");
        QCOMPARE(unauthorized.response->status, 401);
        QCOMPARE(unauthorized.body, QByteArray("who"));
    }

    // The client hands on the bytes as received, so content-encoding still describes them. 1f 8b
    // is the signature that starts gzip data.
    void compressedBodiesPassUnchanged()
    {
        const Answer answer = fetchAll(m_base + "/gzip");
        QCOMPARE(answer.response->header("content-encoding"), std::optional<QByteArray>("gzip"));
        QVERIFY(answer.body.startsWith("\x1f\x8b"));
    }

    void eventsArriveOneByOne()
    {
        auto response = waitTask(sharedFetch()(m_base + "/ticks?n=3&ms=1000", {}));
        QElapsedTimer clock;
        clock.start();
        QList<qint64> arrivals;
        QByteArray all;
        while (auto chunk = waitTask(response->read())) {
            all += *chunk;
            arrivals.append(clock.elapsed());
        }
        QCOMPARE(all, QByteArray("data: tick 0\n\ndata: tick 1\n\ndata: tick 2\n\n"));
        QVERIFY2(arrivals.size() >= 3, qPrintable(QString::number(arrivals.size())));
        QVERIFY2(arrivals.last() - arrivals.first() >= 1800, qPrintable(QString::number(arrivals.last())));
    }

    void cancellation()
    {
        // Before the request exists.
        FetchOptions early;
        early.signal = std::make_shared<AbortSignal>();
        early.signal->abort();
        QCOMPARE(failureOf(m_base + "/echo", early), QString("Request cancelled"));

        // While the head is awaited.
        FetchOptions head;
        head.signal = std::make_shared<AbortSignal>();
        QTimer::singleShot(200, [signal = head.signal] { signal->abort(); });
        QCOMPARE(failureOf(m_base + "/hang-head", head), QString("Request canceled"));

        // While the body is read.
        FetchOptions body;
        body.signal = std::make_shared<AbortSignal>();
        auto response = waitTask(sharedFetch()(m_base + "/hang-body", body));
        QCOMPARE(waitTask(response->read()), std::optional<QByteArray>("first"));
        QTimer::singleShot(200, [signal = body.signal] { signal->abort(); });
        try {
            waitTask(response->read(), 5000);
            QFAIL("reading went on after the abort");
        } catch (const HttpError &e) {
            QCOMPARE(e.message(), QString("Request cancelled"));
        }
    }

    // On the way out every request ends at once, however far it got, and none is left over.
    void abortAllEndsEveryRequest()
    {
        QTRY_COMPARE(HostHttpClient::requestsInFlight(), 0);
        auto head = sharedFetch()(m_base + "/hang-head", {});
        auto body = waitTask(sharedFetch()(m_base + "/hang-body", {}));
        QCOMPARE(waitTask(body->read()), std::optional<QByteArray>("first"));
        QCOMPARE(HostHttpClient::requestsInFlight(), 2);

        HostHttpClient::abortAll();
        try {
            waitTask(std::move(head), 5000);
            QFAIL("the head came after all");
        } catch (const HttpError &e) {
            QCOMPARE(e.message(), QString("Request canceled"));
        }
        try {
            waitTask(body->read(), 5000);
            QFAIL("reading went on after the abort");
        } catch (const HttpError &e) {
            QCOMPARE(e.message(), QString("Request cancelled"));
        }
        body.reset();
        QTRY_COMPARE(HostHttpClient::requestsInFlight(), 0);
    }

    void transportFailures()
    {
        const quint16 port = test::freePort();
        const QString nobody = QStringLiteral("http://127.0.0.1:%1/mcp").arg(port);
        QCOMPARE(failureOf(nobody),
            QString("error sending request for url (%1): connection refused: nothing listens at 127.0.0.1:%2").arg(nobody).arg(port));

        auto response = waitTask(sharedFetch()(m_base + "/cut-body", {}));
        QCOMPARE(waitTask(response->read()), std::optional<QByteArray>("first"));
        try {
            while (waitTask(response->read(), 5000)) { }
            QFAIL("a cut body ended normally");
        } catch (const HttpError &e) {
            QCOMPARE(e.message(), "request or response body error for url (" + m_base + "/cut-body)");
        }
    }

    // The requests of one fetch function, sequential, of any method, through a redirect on the
    // same server, all come on the one connection the first opened; another fetch function
    // never shares it.
    void connectionsAreReused()
    {
        const FetchFn fetch = hostFetch();
        const FetchOptions post = withHeaders("POST", {{"content-type", "application/json"}}, QByteArray("{\"a\":1}"));
        auto connection = [&](const QString &path, const FetchOptions &options = {}) {
            return echoed(m_base + path, options, fetch)["conn"].get<int>();
        };
        const int first = connection("/echo");
        QSet<int> used;
        for (int i = 0; i < 25; ++i) {
            used.insert(connection("/echo", post));
            used.insert(connection("/echo"));
        }
        used.insert(connection("/redirect?status=302&to=/echo"));
        used.insert(connection("/redirect?status=307&to=/echo", post));
        QCOMPARE(used, QSet<int>{first});

        const FetchFn other = hostFetch();
        const int second = echoed(m_base + "/echo", {}, other)["conn"].get<int>();
        QVERIFY(second != first);
        QCOMPARE(echoed(m_base + "/echo", post, other)["conn"].get<int>(), second);
        QCOMPARE(connection("/echo"), first);
    }

    // Open event streams take connections of their own: seven of them through one fetch
    // function (beyond Qt's six per server and manager) still leave a call beside them answered.
    void streamsNeverStarveOtherRequests()
    {
        const FetchFn fetch = hostFetch();
        std::vector<FetchResponsePtr> streams;
        for (int i = 0; i < 7; ++i) {
            streams.push_back(waitTask(fetch(m_base + "/hang-body", {}), 10000));
            QCOMPARE(waitTask(streams.back()->read(), 10000), std::optional<QByteArray>("first"));
        }
        const Json seen = echoed(m_base + "/echo", withHeaders("POST", {}, QByteArray("x")), fetch);
        QCOMPARE(seen["body"].get<std::string>(), "x");
        // Beside six open streams, an answer that has fully arrived keeps its body until read.
        streams.pop_back();
        auto later = waitTask(fetch(m_base + "/echo", withHeaders("POST", {}, QByteArray("later"))), 10000);
        test::settle(200);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(Json::parse(waitTask(later->bytes(), 10000).toStdString())["body"].get<std::string>(), "later");
        later.reset();
        streams.clear();
        QTRY_COMPARE(HostHttpClient::requestsInFlight(), 0);
    }

    // A cancel ends the exchange under it, never another sharing its connections' manager.
    void abortEndsOnlyItsOwnExchange()
    {
        const FetchFn fetch = hostFetch();
        auto ticks = waitTask(fetch(m_base + "/ticks?n=3&ms=300", {}));
        FetchOptions body;
        body.signal = std::make_shared<AbortSignal>();
        auto hanging = waitTask(fetch(m_base + "/hang-body", body));
        QCOMPARE(waitTask(hanging->read()), std::optional<QByteArray>("first"));
        FetchOptions head;
        head.signal = std::make_shared<AbortSignal>();
        auto waiting = fetch(m_base + "/hang-head", head);

        QByteArray all = waitTask(ticks->read()).value_or(QByteArray());
        body.signal->abort();
        head.signal->abort();
        try {
            waitTask(hanging->read(), 5000);
            QFAIL("reading went on after the abort");
        } catch (const HttpError &e) {
            QCOMPARE(e.message(), QString("Request cancelled"));
        }
        try {
            waitTask(std::move(waiting), 5000);
            QFAIL("the head came after all");
        } catch (const HttpError &e) {
            QCOMPARE(e.message(), QString("Request canceled"));
        }
        all += waitTask(ticks->bytes(), 10000);
        QCOMPARE(all, QByteArray("data: tick 0\n\ndata: tick 1\n\ndata: tick 2\n\n"));
        QCOMPARE(echoed(m_base + "/echo", {}, fetch)["method"].get<std::string>(), "GET");
    }

    void cookieJarPersistsLongLivedCookies()
    {
        fetchAll(m_base + "/setcookie");
        // One jar for the application: another caller's requests carry the cookies too.
        for (const FetchFn &fetch : {sharedFetch(), hostFetch()}) {
            const Json seen = echoed(m_base + "/echo", {}, fetch);
            const QString cookie = QString::fromStdString(seen["headers"].value("cookie", std::string()));
            QVERIFY2(cookie.contains("keep=1") && cookie.contains("session=2"), qPrintable(cookie));
        }

        // Cookies can be credentials: the jar is the owner's only, made anew or over a file
        // that others could read.
        const auto othersBits = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        for (const bool existedOpen : {false, true}) {
            QFile::remove(HostHttpClient::cookieFile());
            if (existedOpen) {
                QFile open(HostHttpClient::cookieFile());
                QVERIFY(open.open(QIODevice::WriteOnly));
                open.close();
                QVERIFY(open.setPermissions(open.permissions() | QFile::ReadGroup | QFile::ReadOther));
            }
            QVERIFY(HostHttpClient::instance().saveCookies());
            const auto perms = QFile::permissions(HostHttpClient::cookieFile());
            QVERIFY2(!(perms & othersBits) && (perms & QFile::ReadOwner) && (perms & QFile::WriteOwner),
                qPrintable(QString::number(int(perms), 16)));
        }
        QCOMPARE(HostHttpClient::cookieFile(), host::appDataDir() + "/.cookies");
        CookieJar reloaded;
        reloaded.load(HostHttpClient::cookieFile());
        QCOMPARE(reloaded.cookies().size(), 1);
        QCOMPARE(reloaded.cookies().first().name(), QByteArray("keep"));

        // A damaged file leaves the jar empty.
        QFile damaged(m_home.path() + "/damaged");
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("\xff\xfe garbage\n=;;;\n");
        damaged.close();
        CookieJar empty;
        empty.load(damaged.fileName());
        QVERIFY(empty.cookies().isEmpty());
    }

    // A proxy may be given as a URL or as bare host:port. The names count in either case, as
    // https_proxy and no_proxy show.
    void proxiesFromTheEnvironment_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("env"); // NAME=value
        QTest::addColumn<QString>("proxy"); // host:port, or empty for none
        QTest::newRow("none") << "http://a.example/" << QStringList{} << "";
        QTest::newRow("http") << "http://a.example/" << QStringList{"HTTP_PROXY=http://p.example:3128"} << "p.example:3128";
        QTest::newRow("lower case") << "https://a.example/" << QStringList{"https_proxy=p.example:8080"} << "p.example:8080";
        QTest::newRow("https ignores HTTP_PROXY") << "https://a.example/" << QStringList{"HTTP_PROXY=p.example:1"} << "";
        QTest::newRow("all proxy") << "https://a.example/" << QStringList{"ALL_PROXY=socks5://s.example:1080"} << "s.example:1080";
        // An entry with a leading dot covers the subdomains, so api.a.example is reached directly.
        // In the next row a.example does not match b.example, and the proxy stays.
        QTest::newRow("no proxy suffix") << "http://api.a.example/" << QStringList{"HTTP_PROXY=p.example:1", "NO_PROXY=.a.example"} << "";
        QTest::newRow("no proxy other") << "http://b.example/" << QStringList{"HTTP_PROXY=p.example:1", "NO_PROXY=a.example"}
                                        << "p.example:1";
        QTest::newRow("no proxy star") << "http://b.example/" << QStringList{"HTTP_PROXY=p.example:1", "no_proxy=*"} << "";
        // Under CGI, where REQUEST_METHOD is set, a request's Proxy header shows up as HTTP_PROXY,
        // so that variable cannot be taken for a local setting.
        QTest::newRow("CGI ignores HTTP_PROXY") << "http://a.example/" << QStringList{"HTTP_PROXY=p.example:1", "REQUEST_METHOD=GET"} << "";
    }
    void proxiesFromTheEnvironment()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, env);
        QFETCH(QString, proxy);
        // Has to name each variable that the rows set, or a value would leak into the next row.
        const char *names[] = {
            "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"};
        // Clears what the machine running the tests has set, as its own proxies would change the
        // results.
        for (const char *name : names)
            qunsetenv(name);
        // Only the first = separates name and value, so a value may contain further ones.
        for (const QString &pair : env)
            qputenv(pair.section('=', 0, 0).toLatin1().constData(), pair.section('=', 1).toUtf8());
        const QNetworkProxy chosen = proxyFromEnvironment(QUrl(url));
        // Cleaning up comes before the comparison because a failing QCOMPARE returns from the slot
        // at once and would leave the variables set.
        for (const char *name : names)
            qunsetenv(name);
        QCOMPARE(chosen.type() == QNetworkProxy::NoProxy ? QString() : chosen.hostName() + ':' + QString::number(chosen.port()), proxy);
    }
};

// Creates an application object without a GUI; the timers and network requests above need its
// event loop.
QTEST_GUILESS_MAIN(TestHostHttpClient)
#include "tst_hosthttpclient.moc"
