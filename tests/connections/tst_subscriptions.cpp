// The 2026-07-28 era's subscription stream and per-request log level, against the v2 SDK's
// server and a server whose stream misbehaves, over stdio and Streamable HTTP.
#include "connections/ConnectionStore.h"
#include "connections/Connector.h"
#include "connections/RequestGateway.h"
#include "mcp/McpClientSession.h"

#include "StoreFixture.h"

#include <QtTest>

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

constexpr const char *kSubscriptionId = "io.modelcontextprotocol/subscriptionId";

std::vector<EventRecord> recordsOf(const Connector &connector, const QString &live, const QString &method)
{
    std::vector<EventRecord> out;
    for (const EventRecord &r : connector.snapshotEvents(live))
        if (r.method == method)
            out.push_back(r);
    return out;
}

Json subscriptionIdOf(const EventRecord &r)
{
    if (!r.params)
        return Json();
    const Json *meta = member(*r.params, "_meta");
    const Json *id = meta ? member(*meta, kSubscriptionId) : nullptr;
    return id ? *id : Json();
}

QString errorsOf(const Connector &connector, const QString &live)
{
    QStringList out;
    for (const EventRecord &r : connector.snapshotEvents(live))
        if (r.method == "error")
            out << r.message.value_or(QString());
    return out.join('\n');
}

} // namespace

class TestSubscriptions : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::StoreFixture> m_fixture;
    test::ServerProcess m_server;

    // A configuration for the fixture script over "stdio" or "http", without a protocol (Auto).
    QString addServer(const QString &transport, const QString &script, const QStringList &args, const Json &extra = Json::object())
    {
        QString id;
        if (transport == "stdio") {
            QStringList words{"\"" + test::fixturePath(script) + "\"", "stdio"};
            id = m_fixture->addStdio("Server", "node", (words + args).join(' '));
        } else {
            const quint16 port = test::freePort();
            if (!m_server.start("node", QStringList{test::fixturePath(script), "http", QString::number(port)} + args, port))
                qWarning("%s", qPrintable(m_server.output()));
            id = m_fixture->store->addConfig("Server");
            m_fixture->store->updateConfig(id,
                {{"transport", "streamable-http"},
                    {"http", {{"url", QString("http://127.0.0.1:%1/mcp").arg(port).toStdString()}, {"headers", Json::object()}}}});
        }
        if (!extra.empty())
            m_fixture->store->updateConfig(id, extra);
        return id;
    }
    QString live(const QString &id) const { return m_fixture->store->runtime(id).connectionId.value_or(QString()); }
    int listensSeen(const QString &transport, const QString &liveId) const
    {
        if (transport != "stdio")
            return test::plainHttp("GET", QString("http://127.0.0.1:%1/count").arg(m_server.port())).toInt();
        int seen = 0;
        for (const EventRecord &r : recordsOf(*m_fixture->connector, liveId, "stderr"))
            seen += int(r.message.value_or(QString()).count("listen "));
        return seen;
    }

    static void transports()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("stdio") << "stdio";
        QTest::newRow("streamable http") << "http";
    }

