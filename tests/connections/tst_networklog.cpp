#include "connections/Connector.h"
#include "connections/NetworkLog.h"
#include "host/HostHttpClient.h"
#include "mcp/McpClientSession.h"
#include "mcp/StreamableHttpTransport.h"

#include "TestSupport.h"

#include <QtTest>

using namespace corvanta;
using test::waitTask;

namespace {

QByteArray header(const host::HeaderList &headers, const QByteArray &name)
{
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

// Fetches and reads the whole body, as a transport does.
QByteArray fetchAll(const host::FetchFn &fetch, const QString &url, host::FetchOptions options = {})
{
    auto response = waitTask(fetch(url, std::move(options)));
    return waitTask(response->bytes());
}

} // namespace

class TestNetworkLog : public QObject
{
    Q_OBJECT

    test::ServerProcess m_fixture;
    QString m_base;

private slots:
    void initTestCase()
    {
        m_base = test::startHttpFixture(m_fixture);
        QVERIFY2(!m_base.isEmpty(), qPrintable(m_fixture.output()));
    }

    void masking_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("bearer keeps its scheme")
            << QByteArray("Authorization") << QByteArray("Bearer abc.def") << QByteArray("Bearer [masked]");
        QTest::newRow("dpop scheme") << QByteArray("authorization") << QByteArray("DPoP xyz") << QByteArray("DPoP [masked]");
        QTest::newRow("bare credential") << QByteArray("Authorization") << QByteArray("abc") << QByteArray("[masked]");
        QTest::newRow("proxy") << QByteArray("Proxy-Authorization") << QByteArray("Basic dXNlcjpwdw==") << QByteArray("Basic [masked]");
        QTest::newRow("cookie") << QByteArray("Cookie") << QByteArray("sid=1; theme=dark") << QByteArray("[masked]");
        QTest::newRow("set-cookie") << QByteArray("set-cookie") << QByteArray("sid=1; HttpOnly") << QByteArray("[masked]");
        QTest::newRow("dpop proof") << QByteArray("DPoP") << QByteArray("eyJhbGciOi.x.y") << QByteArray("[masked]");
        QTest::newRow("api key") << QByteArray("X-API-Key") << QByteArray("k-123") << QByteArray("[masked]");
        QTest::newRow("token header") << QByteArray("X-Upstream-Token") << QByteArray("t") << QByteArray("[masked]");
        QTest::newRow("session id kept") << QByteArray("Mcp-Session-Id") << QByteArray("s-42") << QByteArray("s-42");
        QTest::newRow("content type kept") << QByteArray("Content-Type") << QByteArray("application/json")
                                           << QByteArray("application/json");
    }
    void masking()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, kept);
        QCOMPARE(maskedHeaderValue(name, value), kept);
    }

    void maskedUrlHidesCredentialParameters()
    {
        QCOMPARE(maskedUrl("http://h.example/mcp?access_token=abc&x=1"), QString("http://h.example/mcp?access_token=[masked]&x=1"));
        QCOMPARE(maskedUrl("http://h.example/mcp?x=1"), QString("http://h.example/mcp?x=1"));
    }

    void boundByCountAndBytes()
    {
        NetworkLog byCount(3);
        for (int i = 0; i < 5; ++i)
            byCount.append(NetworkRecord{});
        QCOMPARE(byCount.records().size(), std::size_t(3));
        QCOMPARE(byCount.records().front().id, 3);

        NetworkLog byBytes(100, 200u << 10);
        NetworkRecord big;
        big.responseBody = QByteArray(60 << 10, 'x');
        for (int i = 0; i < 5; ++i)
            byBytes.append(big);
        QCOMPARE(byBytes.records().size(), std::size_t(3));
        QVERIFY(byBytes.footprint() <= 200u << 10);
        // A body growing past the budget keeps the newest row.
        byBytes.update(5, [](NetworkRecord &r) { r.responseBody += QByteArray(300 << 10, 'y'); });
        QCOMPARE(byBytes.records().size(), std::size_t(1));
        QCOMPARE(byBytes.records().front().id, 5);
    }

    // A 401 answer: its row has the status and the credential that went out masked.
    void unauthorizedRow()
    {
        auto log = std::make_shared<NetworkLog>();
        const auto fetch = recordingFetch(host::hostFetch(), log);
        host::FetchOptions options;
        options.method = "POST";
        options.headers = {{"authorization", "Bearer very-secret"}, {"content-type", "application/json"}};
        options.body = QByteArray(R"({"jsonrpc":"2.0"})");
        QCOMPARE(fetchAll(fetch, m_base + "/status?code=401&body=who%20are%20you", options), QByteArray("who are you"));
        QCOMPARE(log->records().size(), std::size_t(1));
        const NetworkRecord &r = log->records().front();
        QCOMPARE(r.kind, NetworkKind::Exchange);
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.status, 401);
        QCOMPARE(header(r.requestHeaders, "authorization"), QByteArray("Bearer [masked]"));
        QCOMPARE(r.requestBody, QByteArray(R"({"jsonrpc":"2.0"})"));
        QCOMPARE(r.responseBody, QByteArray("who are you"));
        QCOMPARE(r.responseBytes, 11);
        QVERIFY(r.durationMs.has_value());
    }

    // Each hop of a redirect is its own row, followed by the answer's.
    void redirectRows()
    {
        auto log = std::make_shared<NetworkLog>();
        const auto fetch = recordingFetch(host::hostFetch(), log);
        const QString target = QUrl::toPercentEncoding("/status?code=200&body=there");
        QCOMPARE(fetchAll(fetch, m_base + "/redirect?status=302&to=" + target), QByteArray("there"));
        QCOMPARE(log->records().size(), std::size_t(2));
        const NetworkRecord &hop = log->records()[0];
        const NetworkRecord &answer = log->records()[1];
        QCOMPARE(hop.kind, NetworkKind::Redirect);
        QCOMPARE(hop.status, 302);
        QCOMPARE(hop.redirectTo, m_base + "/status?code=200&body=there");
        QCOMPARE(answer.kind, NetworkKind::Exchange);
        QCOMPARE(answer.url, hop.redirectTo);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.responseBody, QByteArray("there"));
    }

    // A GET stream that ends is opened again: a reconnect row with the wait and the reason
    // sits between the two openings.
    void reconnectRow()
    {
        auto log = std::make_shared<NetworkLog>();
        mcp::HttpTransportOptions options;
        options.fetch = recordingFetch(host::hostFetch(), log);
        auto transport = std::make_shared<mcp::StreamableHttpTransport>(m_base + "/s/retry", std::move(options));
        waitTask(transport->start());
        waitTask(transport->send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
        auto find = [&](NetworkKind kind) -> const NetworkRecord * {
            for (const auto &r : log->records()) {
                if (r.kind == kind)
                    return &r;
            }
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(find(NetworkKind::Reconnect), 10000);
        const NetworkRecord reconnect = *find(NetworkKind::Reconnect);
        QCOMPARE(reconnect.reason, QString("The server ended the stream"));
        // The server asked for 150 ms; the client waits at least its floor of 250 ms.
        QVERIFY2(reconnect.delayMs && *reconnect.delayMs >= 200, qPrintable(QString::number(reconnect.delayMs.value_or(-1))));
        std::vector<int> getStatuses;
        bool sawReconnect = false;
        for (const auto &r : log->records()) {
            if (r.kind == NetworkKind::Reconnect)
                sawReconnect = true;
            else if (r.method == "GET" && (getStatuses.empty() || sawReconnect))
                getStatuses.push_back(r.status);
        }
        QTRY_VERIFY(log->records().back().status != 0);
        QCOMPARE(getStatuses.front(), 200);
        const NetworkRecord &stream =
            *std::find_if(log->records().begin(), log->records().end(), [](const NetworkRecord &r) { return r.method == "GET"; });
        QCOMPARE(stream.events, std::vector<QByteArray>{QByteArray("retry: 150")});
        waitTask(transport->close());
    }

    // The log as HAR 1.2, parsed back: the members tools require, secrets still masked.
    void harParsesBack()
    {
        auto log = std::make_shared<NetworkLog>();
        const auto fetch = recordingFetch(host::hostFetch(), log);
        host::FetchOptions post;
        post.method = "POST";
        post.headers = {{"authorization", "Bearer very-secret"}, {"content-type", "application/json"}};
        post.body = QByteArray(R"({"jsonrpc":"2.0"})");
        fetchAll(fetch, m_base + "/status?code=401&body=no", post);
        fetchAll(fetch, m_base + "/redirect?status=307&to=" + QUrl::toPercentEncoding("/status?code=200&body=ok"));
        NetworkRecord reconnect;
        reconnect.kind = NetworkKind::Reconnect;
        log->append(reconnect);

        QTemporaryDir dir;
        const QString path = dir.filePath("traffic.har");
        writeHar(path, log->records());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(!text.contains("very-secret"));
        const Json har = Json::parse(text.toStdString());
        QCOMPARE(har["log"]["version"], "1.2");
        QCOMPARE(har["log"]["creator"]["name"], "Corvanta");
        QVERIFY(har["log"]["creator"]["version"].is_string());
        const Json &entries = har["log"]["entries"];
        QCOMPARE(entries.size(), std::size_t(3)); // the 401, the 307 hop, its answer; no reconnect
        for (const Json &e : entries) {
            for (const char *key : {"startedDateTime", "time", "request", "response", "cache", "timings"})
                QVERIFY2(e.contains(key), key);
            QVERIFY(QDateTime::fromString(QString::fromStdString(e["startedDateTime"].get<std::string>()), Qt::ISODateWithMs).isValid());
            for (const char *key : {"method", "url", "httpVersion", "cookies", "headers", "queryString", "headersSize", "bodySize"})
                QVERIFY2(e["request"].contains(key), key);
            for (const char *key :
                {"status", "statusText", "httpVersion", "cookies", "headers", "content", "redirectURL", "headersSize", "bodySize"})
                QVERIFY2(e["response"].contains(key), key);
            QVERIFY(e["response"]["content"].contains("size") && e["response"]["content"].contains("mimeType"));
            for (const char *key : {"send", "wait", "receive"})
                QVERIFY2(e["timings"][key].is_number(), key);
        }
        QCOMPARE(entries[0]["response"]["status"], 401);
        QCOMPARE(entries[0]["request"]["postData"]["text"], R"({"jsonrpc":"2.0"})");
        const Json &auth = entries[0]["request"]["headers"][0];
        QCOMPARE(auth["value"], "Bearer [masked]");
        QCOMPARE(entries[1]["response"]["status"], 307);
        QCOMPARE(entries[1]["response"]["redirectURL"], toStd(m_base + "/status?code=200&body=ok"));
        QCOMPARE(entries[2]["response"]["content"]["text"], "ok");
        QCOMPARE(entries[2]["request"]["queryString"][0]["name"], "code");
    }

    // Real traffic through the connector: a tools/call is a POST row whose answer holds the result.
    void callThroughConnector_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("streamable-http") << "streamable-http";
        QTest::newRow("sse") << "sse";
    }
    void callThroughConnector()
    {
        QFETCH(QString, transport);
        test::ServerProcess server;
        const QString url =
            test::startEverythingServer(server, transport == "sse" ? QStringLiteral("sse") : QStringLiteral("streamableHttp"));
        QVERIFY2(!url.isEmpty(), qPrintable(server.output()));
        Connector connector;
        ConnectionConfig config;
        config.json = {{"id", "cfg-net"}, {"name", "Everything"}, {"transport", toStd(transport)},
            {"http", {{"url", toStd(url)}, {"headers", {{"Authorization", "Bearer configured-secret"}}}, {"authMode", "none"}}}};
        auto connection = waitTask(connector.openLiveConnection(config), 60000);
        QVERIFY(connection);
        const NetworkLogPtr log = connector.networkLog(connection->id);
        QVERIFY(log);
        waitTask(connection->client->callTool(Json{{"name", "echo"}, {"arguments", {{"message", "hello network"}}}}));
        // Over Streamable HTTP the answer comes in the POST's body; over SSE on the GET stream.
        QTRY_VERIFY(std::any_of(log->records().begin(), log->records().end(),
            [](const NetworkRecord &r) { return r.responseBody.contains("hello network") && r.status == 200; }));
        const bool posted = std::any_of(log->records().begin(), log->records().end(), [](const NetworkRecord &r) {
            return r.method == "POST" && r.requestBody.contains("\"tools/call\"") && (r.status == 200 || r.status == 202);
        });
        QVERIFY(posted);
        for (const auto &r : log->records())
            QCOMPARE(header(r.requestHeaders, "authorization"), QByteArray("Bearer [masked]"));
        if (transport == "sse") {
            const auto stream =
                std::find_if(log->records().begin(), log->records().end(), [](const NetworkRecord &r) { return r.isEventStream(); });
            QVERIFY(stream != log->records().end());
            QVERIFY(
                std::any_of(stream->events.begin(), stream->events.end(), [](const QByteArray &e) { return e.contains("hello network"); }));
        }
        waitTask(connector.closeConnection(connection->id));
    }
};

QTEST_GUILESS_MAIN(TestNetworkLog)
#include "tst_networklog.moc"
