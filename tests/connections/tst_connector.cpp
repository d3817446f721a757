#include "connections/ConnectionStore.h"
#include "connections/Connector.h"
#include "connections/RequestGateway.h"
#include "host/KeyValueStore.h"

#include "FakeTransport.h"
#include "StoreFixture.h"
#include "TestSupport.h"

#include <QtTest>

using namespace corvanta;
using corvanta::test::FakeTransport;
using corvanta::test::waitTask;

// The connection lifecycle over scripted transports: the states a configuration passes through
// and how failures end, without a real server.
class TestConnector : public QObject
{
    Q_OBJECT

    // The transports the connector built, in order.
    std::shared_ptr<std::vector<std::shared_ptr<FakeTransport>>> m_built;
    // What the next transport is set up with before the session sees it.
    std::function<void(FakeTransport &)> m_script;
    // URL and headers each remote transport was built with, and which kind it was.
    std::shared_ptr<QStringList> m_remote;

    ConnectorSettings fakes()
    {
        ConnectorSettings settings;
        auto make = [built = m_built, script = &m_script] {
            auto transport = std::make_shared<FakeTransport>();
            if (*script)
                (*script)(*transport);
            built->push_back(transport);
            return transport;
        };
        settings.transports.stdio = [make](mcp::StdioOptions) -> std::shared_ptr<mcp::MessageTransport> { return make(); };
        auto remote = [make, seen = m_remote](const char *kind) {
            return [make, seen, kind](QString url, mcp::HttpTransportOptions options) -> std::shared_ptr<mcp::MessageTransport> {
                QStringList headers;
                for (const auto &h : options.headers)
                    headers << QString::fromUtf8(h.first + ": " + h.second);
                seen->append(QString::fromLatin1(kind) + ' ' + url + ' ' + headers.join(", "));
                return make();
            };
        };
        settings.transports.streamableHttp = remote("streamable-http");
        settings.transports.sse = remote("sse");
        return settings;
    }

private slots:
    void init()
    {
        m_built = std::make_shared<std::vector<std::shared_ptr<FakeTransport>>>();
        m_remote = std::make_shared<QStringList>();
        m_script = {};
    }

    void connectsAndDisconnects()
    {
        test::StoreFixture f(fakes());
        const QString id = f.addStdio("Fake", "fake-server", "--flag");
        std::vector<ConnectionStatus> seen;
        auto unsubscribe = f.store->subscribe([&](const ConnectionStore &s) {
            const ConnectionStatus status = s.runtime(id).status;
            if (status != ConnectionStatus::Disconnected && (seen.empty() || seen.back() != status))
                seen.push_back(status);
        });
        QVERIFY(f.connect(id));
        unsubscribe();
        QCOMPARE(seen, (std::vector<ConnectionStatus>{ConnectionStatus::Connecting, ConnectionStatus::Connected}));

        const ConnectionRuntime rt = f.store->runtime(id);
        QCOMPARE(rt.serverInfo, Json({{"name", "fake-server"}, {"version", "1.0.0"}}));
        QVERIFY(rt.capabilities.contains("tools"));
        QCOMPARE((*f.store->config(id)->info())["serverInfo"], rt.serverInfo);
        QCOMPARE(m_built->size(), std::size_t(1));
        const auto transport = m_built->front();
        // Without a protocol of its own the connection asks server/discover first; the fake speaks 2025.
        QCOMPARE(transport->sentMethods(), (std::vector<std::string>{"server/discover", "initialize", "notifications/initialized"}));
        QStringList log;
        for (const EventRecord &r : f.connector->snapshotEvents(*rt.connectionId))
            log << eventDirectionText(r.direction) + ' ' + r.method;
        QCOMPARE(log, (QStringList{"outgoing initialize", "outgoing notifications/initialized", "system connected"}));

        // Requests reach the transport the connector built for this configuration.
        QCOMPARE(waitTask(f.requester->request(mcp::MethodId::Ping)), Json::object());
        QCOMPARE(transport->sentMethods().back(), "ping");

        waitTask(f.store->disconnect());
        QCOMPARE(f.store->runtime(id), ConnectionRuntime{});
        QVERIFY(f.connector->registry().ids().isEmpty());
        QVERIFY(transport->closed);
    }

