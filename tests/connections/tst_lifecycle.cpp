#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"
#include "core/LiveId.h"
#include "host/KeyValueStore.h"
#include "mcp/McpClientSession.h"
#include "mcp/StdioTransport.h"
#include "mcp/StreamableHttpTransport.h"

#include "StoreFixture.h"

#include <QtTest>

using namespace corvanta;
using corvanta::test::processesInGroup;
using corvanta::test::waitTask;

namespace {

qint64 childOf(const Connector &connector, const QString &liveId)
{
    const auto connection = connector.find(liveId);
    auto *stdio = connection ? dynamic_cast<mcp::StdioTransport *>(connection->transport.get()) : nullptr;
    return stdio && stdio->childId() ? qint64(*stdio->childId()) : 0;
}

QStringList methods(const Connector &connector, const QString &liveId)
{
    QStringList out;
    for (const EventRecord &r : connector.snapshotEvents(liveId))
        out.append(eventDirectionText(r.direction) + ' ' + r.method);
    return out;
}

// A real transport under a count of the requests sent through it.
class CountingTransport : public mcp::MessageTransport
{
public:
    CountingTransport(std::shared_ptr<mcp::MessageTransport> inner, std::shared_ptr<int> requests)
        : m_inner(std::move(inner)), m_requests(std::move(requests))
    { }
    QCoro::Task<void> start() override
    {
        m_inner->onmessage = [this](Json &message) {
            if (onmessage)
                onmessage(message);
        };
        m_inner->onerror = [this](const Error &error) {
            if (onerror)
                onerror(error);
        };
        m_inner->onclose = [this] {
            if (onclose)
                onclose();
        };
        auto starting = m_inner->start();
        co_await starting;
    }
    QCoro::Task<void> send(Json message, mcp::SendOptions options) override
    {
        if (message.contains("id") && message.contains("method"))
            ++*m_requests;
        auto sending = m_inner->send(std::move(message), std::move(options));
        co_await sending;
    }
    QCoro::Task<void> close() override
    {
        auto closing = m_inner->close();
        co_await closing;
    }
    std::optional<QString> sessionId() const override { return m_inner->sessionId(); }
    void setProtocolVersion(const QString &version) override { m_inner->setProtocolVersion(version); }

private:
    std::shared_ptr<mcp::MessageTransport> m_inner;
    std::shared_ptr<int> m_requests;
};

} // namespace

class TestLifecycle : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::StoreFixture> m_fixture;
    // Points into the fixture, which owns the store, so it is valid from init() to cleanup().
    ConnectionStore *m_store = nullptr;

    QString addStdio(const QString &name, const QString &command, const QString &args, const QString &cwd = {})
    {
        return m_fixture->addStdio(name, command, args, Json::object(), cwd);
    }
    QString addEverything(const QString &name) { return m_fixture->addEverything(name); }

