// Remote configurations: the headers and bearer token the builder composes, the transport it
// picks, and whole connection attempts through the store against real HTTP peers.
#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "connections/RemoteConnections.h"
#include "connections/RequestGateway.h"
#include "host/KeyValueStore.h"
#include "mcp/SseTransport.h"
#include "mcp/StreamableHttpTransport.h"

#include "StallMeter.h"
#include "TestSupport.h"

#include <QtTest>

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

// Takes the http section by value so a caller can pass just headers or auth settings. The url is
// written last and replaces one already present in that section.
ConnectionConfig remoteConfig(const QString &transport, const QString &url, Json http = Json::object())
{
    ConnectionConfig config;
    http["url"] = toStd(url);
    config.json = {{"id", "cfg-remote"}, {"name", "Remote"}, {"transport", toStd(transport)}, {"http", http}};
    return config;
}

} // namespace

class TestRemoteConnections : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<host::KeyValueStore> m_storage;
    std::unique_ptr<Connector> m_connector;
    std::unique_ptr<ConnectionStore> m_store;
    test::ServerProcess m_everything;
    test::ServerProcess m_fixture;
    test::ServerProcess m_sse;
    QString m_everythingUrl;
    QString m_sseUrl;
    QString m_fixtureBase;

    QString addRemote(const QString &transport, const QString &url)
    {
        const QString id = m_store->addConfig("Remote");
        m_store->updateConfig(id, {{"transport", toStd(transport)}, {"http", {{"url", toStd(url)}, {"headers", Json::object()}}}});
        return id;
    }
    std::vector<Json> fixtureLog(const QString &method, const QString &path)
    {
        std::vector<Json> out;
        for (const Json &r : Json::parse(test::plainHttp("GET", m_fixtureBase + "/__log").toStdString()))
            if (r["method"] == method.toStdString() && QString::fromStdString(r["url"].get<std::string>()).startsWith(path))
                out.push_back(r);
        return out;
    }
    // How long the server held the POST that carried `rpcMethod` before the client let go of it
    // (-1 while it has not).
    qint64 heldFor(const QString &path, const std::string &rpcMethod)
    {
        const auto posts = fixtureLog("POST", path);
        const auto post = std::find_if(posts.begin(), posts.end(),
            [&](const Json &r) { return r["body"].get<std::string>().find("\"" + rpcMethod + "\"") != std::string::npos; });
        if (post == posts.end())
            return -1;
        const qint64 from = (*post)["t"].get<qint64>();
        for (const Json &close : fixtureLog("CLOSE", path))
            if (close["t"].get<qint64>() >= from)
                return close["t"].get<qint64>() - from;
        return -1;
    }