private slots:
    void init() { m_fixture = std::make_unique<test::StoreFixture>(); }
    void cleanup()
    {
        m_fixture.reset();
        m_server.stop();
    }

    // One stream per connection for the list changes the server declares; the bell's subscribe
    // opens it again with the resource, unsubscribe without. Its acknowledgements, with the
    // subscription id, are in the log, and the changes arrive as the 2025 notifications do.
    void streamCarriesChangesAndSubscriptions_data() { transports(); }
    void streamCarriesChangesAndSubscriptions()
    {
        QFETCH(QString, transport);
        const QString id =
            addServer(transport, "modern-server.mjs", {transport == "stdio" ? "serve" : "stateless", "--changes", "--logging"});
        QVERIFY(m_fixture->connect(id));
        const QString conn = live(id);
        Connector &connector = *m_fixture->connector;
        const auto acks = [&] { return recordsOf(connector, conn, "notifications/subscriptions/acknowledged"); };
        QVERIFY(test::waitFor([&] { return acks().size() == 1; }));
        QCOMPARE((*acks()[0].params)["notifications"], (Json{{"toolsListChanged", true}, {"resourcesListChanged", true}}));
        QVERIFY(subscriptionIdOf(acks()[0]).is_number_integer());

        QCOMPARE(
            waitTask(m_fixture->requester->request(mcp::MethodId::SubscribeResource, Json{{"uri", "fixture://counter"}})), Json::object());
        QCOMPARE(acks().size(), std::size_t(2));
        QCOMPARE((*acks()[1].params)["notifications"]["resourceSubscriptions"], (Json{"fixture://counter"}));
        const Json stream = subscriptionIdOf(acks()[1]);
        QVERIFY(stream != subscriptionIdOf(acks()[0]));
        QCOMPARE(connector.find(conn)->client->subscribedResources(), (std::set<std::string>{"fixture://counter"}));

        waitTask(m_fixture->requester->request(mcp::MethodId::CallTool, Json{{"name", "bump"}, {"arguments", Json::object()}}));
        QVERIFY(test::waitFor([&] {
            return !recordsOf(connector, conn, "notifications/tools/list_changed").empty()
                && !recordsOf(connector, conn, "notifications/resources/updated").empty();
        }));
        const EventRecord updated = recordsOf(connector, conn, "notifications/resources/updated").front();
        QCOMPARE((*updated.params)["uri"], "fixture://counter");
        QCOMPARE(subscriptionIdOf(updated), stream);
        QCOMPARE(updated.direction, EventDirection::Incoming);
        const Json tools = waitTask(m_fixture->requester->request(mcp::MethodId::ListTools, Json::object()));
        QVERIFY2(dumpJson(tools).find("extra-1") != std::string::npos, dumpJson(tools).c_str());

        waitTask(m_fixture->requester->request(mcp::MethodId::UnsubscribeResource, Json{{"uri", "fixture://counter"}}));
        QCOMPARE(acks().size(), std::size_t(3));
        QVERIFY(!(*acks()[2].params)["notifications"].contains("resourceSubscriptions"));
        waitTask(m_fixture->requester->request(mcp::MethodId::CallTool, Json{{"name", "bump"}, {"arguments", Json::object()}}));
        QVERIFY(test::waitFor([&] { return recordsOf(connector, conn, "notifications/tools/list_changed").size() == 2; }));
        QCOMPARE(recordsOf(connector, conn, "notifications/resources/updated").size(), std::size_t(1));
        QVERIFY2(errorsOf(connector, conn).isEmpty(), qPrintable(errorsOf(connector, conn)));
    }

    // A stream that ends at once or is never acknowledged: a clear error, opened again after a
    // growing pause a few times at most, the subscribe call failing in words rather than
    // hanging, and the connection still answering requests.
    void misbehavingStreamIsBounded_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("words");
        for (const char *transport : {"stdio", "http"}) {
            QTest::addRow("%s, closes at once", transport)
                << transport << "closes"
                << (QString(transport) == "stdio" ? "ended it before acknowledging it" : "closed the subscription stream");
            QTest::addRow("%s, never acknowledges", transport) << transport << "silent"
                                                               << "did not acknowledge it within 1 s";
        }
    }
    void misbehavingStreamIsBounded()
    {
        QFETCH(QString, transport);
        QFETCH(QString, scenario);
        QFETCH(QString, words);
        const QString id = addServer(transport, "listen-hostile-server.js", {scenario}, Json{{"requestTimeout", 1000}});
        QVERIFY(m_fixture->connect(id));
        const QString conn = live(id);
        Connector &connector = *m_fixture->connector;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(test::waitFor([&] { return errorsOf(connector, conn).contains("given up after 4 attempts"); }, 20000));
        const QString errors = errorsOf(connector, conn);
        QVERIFY2(errors.contains("Subscription stream (subscriptions/listen): the server " + words), qPrintable(errors));
        QVERIFY2(errors.contains("opened again in 0.5 s (attempt 2 of 4)") && errors.contains("opened again in 2 s (attempt 4 of 4)"),
            qPrintable(errors));
        // Pauses of 0.5, 1 and 2 s between the four attempts: no storm.
        QVERIFY2(clock.elapsed() >= 3000, qPrintable(QString::number(clock.elapsed())));
        // Four attempts in all: the one that was given up on was the last.
        QVERIFY(test::waitFor([&] { return listensSeen(transport, conn) == 4; }));

        // Nothing lost: requests are answered, and a subscription fails in words, not by hanging.
        QCOMPARE(waitTask(m_fixture->requester->request(mcp::MethodId::ListTools, Json::object()))["tools"], Json::array());
        QString failure;
        try {
            waitTask(m_fixture->requester->request(mcp::MethodId::SubscribeResource, Json{{"uri", "file:///a"}}), 10000);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        QVERIFY2(failure.startsWith("The subscription stream did not take the change: the server " + words), qPrintable(failure));
        QVERIFY(connector.find(conn)->client->subscribedResources().empty());
    }

    // The records of a call that asks for input first (its round, the question asked in it and
    // the answer given) carry the call's key, and so does the call's own record, as the last round.
    void roundsGoWithTheirCall()
    {
        ConnectorSettings settings;
        settings.serverRequests.elicitation = ElicitationPolicy::AcceptDefaults;
        m_fixture = std::make_unique<test::StoreFixture>(std::move(settings));
        const QString id = addServer("stdio", "modern-server.mjs", {"serve", "--changes"});
        QVERIFY(m_fixture->connect(id));
        const Json result =
            waitTask(m_fixture->requester->request(mcp::MethodId::CallTool, Json{{"name", "confirm"}, {"arguments", Json::object()}}));
        QVERIFY2(dumpJson(result).find("confirmed accept") != std::string::npos, dumpJson(result).c_str());
        QStringList rounds;
        std::set<QString> keys;
        for (const EventRecord &r : m_fixture->connector->snapshotEvents(live(id))) {
            if (!r.call)
                continue;
            keys.insert(*r.call);
            rounds << QString("%1 %2 %3").arg(eventDirectionText(r.direction), r.method).arg(r.round.value_or(0));
            if (r.method == "tools/call" && r.direction == EventDirection::Incoming)
                QCOMPARE(r.message.value_or(QString()), "Round 1: the server asked for input (1 request)");
        }
        QCOMPARE(rounds,
            (QStringList{
                "incoming tools/call 1", "incoming elicitation/create 1", "outgoing elicitation/create 1", "outgoing tools/call 2"}));
        QCOMPARE(keys.size(), std::size_t(1));
    }

    // Log messages of a 2026 server arrive only for requests that ask for them, at the level
    // picked in the events panel (logging/setLevel in the 2025 era, carried by every request now).
    void logLevelTravelsWithEachRequest_data() { transports(); }
    void logLevelTravelsWithEachRequest()
    {
        QFETCH(QString, transport);
        const QString id =
            addServer(transport, "modern-server.mjs", {transport == "stdio" ? "serve" : "stateless", "--changes", "--logging"});
        QVERIFY(m_fixture->connect(id));
        const QString conn = live(id);
        Connector &connector = *m_fixture->connector;
        const Json log{{"name", "log"}, {"arguments", Json::object()}};
        waitTask(m_fixture->requester->request(mcp::MethodId::CallTool, log));
        QVERIFY(connector.find(conn)->client->logLevel() == std::nullopt);

        QCOMPARE(waitTask(m_fixture->requester->request(mcp::MethodId::SetLoggingLevel, Json{{"level", "warning"}})), Json::object());
        waitTask(m_fixture->requester->request(mcp::MethodId::CallTool, log));
        QStringList levels;
        for (const EventRecord &r : recordsOf(connector, conn, "notifications/message"))
            levels << r.level.value_or("?");
        QCOMPARE(levels, (QStringList{"warning", "error"}));
        QVERIFY2(errorsOf(connector, conn).isEmpty(), qPrintable(errorsOf(connector, conn)));
    }
};

QTEST_GUILESS_MAIN(TestSubscriptions)
#include "tst_subscriptions.moc"