private slots:
    // Qt Test calls this before each test function, so no configuration or runtime carries over
    // from the one before.
    void init()
    {
        m_fixture = std::make_unique<test::StoreFixture>();
        m_store = m_fixture->store.get();
    }
    // Runs after a failed test as well; the borrowed pointer is cleared before the fixture that
    // owns the store goes.
    void cleanup()
    {
        m_store = nullptr;
        m_fixture.reset();
    }

    void defaultConfigurationConnectsAndLeavesNothingBehind()
    {
        // The default "npx" configuration, run where the pinned server is installed.
        const QString id = m_store->addConfig();
        Json stdio = m_store->config(id)->stdio();
        stdio["cwd"] = toStd(test::sourceDir());
        m_store->updateConfig(id, {{"stdio", stdio}});

        waitTask(m_store->connect(id));
        const ConnectionRuntime rt = m_store->runtime(id);
        QVERIFY2(rt.status == ConnectionStatus::Connected, qPrintable(rt.error.value_or("")));
        QCOMPARE(rt.serverInfo["name"], Json("mcp-servers/everything"));
        QVERIFY(rt.capabilities.contains("tools"));
        QVERIFY(rt.instructions && !rt.instructions->isEmpty());
        const Json *info = m_store->config(id)->info();
        QVERIFY(info && (*info)["testedAt"].get<qint64>() > 0);
        QCOMPARE((*info)["serverInfo"], rt.serverInfo);

        const QStringList log = methods(*m_fixture->connector, *rt.connectionId);
        QVERIFY2(log.contains("outgoing initialize") && log.contains("system connected"), qPrintable(log.join(", ")));
        // Our own notification that the handshake is done sits between the two.
        QVERIFY(log.indexOf("outgoing notifications/initialized") == log.indexOf("outgoing initialize") + 1);
        QVERIFY(log.indexOf("system connected") == log.indexOf("outgoing initialize") + 2);
        QTRY_VERIFY(methods(*m_fixture->connector, *rt.connectionId).contains("incoming stderr"));
        const auto records = m_fixture->connector->snapshotEvents(*rt.connectionId);
        const auto init = std::find_if(records.begin(), records.end(), [](const EventRecord &r) { return r.method == "initialize"; });
        QCOMPARE((*init->request)["protocolVersion"], Json("2025-11-25"));
        QCOMPARE((*init->request)["clientInfo"], Json({{"name", "corvanta"}, {"version", "0.1.0"}}));

        const qint64 group = childOf(*m_fixture->connector, *rt.connectionId);
        QVERIFY(group > 0);
        QTRY_VERIFY(processesInGroup(group).size() >= 2); // npx and the node server it started

        waitTask(m_store->disconnect());
        QCOMPARE(m_store->runtime(id), ConnectionRuntime{});
        QVERIFY(!m_fixture->connector->registry().find(*rt.connectionId));
        QTRY_VERIFY(processesInGroup(group).isEmpty());
    }

    // A configuration without a protocol (Auto) meets the 2025 reference server: one exchange
    // more than the handshake alone (the refused server/discover) and no error in the log.
    void autoMeetsA2025ServerQuietly_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("stdio") << "stdio";
        QTest::newRow("streamable http") << "streamable-http";
    }
    void autoMeetsA2025ServerQuietly()
    {
        QFETCH(QString, transport);
        test::ServerProcess server;
        auto requests = std::make_shared<int>(0);
        auto counting = [requests](std::shared_ptr<mcp::MessageTransport> t) -> std::shared_ptr<mcp::MessageTransport> {
            return std::make_shared<CountingTransport>(std::move(t), requests);
        };
        ConnectorSettings settings;
        settings.transports.stdio = [counting](mcp::StdioOptions options) {
            return counting(std::make_shared<mcp::StdioTransport>(std::move(options)));
        };
        settings.transports.streamableHttp = [counting](QString url, mcp::HttpTransportOptions options) {
            return counting(std::make_shared<mcp::StreamableHttpTransport>(url, std::move(options)));
        };
        m_fixture = std::make_unique<test::StoreFixture>(std::move(settings));
        m_store = m_fixture->store.get();
        QString id;
        if (transport == "stdio") {
            id = addEverything("Everything");
        } else {
            const QString url = test::startEverythingServer(server, QStringLiteral("streamableHttp"));
            QVERIFY(!url.isEmpty());
            id = m_store->addConfig("Everything");
            m_store->updateConfig(id, {{"transport", "streamable-http"}, {"http", {{"url", toStd(url)}, {"headers", Json::object()}}}});
        }
        QVERIFY(!m_store->config(id)->json.contains(kProtocolKey));
        QVERIFY(m_fixture->connect(id));
        QCOMPARE(*requests, 2); // server/discover, refused, then initialize
        const QString live = *m_store->runtime(id).connectionId;
        QCOMPARE(m_fixture->connector->find(live)->client->protocolVersion(), "2025-11-25");
        const QStringList log = methods(*m_fixture->connector, live);
        QVERIFY2(!log.contains("system error"), qPrintable(log.join(", ")));
        QVERIFY2(log.contains("outgoing initialize") && log.contains("system connected"), qPrintable(log.join(", ")));
    }

    void gatewayRecordsExactlyWhatItSends()
    {
        const QString id = addEverything("Everything");
        waitTask(m_store->connect(id));
        ActiveRequester requester(m_store);
        QVERIFY(requester.connectionId());
        const QString live = *requester.connectionId();

        waitTask(requester.request(mcp::MethodId::Ping));
        const Json echo = waitTask(
            requester.request(mcp::MethodId::CallTool, Json{{"name", "echo"}, {"arguments", {{"message", "hi"}}}, {"_meta", {{"x", 1}}}}));
        QCOMPARE(echo["content"][0]["text"], Json("Echo: hi"));
        waitTask(requester.request(mcp::MethodId::SetLoggingLevel, Json{{"level", "debug"}, {"extra", true}}));

        try {
            waitTask(requester.request(mcp::MethodId::GetPrompt, Json{{"name", "no-such-prompt"}}));
            QFAIL("an unknown prompt must fail");
        } catch (const McpRequestError &e) {
            QVERIFY2(e.message().startsWith("MCP error "), qPrintable(e.message()));
        }

        std::vector<EventRecord> outgoing;
        for (const EventRecord &r : m_fixture->connector->snapshotEvents(live))
            // The answer to the server's own roots/list is not a gateway record.
            if (r.direction == EventDirection::Outgoing && r.method != "initialize" && r.method != "roots/list"
                && r.method != "notifications/initialized")
                outgoing.push_back(r);
        QCOMPARE(outgoing.size(), std::size_t(4));
        QCOMPARE(outgoing[0].method, QString("ping"));
        QCOMPARE(*outgoing[0].request, Json::object());
        QCOMPARE(*outgoing[0].response, Json::object());
        // Recorded as given, with the progress token the call was sent with.
        const Json meta = (*outgoing[1].request)["_meta"];
        QCOMPARE(meta["x"], Json(1));
        QVERIFY(meta["progressToken"].is_number_integer());
        QCOMPARE(outgoing[3].method, QString("prompts/get"));
        QVERIFY(outgoing[3].error && !outgoing[3].response);
        QCOMPARE((*outgoing[3].error)["name"], Json("McpError"));
        QVERIFY((*outgoing[3].error).contains("code"));

        // The live id vanishes: the view sees the gateway's text, the banner the lost connection.
        waitTask(m_fixture->connector->closeConnection(live));
        try {
            waitTask(requester.request(mcp::MethodId::Ping));
            QFAIL("a closed connection must fail");
        } catch (const McpRequestError &e) {
            QCOMPARE(e.message(), QString("Connection not found. It may have been closed — reconnect."));
            QCOMPARE(e.code(), std::optional<QString>("NO_CONNECTION"));
        }
        QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Error);
        QCOMPARE(m_store->runtime(id).error, std::optional<QString>("The server connection was lost. Reconnect to continue."));
        try {
            waitTask(requester.request(mcp::MethodId::Ping));
            QFAIL("not connected must fail");
        } catch (const McpRequestError &e) {
            QCOMPARE(e.message(), QString("Not connected to a server."));
        }
    }

    void aLargeAnswerGoesWhenTheNextRequestIsSent()
    {
        const Json config = {{"tools", Json::array({{{"name", "big"}, {"inputSchema", {{"type", "object"}}}}})}};
        const QString id = m_fixture->addFixtureServer("Big", "tools-server.js", "'" + toQString(config.dump()) + "'");
        QVERIFY(m_fixture->connect(id));
        ActiveRequester requester(m_store);
        std::weak_ptr<const Json> answer;
        {
            const SharedJson result = waitTask(
                requester.requestShared(mcp::MethodId::CallTool, Json{{"name", "big"}, {"arguments", {{"mb", 40}, {"kind", "prose"}}}}));
            QVERIFY((*result)["content"][0]["text"].get_ref<const std::string &>().size() >= (40u << 20));
            answer = result.pointer();
        }
        QVERIFY(!answer.expired()); // the log keeps its newest record whole
        // Gone once the next request is sent, not only when its answer has been read beside it.
        auto ping = requester.request(mcp::MethodId::Ping);
        QVERIFY(answer.expired());
        waitTask(std::move(ping));
    }

    void missingProgramLeavesTheConfigurationAlone()
    {
        const QString id = addStdio("Missing", "corvanta-no-such-program", "--stdio");
        const Json before = m_store->config(id)->json;
        const auto registered = m_fixture->connector->registry().ids();
        waitTask(m_store->connect(id));
        QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Error);
        QCOMPARE(m_store->runtime(id).error, std::optional<QString>("program not found: corvanta-no-such-program"));
        QCOMPARE(m_store->config(id)->json, before);
        QCOMPARE(m_fixture->connector->registry().ids(), registered);
    }

    void storedArgumentListIsRefusedAtOnce()
    {
        // Written by hand as other clients write it: the program must not start without them.
        const QString id = addStdio("List", "node", "x");
        Json stdio = m_store->config(id)->stdio();
        stdio["args"] = Json::array({toStd(test::everythingServerScript()), "stdio"});
        m_store->updateConfig(id, {{"stdio", stdio}});
        QElapsedTimer clock;
        clock.start();
        waitTask(m_store->connect(id), 10000);
        QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Error);
        QCOMPARE(m_store->runtime(id).error, std::optional<QString>("args must be a string"));
        QVERIFY(clock.elapsed() < 5000);
    }

    void failedStartShowsWhatTheServerSaid()
    {
        // A typo in the script path: node explains it on stderr and exits before the handshake.
        const QString id = addStdio("Typo", "node", "/no/such/script.js");
        waitTask(m_store->connect(id));
        const ConnectionRuntime rt = m_store->runtime(id);
        QCOMPARE(rt.status, ConnectionStatus::Error);
        const QString error = rt.error.value_or(QString());
        // The first line is the protocol error; what the process wrote to stderr follows after the
        // line break.
        QVERIFY2(error.startsWith("MCP error -32000: Connection closed\n"), qPrintable(error));
        QVERIFY2(error.contains("Cannot find module '/no/such/script.js'"), qPrintable(error));
        // Only the last lines: node's stack trace does not flood the banner.
        QVERIFY2(error.count('\n') <= 12, qPrintable(error));
    }

    void serverThatExitsShowsTheErrorAndKeepsItsLog()
    {
        const QString id = addStdio("Crasher", "node", "\"" + test::fixturePath("mcp-crash-after-init.js") + "\"");
        waitTask(m_store->connect(id));
        QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Connected);
        const QString live = *m_store->runtime(id).connectionId;
        QTRY_COMPARE(m_store->runtime(id).status, ConnectionStatus::Error);
        QCOMPARE(m_store->runtime(id).error, std::optional<QString>("The server closed the connection."));
        QCOMPARE(m_store->runtime(id).connectionId, std::optional<QString>(live));
        const auto records = m_fixture->connector->snapshotEvents(live);
        const bool hasStderr = std::any_of(records.begin(), records.end(),
            [](const EventRecord &r) { return r.method == "stderr" && r.message == "fatal: simulated crash"; });
        QVERIFY(hasStderr);
        QCOMPARE(records.back().method, QString("close"));

        // Reconnecting replaces the dead connection and its log.
        waitTask(m_store->connect(id));
        QVERIFY(!m_fixture->connector->registry().find(live));
    }

    void twoConnectionsAreIndependent()
    {
        const QString a = addEverything("A");
        const QString b = addEverything("B");
        waitTask(m_store->connect(a));
        waitTask(m_store->connect(b));
        QCOMPARE(m_store->runtime(a).status, ConnectionStatus::Connected);
        QCOMPARE(m_store->runtime(b).status, ConnectionStatus::Connected);
        QVERIFY(m_store->runtime(a).connectionId != m_store->runtime(b).connectionId);
        QCOMPARE(m_store->activeConfigId(), std::optional<QString>(b));
        waitTask(m_store->disconnect());
        QCOMPARE(m_store->runtime(b).status, ConnectionStatus::Disconnected);
        QCOMPARE(m_store->runtime(a).status, ConnectionStatus::Connected);
        m_store->setActiveConfig(a);
        ActiveRequester requester(m_store);
        QCOMPARE(waitTask(requester.request(mcp::MethodId::Ping)), Json::object());
    }

    void removedWhileConnectingLeavesNothing()
    {
        const QString id = addEverything("Short-lived");
        const auto before = m_fixture->connector->registry().ids();
        auto attempt = m_store->connect(id);
        QCOMPARE(m_store->runtime(id).status, ConnectionStatus::Connecting);
        m_store->removeConfig(id);
        waitTask(std::move(attempt));
        QVERIFY(!m_store->runtimes().contains(id));
        QCOMPARE(m_fixture->connector->registry().ids(), before);
    }

    void liveIdsCountUp()
    {
        // The two prefixes differ on purpose: the number at the end comes from one counter shared
        // by all kinds of id, so the second is exactly one higher.
        const QString first = makeLiveId("conn"), second = makeLiveId("oauth");
        const QStringList a = first.split('_'), b = second.split('_');
        QCOMPARE(a.size(), 3);
        QCOMPARE(b[0], QString("oauth"));
        QCOMPARE(b[2].toLongLong(), a[2].toLongLong() + 1);
        bool ok = false;
        // The middle part has to parse as a positive number in base 36. The conversion sets ok
        // before the right side of && reads it.
        QVERIFY(a[1].toLongLong(&ok, 36) > 0 && ok);
    }
};

QTEST_GUILESS_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