private slots:
    void initTestCase()
    {
        m_everythingUrl = test::startEverythingServer(m_everything, "streamableHttp");
        QVERIFY2(!m_everythingUrl.isEmpty(), qPrintable(m_everything.output()));
        m_sseUrl = test::startEverythingServer(m_sse, "sse");
        QVERIFY2(!m_sseUrl.isEmpty(), qPrintable(m_sse.output()));
        m_fixtureBase = test::startHttpFixture(m_fixture);
        QVERIFY2(!m_fixtureBase.isEmpty(), qPrintable(m_fixture.output()));
        m_storage = std::make_unique<host::KeyValueStore>(m_dir.path() + "/store");
        m_store = std::make_unique<ConnectionStore>(m_storage.get(), nullptr);
        waitTask(m_store->load());
        m_connector = std::make_unique<Connector>();
        m_connector->attach(*m_store);
    }
    void cleanupTestCase()
    {
        for (const QString &id : m_connector->registry().ids())
            waitTask(m_connector->closeConnection(id));
        m_store.reset();
    }

    void headersAndBearerToken_data()
    {
        QTest::addColumn<QString>("authMode");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("authorization"); // "" when none is sent
        QTest::newRow("bearer, trimmed") << "bearer"
                                         << "  tok \t"
                                         << "Bearer tok";
        QTest::newRow("bearer, blank token") << "bearer"
                                             << "   "
                                             << "Basic configured";
        QTest::newRow("oauth ignores the token") << "oauth"
                                                 << "tok"
                                                 << "Basic configured";
        QTest::newRow("none") << "none"
                              << "tok"
                              << "Basic configured";
    }
    void headersAndBearerToken()
    {
        QFETCH(QString, authMode);
        QFETCH(QString, token);
        QFETCH(QString, authorization);
        const ConnectionConfig config = remoteConfig("streamable-http", m_fixtureBase + "/s/plain",
            {{"headers", {{"Authorization", "Basic configured"}, {"X-Team", "blue"}}}, {"authMode", toStd(authMode)},
                {"bearerToken", toStd(token)}});
        const host::HeaderList headers = remoteHeaders(config);
        QCOMPARE(headers.count({"X-Team", "blue"}), 1);
        const auto auth = std::find_if(headers.begin(), headers.end(), [](const auto &h) { return h.first == "Authorization"; });
        QVERIFY(auth != headers.end());
        QCOMPARE(QString::fromUtf8(auth->second), authorization);
        QCOMPARE(std::count_if(headers.begin(), headers.end(), [](const auto &h) { return h.first.toLower() == "authorization"; }), 1);

        // What the server receives, through the transport the builder made.
        test::plainHttp("DELETE", m_fixtureBase + "/__log");
        auto transport = m_connector->buildTransport(config, nullptr);
        waitTask(transport->start());
        waitTask(transport->send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}));
        const Json log = Json::parse(test::plainHttp("GET", m_fixtureBase + "/__log").toStdString());
        QCOMPARE(QString::fromStdString(log[0]["headers"]["authorization"].get<std::string>()), authorization);
        QCOMPARE(log[0]["headers"]["x-team"], "blue");
    }

    void transportKinds()
    {
        QVERIFY(dynamic_cast<mcp::SseTransport *>(m_connector->buildTransport(remoteConfig("sse", "http://h.example/sse"), nullptr).get()));
        for (const char *kind : {"streamable-http", "http", "something-else"})
            QVERIFY2(dynamic_cast<mcp::StreamableHttpTransport *>(
                         m_connector->buildTransport(remoteConfig(kind, "http://h.example/mcp"), nullptr).get()),
                kind);
        try {
            m_connector->buildTransport(remoteConfig("streamable-http", "not a url"), nullptr);
            QFAIL("an unparsable URL was accepted");
        } catch (const Error &e) {
            QCOMPARE(e.message(), QString("not an http(s) URL: not a url"));
        }
    }

    void connectsThroughTheStore()
    {
        const QString id = addRemote("streamable-http", m_everythingUrl);
        waitTask(m_store->connect(id));
        const ConnectionRuntime rt = m_store->runtime(id);
        // A failed attempt is recorded in the runtime and not thrown by waitTask, so the status
        // has to be checked, with the stored error as the message.
        QVERIFY2(rt.status == ConnectionStatus::Connected, qPrintable(rt.error.value_or("")));
        QCOMPARE(rt.serverInfo["name"], Json("mcp-servers/everything"));
        QVERIFY(m_store->config(id)->info());
        // disconnect() takes no id, yet the runtime of this configuration must end up
        // Disconnected.
        waitTask(m_store->disconnect());
        QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Disconnected);
    }

    void failedAttemptsShowTheirText_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("hint");
        const quint16 port = test::freePort();
        const QString nobody = QStringLiteral("http://127.0.0.1:%1/mcp").arg(port);
        const QString toOAuth = "This server asks for authorization: switch the connection to OAuth";
        QTest::newRow("nothing listening")
            << "streamable-http" << nobody
            << QString("error sending request for url (%1): connection refused: nothing listens at 127.0.0.1:%2").arg(nobody).arg(port)
            << QString();
        QTest::newRow("streamable 404") << "streamable-http"
                                        << "/nowhere"
                                        << "Streamable HTTP error: Error POSTing to endpoint: not found" << QString();
        QTest::newRow("sse 404") << "sse"
                                 << "/nowhere"
                                 << "SSE error: Non-200 status code (404)" << QString();
        QTest::newRow("unparsable url") << "streamable-http"
                                        << "http://"
                                        << "Invalid URL: http://" << QString();
        QTest::newRow("mistyped scheme") << "streamable-http"
                                         << "htp:/x"
                                         << "not an http(s) URL: htp:/x" << QString();
        QTest::newRow("another protocol") << "sse"
                                          << "ftp://example.com/sse"
                                          << "not an http(s) URL: ftp://example.com/sse" << QString();
        QTest::newRow("401 without oauth") << "streamable-http"
                                           << "/status?code=401&body=Unauthorized"
                                           << "Streamable HTTP error: Error POSTing to endpoint: Unauthorized" << toOAuth;
        QTest::newRow("401 on the sse stream") << "sse"
                                               << "/status?code=401&body=Unauthorized"
                                               << "SSE error: Non-200 status code (401)" << toOAuth;
        // The reference server's event-stream URL, spoken to as Streamable HTTP: its framework's
        // error page comes back folded to its status line and text.
        QTest::newRow("html 404 at /sse") << "streamable-http"
                                          << "sse"
                                          << "Streamable HTTP error: Error POSTing to endpoint: HTTP 404 Not Found: Cannot POST /sse"
                                          << "This looks like an SSE endpoint: switch the transport";
    }
    // Servers that take a request and never finish answering it: the request ends with the
    // time-out's error within a second of the time given, and the HTTP exchange under it ends
    // with it (the server sees the client go), while the connection stays.
    void silentServersEndInTheTimeGiven_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("handshake"); // the initialize request is the silent one
        QTest::newRow("initialize never answered") << "streamable-http"
                                                   << "/h/silent-init" << true;
        QTest::newRow("head never sent") << "streamable-http"
                                         << "/h/hang-head" << false;
        QTest::newRow("body shorter than its length") << "streamable-http"
                                                      << "/h/short-body" << false;
        QTest::newRow("event stream stays silent") << "streamable-http"
                                                   << "/h/silent-stream" << false;
        QTest::newRow("event that never ends") << "streamable-http"
                                               << "/h/endless-event" << false;
        QTest::newRow("legacy POST never answered") << "sse"
                                                    << "/hsse/silent-post" << false;
    }
    void silentServersEndInTheTimeGiven()
    {
        QFETCH(QString, transport);
        QFETCH(QString, path);
        QFETCH(bool, handshake);
        constexpr int kTimeout = 1500;
        test::plainHttp("DELETE", m_fixtureBase + "/__log");
        const QString id = addRemote(transport, m_fixtureBase + path);
        m_store->updateConfig(id, {{"requestTimeout", kTimeout}});
        const QString postPath = transport == "sse" ? path.section('/', 2).prepend("/hmsg/") : path;

        waitTask(m_store->connect(id), 15000);
        if (handshake) {
            // Not left "connecting": the attempt failed in the time given.
            QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Error);
            QCOMPARE(m_store->runtime(id).error, std::optional<QString>("MCP error -32001: Request timed out"));
        } else {
            QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Connected);
            ActiveRequester requester(m_store.get());
            QString failure;
            try {
                waitTask(requester.request(mcp::MethodId::ListTools), 15000);
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
            QCOMPARE(failure, QString("MCP error -32001: Request timed out"));
        }
        const std::string method = handshake ? "initialize" : "tools/list";
        QTRY_VERIFY_WITH_TIMEOUT(heldFor(postPath, method) >= 0, 3000);
        const qint64 held = heldFor(postPath, method);
        QVERIFY2(held >= kTimeout - 100 && held <= kTimeout + 1000, qPrintable(QString::number(held)));
        if (!handshake) {
            QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Connected);
            waitTask(m_store->disconnect());
        }
        m_store->removeConfig(id);
    }

    // Cancelling a call whose answer never comes ends it at once, and its exchange with it.
    void cancelEndsTheExchange()
    {
        test::plainHttp("DELETE", m_fixtureBase + "/__log");
        const QString id = addRemote("streamable-http", m_fixtureBase + "/h/hang-head");
        waitTask(m_store->connect(id), 15000);
        ActiveRequester requester(m_store.get());
        mcp::RequestOptions options;
        options.handle = std::make_shared<mcp::RequestHandle>();
        auto call = requester.request(mcp::MethodId::ListTools, std::nullopt, options);
        QTRY_VERIFY(options.handle->id().has_value() && !fixtureLog("POST", "/h/hang-head").empty());
        QTest::qWait(200);
        QElapsedTimer clock;
        clock.start();
        waitTask(options.handle->cancel("user"));
        QString failure;
        try {
            waitTask(std::move(call), 5000);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        QCOMPARE(failure, QString("Cancelled"));
        QTRY_VERIFY_WITH_TIMEOUT(heldFor("/h/hang-head", "tools/list") >= 0, 1000);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        waitTask(m_store->disconnect());
        m_store->removeConfig(id);
    }

    // An answer nested deeper than the parser reads fails its request at once with the parser's
    // reason (its id is read from the top level), not after the request's time-out.
    void tooDeepAnswerFailsItsRequestAtOnce_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("path");
        QTest::newRow("streamable http event") << "streamable-http"
                                               << "/h/deep-sse";
        QTest::newRow("legacy event") << "sse"
                                      << "/hsse/deep-sse";
    }
    void tooDeepAnswerFailsItsRequestAtOnce()
    {
        QFETCH(QString, transport);
        QFETCH(QString, path);
        const QString id = addRemote(transport, m_fixtureBase + path);
        // The fixture answers every request but initialize too deeply, server/discover included.
        m_store->updateConfig(id, {{kProtocolKey, "2025-11-25"}});
        waitTask(m_store->connect(id), 15000);
        QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Connected);
        ActiveRequester requester(m_store.get());
        QElapsedTimer clock;
        clock.start();
        QString failure;
        try {
            waitTask(requester.request(mcp::MethodId::ListTools), 15000);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        QVERIFY2(failure.startsWith("nesting deeper than 1000 levels at position "), qPrintable(failure));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Connected);
        waitTask(m_store->disconnect());
        m_store->removeConfig(id);
    }

    // A GET stream that ends at once asking to be reopened at once ("retry: 0") is reopened
    // after a growing pause, and given up after a few such ends with a message in the log.
    void reconnectionStormIsBounded_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("path");
        QTest::newRow("streamable http") << "streamable-http"
                                         << "/h/retry0";
        QTest::newRow("legacy") << "sse"
                                << "/hsse/retry0";
    }
    void reconnectionStormIsBounded()
    {
        QFETCH(QString, transport);
        QFETCH(QString, path);
        test::plainHttp("DELETE", m_fixtureBase + "/__log");
        const QString id = addRemote(transport, m_fixtureBase + path);
        waitTask(m_store->connect(id), 15000);
        QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Connected);
        const QString live = *m_store->runtime(id).connectionId;
        const QString givenUp = "The event stream ended 5 times in a row without a message; it is not reopened.";
        auto logged = [&] {
            const auto records = m_connector->snapshotEvents(live);
            return std::any_of(records.begin(), records.end(), [&](const EventRecord &r) { return r.message == givenUp; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(logged(), 20000);
        QTest::qWait(300);
        const auto gets = fixtureLog("GET", path);
        // The stream of the handshake (legacy) and five quick ends, each after a pause of at
        // least a quarter of a second that grows.
        QVERIFY2(gets.size() >= 5 && gets.size() <= 6, qPrintable(QString::number(gets.size())));
        qint64 previousGap = 0;
        for (std::size_t i = gets.size() - 4; i < gets.size(); ++i) {
            const qint64 gap = gets[i]["t"].get<qint64>() - gets[i - 1]["t"].get<qint64>();
            QVERIFY2(gap >= 240 && gap >= previousGap, qPrintable(QString::number(gap)));
            previousGap = gap;
        }
        waitTask(m_store->disconnect());
        m_store->removeConfig(id);
    }

    // A 60 MB answer as one JSON body arrives whole; it is parsed off the GUI thread, as over stdio.
    // The longest GUI stall is printed (the figure belongs to the report, not to a pass/fail bound).
    void largeJsonAnswerArrivesWhole()
    {
        const QString id = addRemote("streamable-http", m_fixtureBase + "/h/big");
        waitTask(m_store->connect(id), 15000);
        QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Connected);
        ActiveRequester requester(m_store.get());
        test::StallMeter meter;
        meter.start();
        const SharedJson result =
            waitTask(requester.requestShared(mcp::MethodId::CallTool, Json{{"name", "big"}, {"arguments", Json::object()}}), 60000);
        meter.stop();
        QVERIFY((*result)["content"][0]["text"].get_ref<const std::string &>().size() >= (60u << 20));
        qInfo("60 MB JSON answer over HTTP: longest GUI stall %.0f ms, longest busy stretch %.0f ms CPU", meter.maxStall(),
            meter.maxBusyCpu());
        waitTask(m_store->disconnect());
        m_store->removeConfig(id);
    }

    void failedAttemptsShowTheirText()
    {
        QFETCH(QString, transport);
        QFETCH(QString, path);
        QFETCH(QString, error);
        QFETCH(QString, hint);
        const QString url = path.startsWith('/') ? m_fixtureBase + path : path == "sse" ? m_sseUrl : path;
        const QString id = addRemote(transport, url);
        const Json before = m_store->config(id)->json;
        const auto registered = m_connector->registry().ids();
        waitTask(m_store->connect(id));
        QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Error);
        QCOMPARE(m_store->runtime(id).error, std::optional<QString>(error));
        QCOMPARE(m_store->runtime(id).hint, hint.isEmpty() ? std::nullopt : std::optional<QString>(hint));
        QCOMPARE(m_store->config(id)->json, before);
        QCOMPARE(m_connector->registry().ids(), registered);
    }
};

// Provides an event loop without a GUI, which the asynchronous tasks and processes need.
QTEST_GUILESS_MAIN(TestRemoteConnections)
#include "tst_remoteconnections.moc"
