// The Streamable HTTP and legacy SSE transports against a scripted HTTP peer
// (tests/fixtures/http-fixture.js): headers, sessions, answers by status and content type,
// resumption and reconnection timing, authorization paths with a scripted authorizer, bad input.
#include "mcp/SseTransport.h"
#include "mcp/StreamableHttpTransport.h"

#include "TestSupport.h"

#include <QtTest>

using namespace corvanta;
using namespace corvanta::mcp;
using corvanta::test::waitTask;

namespace {

// Keeps tokens in memory; what the authorizer leaves here is what the transport sends.
class ScriptedProvider : public oauth::OAuthProvider
{
public:
    // Most of this provider returns fixed or empty values, which is enough because no real
    // authorization runs here: ScriptedAuthorizer only calls saveTokens().
    QString redirectUrl() const override { return QStringLiteral("http://localhost:1"); }
    Json clientMetadata() const override { return Json::object(); }
    QString state() const override { return QStringLiteral("state"); }
    std::optional<Json> clientInformation() const override { return std::nullopt; }
    void saveClientInformation(const Json &) override { }
    // Empty until an authorization pass has saved something, so the first request of a test goes
    // out without a token.
    std::optional<Json> tokens() const override { return m_tokens; }
    void saveTokens(const Json &tokens) override { m_tokens = tokens; }
    void redirectToAuthorization(const QString &url) override { authorizationUrl = url; }
    void saveCodeVerifier(const QString &) override { }
    QString codeVerifier() const override { return QString(); }

    std::optional<Json> m_tokens;
    QString authorizationUrl;
};

// One scripted authorization pass per call: saves the next token and answers the next result.
struct ScriptedAuthorizer
{
    QStringList tokens; // saved in turn; "" saves none
    QList<oauth::AuthResult> results; // answered in turn
    QList<oauth::AuthorizationRequest> requests;
    QString echoBase; // when set, each pass fetches <echoBase>/echo with the pass's client
    QList<Json> echoed;

    // The function works on this object through `this`, so the authorizer must outlive every
    // transport that was given it, and copies of the function all use up the same script. A pass
    // suspended in a fetch also needs the function object itself to stay alive, since a coroutine
    // does not copy its lambda's captures.
    oauth::Authorizer function()
    {
        return [this](oauth::OAuthProviderPtr provider, oauth::AuthorizationRequest request) -> QCoro::Task<oauth::AuthResult> {
            // Recorded before anything can fail, so the number of requests is the number of passes
            // begun.
            requests.append(request);
            if (!echoBase.isEmpty()) {
                // Uses the client the transport handed to this pass, not one of the test's own.
                // The echo then shows which headers that client adds.
                auto fetching = request.fetch(echoBase + "/echo", {});
                auto response = co_await fetching;
                auto reading = response->bytes();
                const QByteArray body = co_await reading;
                echoed.append(Json::parse(body.toStdString()));
            }
            const QString token = tokens.isEmpty() ? QString() : tokens.takeFirst();
            if (!token.isEmpty())
                provider->saveTokens(Json{{"access_token", token.toStdString()}, {"token_type", "Bearer"}});
            // With no result scripted the pass reports success, whether or not it saved a token.
            co_return results.isEmpty() ? oauth::AuthResult::Authorized : results.takeFirst();
        };
    }
};

Json request(int id, const char *method = "tools/list")
{
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", Json::object()}};
}
// Has no id, which makes it a notification. For the Streamable HTTP transport it is also the
// trigger: once the server accepts it with 202, the transport opens its GET stream.
const Json kInitialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};

// Collects what a transport reports.
struct Probe
{
    std::vector<Json> messages;
    QStringList errors;
    int closes = 0;

    // The callbacks write into this probe, so it must still exist whenever the transport reports.
    // The SSE tests attach it before start(), where errors can already occur; for Streamable HTTP
    // after start() is early enough, as that sends nothing yet.
    void attach(MessageTransport &transport)
    {
        transport.onmessage = [this](Json &m) { messages.push_back(m); };
        transport.onerror = [this](const Error &e) { errors.append(e.message()); };
        transport.onclose = [this] { ++closes; };
    }
};

