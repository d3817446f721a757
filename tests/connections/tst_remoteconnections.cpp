// Remote configurations: the headers and bearer token the builder composes, the transport it
// picks, and whole connection attempts through the store against real HTTP peers.
#include "connections/ConnectionRegistry.h"
#include "connections/ConnectionStore.h"
#include "connections/RemoteConnections.h"
#include "host/KeyValueStore.h"
#include "mcp/SseTransport.h"
#include "mcp/StreamableHttpTransport.h"

#include "TestSupport.h"

#include <QtTest>

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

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
        installConnectionLifecycle(*m_store);
    }
    void cleanupTestCase()
    {
        for (const QString &id : ConnectionRegistry::instance().ids())
            waitTask(closeConnection(id));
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
        auto transport = buildRemoteTransport(config, nullptr);
        waitTask(transport->start());
        waitTask(transport->send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}));
        const Json log = Json::parse(test::plainHttp("GET", m_fixtureBase + "/__log").toStdString());
        QCOMPARE(QString::fromStdString(log[0]["headers"]["authorization"].get<std::string>()), authorization);
        QCOMPARE(log[0]["headers"]["x-team"], "blue");
    }

    void transportKinds()
    {
        QVERIFY(dynamic_cast<mcp::SseTransport *>(buildRemoteTransport(remoteConfig("sse", "http://h.example/sse"), nullptr).get()));
        for (const char *kind : {"streamable-http", "http", "something-else"})
            QVERIFY2(dynamic_cast<mcp::StreamableHttpTransport *>(
                         buildRemoteTransport(remoteConfig(kind, "http://h.example/mcp"), nullptr).get()),
                kind);
        try {
            buildRemoteTransport(remoteConfig("streamable-http", "not a url"), nullptr);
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
        QVERIFY2(rt.status == ConnectionStatus::Connected, qPrintable(rt.error.value_or("")));
        QCOMPARE(rt.serverInfo["name"], Json("mcp-servers/everything"));
        QVERIFY(m_store->config(id)->info());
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
    void failedAttemptsShowTheirText()
    {
        QFETCH(QString, transport);
        QFETCH(QString, path);
        QFETCH(QString, error);
        QFETCH(QString, hint);
        const QString url = path.startsWith('/') ? m_fixtureBase + path : path == "sse" ? m_sseUrl : path;
        const QString id = addRemote(transport, url);
        const Json before = m_store->config(id)->json;
        const auto registered = ConnectionRegistry::instance().ids();
        waitTask(m_store->connect(id));
        QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Error);
        QCOMPARE(m_store->runtime(id).error, std::optional<QString>(error));
        QCOMPARE(m_store->runtime(id).hint, hint.isEmpty() ? std::nullopt : std::optional<QString>(hint));
        QCOMPARE(m_store->config(id)->json, before);
        QCOMPARE(ConnectionRegistry::instance().ids(), registered);
    }
};

QTEST_GUILESS_MAIN(TestRemoteConnections)
#include "tst_remoteconnections.moc"