    void failedAttemptsLeaveNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("transport does not start") << "start"
                                                  << "spawn refused";
        QTest::newRow("initialize answered with an error") << "initialize"
                                                           << "MCP error -32603: no handshake today";
        QTest::newRow("remote URL that does not parse") << "url"
                                                        << "Invalid URL: http://";
    }
    void failedAttemptsLeaveNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        test::StoreFixture f(fakes());
        QString id;
        if (kind == "url") {
            id = f.store->addConfig("Remote");
            f.store->updateConfig(id, {{"transport", "streamable-http"}, {"http", {{"url", "http://"}, {"authMode", "none"}}}});
        } else {
            id = f.addStdio("Fake", "fake-server", {});
        }
        m_script = [kind](FakeTransport &t) {
            if (kind == "start")
                t.startFailure = QStringLiteral("spawn refused");
            if (kind == "initialize")
                t.errors["initialize"] = Json{{"code", -32603}, {"message", "no handshake today"}};
        };
        const Json before = f.store->config(id)->json;
        f.store->setActiveConfig(id);
        waitTask(f.store->connect(id));
        const ConnectionRuntime rt = f.store->runtime(id);
        QCOMPARE(rt.status, ConnectionStatus::Error);
        QCOMPARE(rt.error, std::optional<QString>(message));
        QVERIFY(!rt.connectionId);
        QCOMPARE(f.store->config(id)->json, before);
        QVERIFY(f.connector->registry().ids().isEmpty());
        // A URL that does not parse fails before any transport is built.
        QCOMPARE(m_built->size(), std::size_t(kind == "url" ? 0 : 1));
    }

    void serverSideCloseShowsTheErrorAndKeepsTheLog()
    {
        test::StoreFixture f(fakes());
        const QString id = f.addStdio("Fake", "fake-server", {});
        QVERIFY(f.connect(id));
        const QString live = f.liveId(id);
        m_built->front()->closeFromServer();
        QTRY_COMPARE(f.store->runtime(id).status, ConnectionStatus::Error);
        QCOMPARE(f.store->runtime(id).error, std::optional<QString>(kServerClosedMessage));
        const auto connection = f.connector->find(live);
        QVERIFY(connection && connection->closedByServer);
        QCOMPARE(f.connector->snapshotEvents(live).back().method, QString("close"));
    }

    void remoteTransportsGetTheirURLAndHeaders()
    {
        test::StoreFixture f(fakes());
        const QString bearer = f.store->addConfig("Bearer");
        f.store->updateConfig(bearer,
            {{"transport", "streamable-http"},
                {"http",
                    {{"url", "http://127.0.0.1:9/mcp"}, {"authMode", "bearer"}, {"bearerToken", "  tok  "},
                        {"headers", {{"Authorization", "old"}, {"X-A", "1"}}}}}});
        const QString sse = f.store->addConfig("SSE");
        f.store->updateConfig(sse, {{"transport", "sse"}, {"http", {{"url", "http://127.0.0.1:9/sse"}, {"authMode", "none"}}}});
        const QString other = f.store->addConfig("Other");
        f.store->updateConfig(other, {{"transport", "websocket"}, {"http", {{"url", "http://127.0.0.1:9/x"}, {"authMode", "none"}}}});
        for (const QString &id : {bearer, sse, other})
            QVERIFY(f.connect(id));
        QCOMPARE(*m_remote,
            (QStringList{"streamable-http http://127.0.0.1:9/mcp X-A: 1, Authorization: Bearer tok", "sse http://127.0.0.1:9/sse ",
                "streamable-http http://127.0.0.1:9/x "}));
    }

    void connectorsAreIndependent()
    {
        test::StoreFixture a(fakes());
        test::StoreFixture b(fakes());
        const QString id = a.addStdio("Fake", "fake-server", {});
        QVERIFY(a.connect(id));
        QVERIFY(a.connector->find(a.liveId(id)));
        QVERIFY(!b.connector->find(a.liveId(id)));
        QVERIFY(b.connector->registry().ids().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestConnector)
#include "tst_connector.moc"