// Catches only the project's own Error and returns its message alone. Any other exception passes
// through and fails the test, so an unexpected kind of failure is not mistaken for an expected
// text.
QString failureOf(QCoro::Task<void> &&task)
{
    try {
        waitTask(std::move(task), 30000);
    } catch (const Error &e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

class TestHttpTransports : public QObject
{
    Q_OBJECT

    test::ServerProcess m_server;
    QString m_base;

    Json fixtureLog() { return Json::parse(test::plainHttp("GET", m_base + "/__log").toStdString()); }
    // Matches the start of the URL, so a query string does not get in the way: "/msg/basic" finds
    // "/msg/basic?sessionId=abc". It also means that "/s/retry" would match "/s/retry-garbage",
    // which only the clearing in init() keeps apart.
    std::vector<Json> logged(const QString &method, const QString &pathPrefix)
    {
        std::vector<Json> out;
        for (const Json &r : fixtureLog())
            if (r["method"] == method.toStdString() && QString::fromStdString(r["url"].get<std::string>()).startsWith(pathPrefix))
                out.push_back(r);
        return out;
    }
    // Returns a transport that is already started. Without options it has no provider, so a 401 is
    // an ordinary error for it.
    std::shared_ptr<StreamableHttpTransport> streamable(const QString &scenario, HttpTransportOptions options = {})
    {
        auto transport = std::make_shared<StreamableHttpTransport>(m_base + "/s/" + scenario, std::move(options));
        waitTask(transport->start());
        return transport;
    }

private slots:
    void initTestCase()
    {
        // An empty base URL means the fixture did not start; its output then becomes the failure
        // message.
        m_base = test::startHttpFixture(m_server);
        QVERIFY2(!m_base.isEmpty(), qPrintable(m_server.output()));
    }
    // Runs before every test and every data row, so counts such as "exactly one GET" refer to that
    // row alone.
    void init() { test::plainHttp("DELETE", m_base + "/__log"); }
    // A closed stream's reader ends on a later turn of the loop; without one it would still be
    // waiting at exit, which the leak checker reports.
    void cleanupTestCase() { test::settle(100); }

    // --- Streamable HTTP -------------------------------------------------------------------

    void postHeadersAndTheGetStream()
    {
        HttpTransportOptions options;
        // Two kinds of configured header: Accept, which the transport needs for itself and must
        // override, and X-Config, which has to go out as given.
        options.headers = {{"Accept", "text/plain"}, {"X-Config", "yes"}};
        auto transport = streamable("plain", options);
        Probe probe;
        probe.attach(*transport);

        waitTask(transport->send(request(1, "initialize")));
        QCOMPARE(probe.messages.size(), std::size_t(1));
        QCOMPARE(probe.messages[0]["id"], 1);
        // Set between the two POSTs, as a session does once initialize has been answered. The
        // first POST must therefore lack the version header and the second must have it.
        transport->setProtocolVersion("2025-11-25");
        waitTask(transport->send(kInitialized));
        // Without this pause the check for a single GET would pass before a retry had the time to
        // happen.
        QTest::qWait(1300); // a refused GET would be retried after 1000 ms

        const auto posts = logged("POST", "/s/plain");
        QCOMPARE(posts.size(), std::size_t(2));
        const Json &first = posts[0]["headers"];
        QCOMPARE(first["accept"], "application/json, text/event-stream");
        QCOMPARE(first["content-type"], "application/json");
        QCOMPARE(first["x-config"], "yes");
        QVERIFY(!first.contains("mcp-protocol-version") && !first.contains("mcp-session-id"));
        QCOMPARE(posts[1]["headers"]["mcp-protocol-version"], "2025-11-25");

        // 202 to the initialized notification opens the GET stream; 405 ends it for good.
        const auto gets = logged("GET", "/s/plain");
        QCOMPARE(gets.size(), std::size_t(1));
        QVERIFY2(gets[0]["headers"].value("accept", std::string()) == "text/event-stream", gets[0].dump().c_str());
        QCOMPARE(gets[0]["headers"]["mcp-protocol-version"], "2025-11-25");
        QVERIFY2(probe.errors.isEmpty(), qPrintable(probe.errors.join(" | ")));
        waitTask(transport->close());
        QCOMPARE(probe.closes, 1);
        QVERIFY(logged("DELETE", "/s/plain").empty()); // the server's session is left to expire
    }

    // A session id counts even when it comes with an error answer: the first POST fails, yet its
    // id is kept and sent with the second.
    void sessionIdTakenFromAnErrorAnswer()
    {
        auto transport = streamable("session");
        Probe probe;
        probe.attach(*transport);
        QCOMPARE(failureOf(transport->send(request(1))), QString("Streamable HTTP error: Error POSTing to endpoint: bad request body"));
        // The same failure is reported twice, thrown from send() and passed to onerror, so a
        // caller that listens to both sees it both times.
        QCOMPARE(probe.errors, QStringList{"Streamable HTTP error: Error POSTing to endpoint: bad request body"});
        QCOMPARE(transport->sessionId(), std::optional<QString>("from-error"));
        waitTask(transport->send(request(2)));
        QCOMPARE(logged("POST", "/s/session")[1]["headers"]["mcp-session-id"], "from-error");
    }

    void answersByContentType()
    {
        auto array = streamable("array");
        Probe probe;
        probe.attach(*array);
        waitTask(array->send(request(7)));
        // One body with a JSON array is split into its messages, delivered in order: the answer to
        // id 7, then a notification.
        QCOMPARE(probe.messages.size(), std::size_t(2));
        QCOMPARE(probe.messages[0]["id"], 7);
        QCOMPARE(probe.messages[1]["method"], "notifications/message");

        QCOMPARE(
            failureOf(streamable("no-content-type")->send(request(1))), QString("Streamable HTTP error: Unexpected content type: null"));
        // The transport is a temporary that lives to the end of the full expression, which is
        // after failureOf() has waited for the send.
        QCOMPARE(failureOf(streamable("html")->send(request(1))), QString("Streamable HTTP error: Unexpected content type: text/html"));

        // A notification's answer is not read, whatever it is.
        waitTask(streamable("html")->send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", Json::object()}}));
    }

    // Only a 202 to the initialized notification opens the GET stream. A 200 accepts the
    // notification as well, but starts nothing.
    void initializedAnswered200OpensNoStream()
    {
        auto transport = streamable("initialized200");
        waitTask(transport->send(kInitialized));
        QTest::qWait(300);
        QVERIFY(logged("GET", "/s/initialized200").empty());
    }

    void eventThatIsNotJsonIsReportedAndReadingGoesOn()
    {
        auto transport = streamable("hello");
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->send(request(3)));
        // The answer comes as an event on a stream, which may still be read after send() has
        // finished, so the test polls for it.
        QTRY_COMPARE(probe.messages.size(), std::size_t(1));
        QCOMPARE(probe.messages[0]["result"]["ok"], true);
        // The event that is not JSON costs one error and no more; the stream stays open and the
        // valid event is delivered.
        QCOMPARE(probe.errors.size(), 1);
    }

    // The stream of the POST breaks off before the answer. The transport then opens a GET with the
    // id of the last event it saw, "e1", and the answer to request 9 arrives on that one.
    void brokenPostStreamResumesWithLastEventId()
    {
        auto transport = streamable("resume");
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->send(request(9)));
        QTRY_VERIFY_WITH_TIMEOUT(probe.messages.size() == 2, 5000);
        QCOMPARE(probe.messages[1]["id"], 9);
        QCOMPARE(probe.messages[1]["result"]["resumedFrom"], "e1");
        const auto post = logged("POST", "/s/resume");
        const auto gets = logged("GET", "/s/resume");
        QCOMPARE(gets.size(), std::size_t(1));
        QCOMPARE(gets[0]["headers"]["last-event-id"], "e1");
        const qint64 delay = gets[0]["t"].get<qint64>() - post[0]["t"].get<qint64>();
        // The delay without a retry from the server is 1000 ms, and 50 ms are allowed for timer
        // inaccuracy. The upper limit is wide because both times are taken at the server and
        // include the life of the first stream.
        QVERIFY2(delay >= 950 && delay < 5000, qPrintable(QString::number(delay)));
    }

    // --- Streamable HTTP, stateless (2026-07-28) -----------------------------------------

    void statelessPostsMirrorTheBody()
    {
        auto transport = streamable("plain");
        transport->setProtocolVersion("2026-07-28");
        Probe probe;
        probe.attach(*transport);
        Json call = request(4, "tools/call");
        call["params"] = Json{{"name", "wetter münchen"}, {"arguments", {{"region", "eu"}}}};
        SendOptions options;
        options.headers = {{"Mcp-Param-Region", "eu"}};
        waitTask(transport->send(call, options));
        waitTask(transport->send(request(5, "resources/read")));
        QTRY_COMPARE(probe.messages.size(), std::size_t(2));
        const auto posts = logged("POST", "/s/plain");
        QCOMPARE(posts.size(), std::size_t(2));
        const Json &first = posts[0]["headers"];
        QCOMPARE(first["mcp-protocol-version"], "2026-07-28");
        QCOMPARE(first["mcp-method"], "tools/call");
        QCOMPARE(first["mcp-name"], "=?base64?d2V0dGVyIG3DvG5jaGVu?=");
        QCOMPARE(first["mcp-param-region"], "eu");
        QCOMPARE(posts[1]["headers"]["mcp-method"], "resources/read");
        QVERIFY(!posts[1]["headers"].contains("mcp-param-region")); // headers belong to their own message
    }

    void brokenStatelessStreamIsSentAgainUnderANewId()
    {
        auto transport = streamable("reissue");
        transport->setProtocolVersion("2026-07-28");
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->send(request(9)));
        QTRY_VERIFY_WITH_TIMEOUT(probe.messages.size() == 2, 5000);
        QCOMPARE(probe.messages[1]["id"], 9); // answered under the id the session knows
        QCOMPARE(probe.messages[1]["result"]["posts"], 2);
        const auto posts = logged("POST", "/s/reissue");
        QCOMPARE(posts.size(), std::size_t(2));
        const Json second = Json::parse(posts[1]["body"].get<std::string>());
        QVERIFY(second["id"] != Json(9));
        QCOMPARE(second["method"], "tools/list");
        QVERIFY(logged("GET", "/s/reissue").empty()); // nothing is resumed
    }

    void alwaysBrokenStreamIsGivenUp()
    {
        auto transport = streamable("always-broken");
        transport->setProtocolVersion("2026-07-28");
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->send(request(3)));
        QTRY_VERIFY_WITH_TIMEOUT(probe.errors.size() == 1, 5000);
        QVERIFY2(probe.errors[0].contains("broke 3 times"), qPrintable(probe.errors[0]));
        QCOMPARE(logged("POST", "/s/always-broken").size(), std::size_t(1 + StreamableHttpTransport::kMaxReissues));
    }

    void modernErrorInTheBodyAnswersTheRequest()
    {
        auto transport = streamable("modern-error");
        transport->setProtocolVersion("2026-07-28");
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->send(request(6)));
        QTRY_COMPARE(probe.messages.size(), std::size_t(1));
        QCOMPARE(probe.messages[0]["id"], 6);
        QCOMPARE(probe.messages[0]["error"]["code"], -32022);
        QCOMPARE(transport->sessionId(), std::nullopt); // no sessions in this revision
        QVERIFY(probe.errors.isEmpty());
    }

    void reconnectionScheduleEnds_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("firstDelay"); // from the end of the first stream to the next GET
        QTest::newRow("server retry below the floor") << "retry" << 250;
        QTest::newRow("retry garbage ignored") << "retry-garbage" << 1000;
    }
    void reconnectionScheduleEnds()
    {
        QFETCH(QString, scenario);
        QFETCH(int, firstDelay);
        auto transport = streamable(scenario);
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->send(kInitialized));
        const QString maximum = "Maximum reconnection attempts (2) exceeded.";
        QTRY_VERIFY_WITH_TIMEOUT(probe.errors.contains(maximum), 15000);
        const QString failed = "Failed to reconnect SSE stream: Streamable HTTP error: Failed to open SSE stream: Internal Server Error";
        QCOMPARE(probe.errors.count(failed), 2);
        QTest::qWait(firstDelay * 2 + 200);
        const auto gets = logged("GET", "/s/" + scenario);
        QCOMPARE(gets.size(), std::size_t(3)); // the stream, then two failed reopenings, then nothing
        const qint64 first = gets[1]["t"].get<qint64>() - gets[0]["t"].get<qint64>();
        const qint64 second = gets[2]["t"].get<qint64>() - gets[1]["t"].get<qint64>();
        QVERIFY2(first >= firstDelay - 50 && first < firstDelay + 2500, qPrintable(QString::number(first)));
        const int expectedSecond = scenario == "retry" ? 375 : 1500;
        QVERIFY2(second >= expectedSecond - 50 && second < expectedSecond + 2500, qPrintable(QString::number(second)));
    }

    void closeEndsTheStreamWithoutReconnecting()
    {
        auto transport = streamable("endless");
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->send(kInitialized));
        // The GET goes out on its own after send() is done, so closing right away could come
        // before there is a stream to end.
        QTRY_COMPARE(logged("GET", "/s/endless").size(), std::size_t(1));
        QTest::qWait(200);
        waitTask(transport->close());
        QCOMPARE(probe.closes, 1);
        // Closing aborts the reader, which still reports the cut stream as an error. This arrives
        // on a later turn and must not be taken for a reason to reconnect.
        QTRY_VERIFY(probe.errors.contains("SSE stream disconnected: Request cancelled"));
        QTest::qWait(1300);
        QCOMPARE(logged("GET", "/s/endless").size(), std::size_t(1));
        // A closed transport stays closed: a later send fails at once with the same cancellation
        // text instead of opening a new connection.
        QCOMPARE(failureOf(transport->send(request(1))), QString("Request cancelled"));
    }

    // The open GET stream and six calls whose answer streams are still open hold seven
    // connections to one server, more than one network manager gives it: a call beside them is
    // still sent and answered at once, and its answer lets the others finish.
    void openStreamsNeverStarveACall()
    {
        auto transport = streamable("hold");
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->send(kInitialized));
        QTRY_COMPARE(logged("GET", "/s/hold").size(), std::size_t(1));
        for (int id = 1; id <= 6; ++id)
            waitTask(transport->send(request(id, "hold")), 10000);
        QCOMPARE(logged("POST", "/s/hold").size(), std::size_t(7));
        waitTask(transport->send(request(7, "release")), 10000);
        QTRY_COMPARE(probe.messages.size(), std::size_t(7));
        QVERIFY2(probe.errors.isEmpty(), qPrintable(probe.errors.join(" | ")));
        waitTask(transport->close());
    }

    // The counterpart to brokenPostStreamResumesWithLastEventId(): the events carried no ids, so
    // there is no point to resume from and no GET may follow the broken stream.
    void postStreamWithoutIdsIsNotResumed()
    {
        auto transport = streamable("cut-no-ids");
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->send(request(4)));
        QTRY_COMPARE(probe.messages.size(), std::size_t(1));
        QTest::qWait(1300);
        QVERIFY(logged("GET", "/s/cut-no-ids").empty());
    }

    void twentyMegabyteEvent()
    {
        auto transport = streamable("big");
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->send(request(5)));
        QTRY_VERIFY_WITH_TIMEOUT(probe.messages.size() == 1, 20000);
        // get_ref looks at the string in place; a plain get would copy all 20 MB just to measure
        // it.
        QCOMPARE(probe.messages[0]["result"]["text"].get_ref<const std::string &>().size(), std::size_t(20 * 1024 * 1024));
    }

    void nothingListening()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1/mcp").arg(test::freePort());
        auto transport = std::make_shared<StreamableHttpTransport>(url, HttpTransportOptions{});
        waitTask(transport->start());
        QVERIFY(failureOf(transport->send(request(1))).startsWith("error sending request for url (" + url + "): connection refused"));
    }

    // One send() covers the whole round: the POST is refused with 401, the authorizer saves a
    // token, and the POST is repeated with it. The caller sees only the final answer.
    void unauthorizedRunsTheAuthorization()
    {
        auto provider = std::make_shared<ScriptedProvider>();
        ScriptedAuthorizer authorizer;
        authorizer.tokens = {"good"};
        authorizer.echoBase = m_base;
        HttpTransportOptions options;
        options.headers = {{"X-Config", "yes"}};
        options.provider = provider;
        options.authorize = authorizer.function();
        auto transport = streamable("auth", options);
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->send(request(1)));
        QCOMPARE(probe.messages.at(0)["result"]["auth"], "Bearer good");
        QCOMPARE(authorizer.requests.size(), 1);
        QCOMPARE(authorizer.requests[0].serverUrl, m_base + "/s/auth");
        // The scope and the metadata URL are not configured anywhere on the client side; they come
        // from the server's challenge and must reach the authorizer unchanged.
        QCOMPARE(authorizer.requests[0].scope, std::optional<QString>("read write"));
        QCOMPARE(authorizer.requests[0].resourceMetadataUrl,
            std::optional<QString>("http://127.0.0.1:1/.well-known/oauth-protected-resource/s/auth"));
        QCOMPARE(authorizer.echoed[0]["headers"]["x-config"], "yes"); // the pass's requests carry the configured headers
    }

    void unauthorizedGetStreamAuthorizesOncePerOpening()
    {
        ScriptedAuthorizer authorizer;
        authorizer.tokens = {"good"};
        HttpTransportOptions options;
        options.provider = std::make_shared<ScriptedProvider>();
        options.authorize = authorizer.function();
        auto transport = streamable("get-auth", options);
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->send(kInitialized));
        // The first GET is refused, the second carries the token. A 401 that the authorization
        // settles is not an error, so the probe must stay empty.
        QTRY_COMPARE(logged("GET", "/s/get-auth").size(), std::size_t(2));
        QCOMPARE(authorizer.requests.size(), 1);
        QCOMPARE(logged("GET", "/s/get-auth")[1]["headers"]["authorization"], "Bearer good");
        QTest::qWait(300);
        QVERIFY2(probe.errors.isEmpty(), qPrintable(probe.errors.join(" | ")));
        waitTask(transport->close());

        // A token the server still refuses: the second 401 of the opening is an ordinary failure,
        // reported by the opening and once more after the initialized notification.
        ScriptedAuthorizer stale;
        stale.tokens = {"stale"};
        options.provider = std::make_shared<ScriptedProvider>();
        options.authorize = stale.function();
        // Starts a new transport with a new provider; the token saved for the first one must not
        // help it.
        auto refused = streamable("get-auth", options);
        Probe refusedProbe;
        refusedProbe.attach(*refused);
        waitTask(refused->send(kInitialized));
        const QString failure = "Streamable HTTP error: Failed to open SSE stream: Unauthorized";
        QTRY_COMPARE(refusedProbe.errors, (QStringList{failure, failure}));
        // One pass for the opening and no more: a server that keeps refusing cannot send the
        // transport round in circles.
        QCOMPARE(stale.requests.size(), 1);

        // A failure that is not one of ours (here the authorizer's) is reported all the same: as an
        // authorization failure is, by the authorization, by the opening and after the notification.
        options.provider = std::make_shared<ScriptedProvider>();
        options.authorize = [](oauth::OAuthProviderPtr, oauth::AuthorizationRequest) -> QCoro::Task<oauth::AuthResult> {
            throw std::runtime_error("keyring locked");
            // Never reached, but a co_return in the body is what makes the lambda a coroutine. The
            // exception is thus kept in the task and appears where that is awaited, not at the
            // call.
            co_return oauth::AuthResult::Authorized;
        };
        auto failing = streamable("get-auth", options);
        Probe failingProbe;
        failingProbe.attach(*failing);
        waitTask(failing->send(kInitialized));
        QTRY_COMPARE(failingProbe.errors, (QStringList{"keyring locked", "keyring locked", "keyring locked"}));
    }

    void authorizationFailures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<bool>("redirect");
        QTest::addColumn<QString>("failure");
        // A list with one empty string is not the same as an empty list: here there is a provider
        // whose pass saves no token, while the last row has no provider at all.
        QTest::newRow("browser needed") << "auth" << QStringList{""} << true << "Unauthorized";
        QTest::newRow("401 again") << "auth" << QStringList{"bad"} << false
                                   << "Streamable HTTP error: Server returned 401 after successful authentication";
        // Two tokens are scripted so that a second pass would have one to use. The 403 with an
        // unchanged challenge has to end the attempts by itself, not a script that ran dry.
        QTest::newRow("403 same challenge") << "scope" << QStringList{"still-not", "still-not"} << false
                                            << "Streamable HTTP error: Server returned 403 after trying upscoping";
        QTest::newRow("no provider: plain 401")
            << "auth" << QStringList{} << false << "Streamable HTTP error: Error POSTing to endpoint: who are you";
    }
    void authorizationFailures()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, tokens);
        QFETCH(bool, redirect);
        QFETCH(QString, failure);
        ScriptedAuthorizer authorizer;
        authorizer.tokens = tokens;
        if (redirect)
            authorizer.results = {oauth::AuthResult::Redirect};
        HttpTransportOptions options;
        // The token list doubles as the switch for authorization. With no tokens the options stay
        // without provider and authorizer, and the server's 401 text is passed on as it is.
        if (!tokens.isEmpty()) {
            options.provider = std::make_shared<ScriptedProvider>();
            options.authorize = authorizer.function();
        }
        auto transport = streamable(scenario, options);
        Probe probe;
        probe.attach(*transport);
        QCOMPARE(failureOf(transport->send(request(1))), failure);
        // Exactly one report for each failed send, however many requests and passes lay behind it.
        QCOMPARE(probe.errors, QStringList{failure});
    }

    // A 403 that names a wider scope is handled like a 401: one pass with the scope "admin", then
    // the POST again.
    void insufficientScopeUpscopes()
    {
        ScriptedAuthorizer authorizer;
        authorizer.tokens = {"scoped"};
        authorizer.echoBase = m_base;
        HttpTransportOptions options;
        options.headers = {{"X-Config", "yes"}};
        options.provider = std::make_shared<ScriptedProvider>();
        options.authorize = authorizer.function();
        auto transport = streamable("scope", options);
        waitTask(transport->send(request(1)));
        QCOMPARE(authorizer.requests.size(), 1);
        QCOMPARE(authorizer.requests[0].scope, std::optional<QString>("admin"));
        QVERIFY(!authorizer.echoed[0]["headers"].contains("x-config")); // upscoping goes without them
        // The last POST in the log is the repeated one; the refused one stands before it.
        QCOMPARE(logged("POST", "/s/scope").back()["headers"]["authorization"], "Bearer scoped");
    }

    // --- Legacy SSE ------------------------------------------------------------------------

    void sseEndpointAndAnswersOnTheStream()
    {
        HttpTransportOptions options;
        options.headers = {{"X-Config", "yes"}};
        auto transport = std::make_shared<SseTransport>(m_base + "/sse/basic", options);
        Probe probe;
        probe.attach(*transport);
        // Nothing can be posted before start(), because the address for it is only learned from
        // the stream.
        QCOMPARE(failureOf(transport->send(request(1))), QString("Not connected"));
        waitTask(transport->start());
        // start() finishes when the endpoint event has come. The address in it is resolved against
        // the connection's own, and its query is kept since it names the session.
        QCOMPARE(transport->endpoint()->toString(), m_base + "/msg/basic?sessionId=abc");
        waitTask(transport->send(request(2)));
        // With this transport the answer does not come with the POST but on the GET stream, so it
        // may arrive after send() has finished.
        QTRY_COMPARE(probe.messages.size(), std::size_t(1));
        QCOMPARE(probe.messages[0]["id"], 2);
        const auto gets = logged("GET", "/sse/basic");
        QCOMPARE(gets[0]["headers"]["accept"], "text/event-stream");
        QCOMPARE(gets[0]["headers"]["x-config"], "yes");
        const auto posts = logged("POST", "/msg/basic");
        QCOMPARE(posts[0]["url"], "/msg/basic?sessionId=abc");
        QCOMPARE(posts[0]["headers"]["content-type"], "application/json");
        waitTask(transport->close());
        QCOMPARE(probe.closes, 1);
    }

    // The last column is the number of onclose calls. Only the endpoint of another origin gives
    // one, as there the stream was already open and had to be closed; the other starts fail
    // without it.
    void sseStartFailures_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("closes");
        QTest::newRow("500") << "500"
                             << "SSE error: Non-200 status code (500)" << 0;
        QTest::newRow("204") << "204"
                             << "SSE error: Server sent HTTP 204, not reconnecting" << 0;
        QTest::newRow("wrong type") << "html"
                                    << "SSE error: Invalid content type, expected \"text/event-stream\"" << 0;
        QTest::newRow("other origin") << "other-origin"
                                      << "Endpoint origin does not match connection origin: http://other.example:1234" << 1;
        QTest::newRow("no endpoint") << "silent"
                                     << "SSE error: no endpoint event within 400 ms" << 0;
    }
    void sseStartFailures()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, failure);
        QFETCH(int, closes);
        auto transport = std::make_shared<SseTransport>(m_base + "/sse/" + scenario, HttpTransportOptions{});
        // Shortens the wait for the endpoint event so that the "silent" row ends soon. The value
        // appears in that row's expected text, so the two must be changed together.
        transport->setEndpointTimeout(400);
        Probe probe;
        probe.attach(*transport);
        QCOMPARE(failureOf(transport->start()), failure);
        QTest::qWait(3300); // longer than the reconnection interval: nothing may follow a failed start
        QCOMPARE(logged("GET", "/sse/" + scenario).size(), std::size_t(1));
        QCOMPARE(probe.closes, closes);
    }

    void sseReconnectsAfterTheStreamEnds()
    {
        auto transport = std::make_shared<SseTransport>(m_base + "/sse/drop", HttpTransportOptions{});
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->start());
        QTRY_VERIFY(logged("GET", "/sse/drop").size() >= 3);
        waitTask(transport->close());
        QVERIFY(probe.errors.size() >= 2);
        QCOMPARE(probe.errors[0], QString("SSE error: "));
        const auto gets = logged("GET", "/sse/drop");
        const qint64 delay = gets[1]["t"].get<qint64>() - gets[0]["t"].get<qint64>();
        // The server's retry of 200 ms, raised to the floor of 250 ms; not the default 3000.
        QVERIFY2(delay >= 240 && delay < 2900, qPrintable(QString::number(delay)));
        QVERIFY(!gets[1]["headers"].contains("last-event-id"));
    }

    void sseUnauthorizedStreamRunsTheAuthorization()
    {
        ScriptedAuthorizer authorizer;
        authorizer.tokens = {"good"};
        HttpTransportOptions options;
        options.provider = std::make_shared<ScriptedProvider>();
        options.authorize = authorizer.function();
        auto transport = std::make_shared<SseTransport>(m_base + "/sse/auth", options);
        Probe probe;
        probe.attach(*transport);
        // The 401 to the stream's GET is settled inside start(): it runs the pass, opens the
        // stream again with the token and returns only when the endpoint is known.
        waitTask(transport->start());
        QCOMPARE(authorizer.requests.size(), 1);
        QCOMPARE(authorizer.requests[0].scope, std::optional<QString>("sse"));
        QCOMPARE(authorizer.requests[0].resourceMetadataUrl, std::optional<QString>("http://127.0.0.1:1/prm"));
        waitTask(transport->send(request(1)));
        QTRY_COMPARE(probe.messages.size(), std::size_t(1));
        // The token obtained for the stream is used for the POSTs too, with no second pass.
        QCOMPARE(logged("POST", "/msg/auth")[0]["headers"]["authorization"], "Bearer good");
        waitTask(transport->close());

        // When the browser is needed, the connect fails and nothing reconnects.
        ScriptedAuthorizer browser;
        browser.results = {oauth::AuthResult::Redirect};
        options.provider = std::make_shared<ScriptedProvider>();
        options.authorize = browser.function();
        // init() runs only before the test, so the GETs of the first transport have to be cleared
        // here for the count of 1 below to be about the second.
        test::plainHttp("DELETE", m_base + "/__log");
        auto refused = std::make_shared<SseTransport>(m_base + "/sse/auth", options);
        QCOMPARE(failureOf(refused->start()), QString("Unauthorized"));
        QTest::qWait(3300);
        QCOMPARE(logged("GET", "/sse/auth").size(), std::size_t(1));
    }

    void sseBadMessagesAndPostFailures()
    {
        auto transport = std::make_shared<SseTransport>(m_base + "/sse/empty-data", HttpTransportOptions{});
        Probe probe;
        probe.attach(*transport);
        waitTask(transport->start());
        // The bad event is reported after a start that succeeded; it does not undo the connection.
        QTRY_COMPARE(probe.errors.size(), 1); // an empty data line is not JSON
        QVERIFY(probe.messages.empty());

        auto failing = std::make_shared<SseTransport>(m_base + "/sse/fail-post", HttpTransportOptions{});
        waitTask(failing->start());
        // A failed POST is thrown from send() with the status and the body of the answer, here
        // "boom".
        QCOMPARE(failureOf(failing->send(request(1))), QString("Error POSTing to endpoint (HTTP 500): boom"));
        waitTask(failing->close());
        waitTask(transport->close());
    }
};

QTEST_GUILESS_MAIN(TestHttpTransports)
#include "tst_httptransports.moc"
