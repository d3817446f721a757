// The reference server over each transport, driven by our client: over stdio started through
// the real launcher; over Streamable HTTP and legacy SSE, each on its own port, reached through
// the real lifecycle (configuration → remote transport builder → host HTTP client).
#include "connections/Connector.h"
#include "mcp/McpClientSession.h"
#include "mcp/StdioTransport.h"
#include "mcp/SseTransport.h"
#include "mcp/StreamableHttpTransport.h"

#include <QtTest>

#include "TestSupport.h"

#include <map>

using namespace corvanta;
using namespace corvanta::mcp;
using corvanta::test::waitTask;

namespace {

const Json *findByName(const Json &list, const std::string &name)
{
    for (const Json &item : list)
        if (item.value("name", std::string()) == name)
            return &item;
    return nullptr;
}

std::string textOf(const Json &result)
{
    std::string out;
    for (const Json &block : result["content"])
        if (block["type"] == "text")
            out += block["text"].get<std::string>();
    return out;
}

// One connected client of the reference server over one transport.
struct Peer
{
    QString transport; // "stdio", "streamable-http" or "sse"

    // Over stdio: our session on the launcher's pipes.
    std::shared_ptr<StdioTransport> stdio;
    std::unique_ptr<McpClientSession> session;
    std::vector<Json> notifications;
    std::vector<std::string> errors;
    QString stderrText;
    int closes = 0;

    // Over HTTP: the server on its port and the live connection a connector opened.
    test::ServerProcess server;
    QString url;
    Connector connector;
    std::shared_ptr<LiveConnection> connection;

    bool isStdio() const { return transport == QLatin1String("stdio"); }
    bool isSse() const { return transport == QLatin1String("sse"); }
    McpClientSession &client() { return isStdio() ? *session : *connection->client; }
    // What the connection's event log holds for `method` (HTTP only).
    QStringList logged(const QString &method) const
    {
        QStringList out;
        for (const EventRecord &r : connection->log.snapshot())
            if (r.method == method)
                out.append(r.message.value_or(r.params ? toQString(r.params->dump()) : QString()));
        return out;
    }
    QStringList errorsSeen() const
    {
        if (!isStdio())
            return logged("error");
        QStringList out;
        for (const std::string &e : errors)
            out.append(QString::fromStdString(e));
        return out;
    }
    int closeCount() const { return isStdio() ? closes : int(logged("close").size()); }
};

} // namespace

class TestEverything : public QObject
{
    Q_OBJECT

    std::map<QString, std::unique_ptr<Peer>> m_peers;

    // The peer of the row's transport, connected on first use; null (the reason logged) when it does not connect.
    Peer *peer(const QString &transport)
    {
        auto &slot = m_peers[transport];
        if (slot)
            return slot->isStdio() ? slot.get() : slot->connection ? slot.get() : nullptr;
        slot = std::make_unique<Peer>();
        Peer &p = *slot;
        p.transport = transport;
        if (p.isStdio()) {
            StdioOptions options;
            options.command = QStringLiteral("node");
            options.args = {corvanta::test::everythingServerScript(), QStringLiteral("stdio")};
            options.onStderr = [&p](const QString &text) { p.stderrText += text; };
            p.stdio = std::make_shared<StdioTransport>(options);
            p.session = std::make_unique<McpClientSession>(
                Json{{"name", "corvanta"}, {"version", "0.1.0"}}, Json{{"roots", {{"listChanged", true}}}});
            // As the connection lifecycle registers it: roots are declared but none are shared.
            p.session->setRequestHandler("roots/list", [](Json) -> QCoro::Task<Json> { co_return Json{{"roots", Json::array()}}; });
            p.session->fallbackNotificationHandler = [&p](const Json &n) { p.notifications.push_back(n); };
            p.session->onerror = [&p](const Error &e) { p.errors.push_back(e.what()); };
            p.session->onclose = [&p] { ++p.closes; };
            waitTask(p.session->connect(p.stdio), 60000);
            return &p;
        }
        p.url = test::startEverythingServer(p.server, p.isSse() ? QStringLiteral("sse") : QStringLiteral("streamableHttp"));
        if (p.url.isEmpty()) {
            qWarning("server did not start: %s", qPrintable(p.server.output()));
            return nullptr;
        }
        ConnectionConfig config;
        config.json = {{"id", "cfg-" + toStd(transport)}, {"name", "Everything over HTTP"}, {"transport", toStd(transport)},
            {"http", {{"url", toStd(p.url)}, {"headers", {{"X-Test", "1"}}}, {"authMode", "none"}}}};
        p.connection = waitTask(p.connector.openLiveConnection(config), 60000);
        return p.connection ? &p : nullptr;
    }

    static void transports(const QStringList &which = {"stdio", "streamable-http", "sse"})
    {
        QTest::addColumn<QString>("transport");
        for (const QString &transport : which)
            QTest::newRow(qPrintable(transport)) << transport;
    }

private slots:
    void handshakeKeepsServerData_data() { transports(); }
    void handshakeKeepsServerData()
    {
        QFETCH(QString, transport);
        Peer *p = peer(transport);
        QVERIFY(p);
        McpClientSession &session = p->client();
        QCOMPARE(session.protocolVersion(), "2025-11-25");
        QCOMPARE((*session.getServerVersion())["name"].get<std::string>().empty(), false);
        const Json &caps = *session.getServerCapabilities();
        for (const char *feature : {"tools", "resources", "prompts", "logging", "completions"})
            QVERIFY2(caps.contains(feature), feature);
        QVERIFY(session.getInstructions().has_value());
        if (p->isStdio()) {
            QVERIFY(test::waitFor([&] { return p->stderrText.contains(QStringLiteral("Starting default (STDIO) server")); }, 15000));
        } else if (p->isSse()) {
            auto *sse = dynamic_cast<SseTransport *>(p->connection->transport.get());
            QVERIFY(sse && sse->endpoint());
            QVERIFY2(sse->endpoint()->path() == "/message", qPrintable(sse->endpoint()->toString()));
            QVERIFY(sse->endpoint()->query().contains("sessionId="));
        } else {
            auto *http = dynamic_cast<StreamableHttpTransport *>(p->connection->transport.get());
            QVERIFY(http);
            QVERIFY(http->sessionId() && !http->sessionId()->isEmpty());
            QCOMPARE(http->protocolVersion(), std::optional<QString>("2025-11-25"));
        }
        if (!p->isStdio())
            QVERIFY(p->logged("connected").size() == 1);
    }

    void pingAndLoggingLevel_data() { transports(); }
    void pingAndLoggingLevel()
    {
        QFETCH(QString, transport);
        Peer *p = peer(transport);
        QVERIFY(p);
        QCOMPARE(waitTask(p->client().ping()), Json::object());
        QCOMPARE(waitTask(p->client().setLoggingLevel("debug")), Json::object());
    }

    // Over stdio our own session answers; the HTTP connections answer through the lifecycle.
    void rootsRequestIsAnsweredWithEmptyList_data() { transports({"stdio"}); }
    void rootsRequestIsAnsweredWithEmptyList()
    {
        QFETCH(QString, transport);
        Peer *p = peer(transport);
        QVERIFY(p);
        // The server asks for roots shortly after the handshake and logs what it received.
        QVERIFY(test::waitFor(
            [&] {
                return std::any_of(p->notifications.begin(), p->notifications.end(), [](const Json &n) {
                    return n["method"] == "notifications/message"
                        && n["params"].value("data", Json()).dump().find("0 root(s) received") != std::string::npos;
                });
            },
            15000));
        const Json result = waitTask(p->client().callTool(Json{{"name", "get-roots-list"}, {"arguments", Json::object()}}));
        QVERIFY2(textOf(result).find("no roots are currently configured") != std::string::npos, textOf(result).c_str());
        QVERIFY(p->stderrText.indexOf(QStringLiteral("Failed to request roots")) < 0);
    }

    void toolsListAndCalls_data() { transports(); }
    void toolsListAndCalls()
    {
        QFETCH(QString, transport);
        Peer *p = peer(transport);
        QVERIFY(p);
        McpClientSession &session = p->client();
        const auto call = [&session](const std::string &name, Json arguments = Json::object()) {
            return session.callTool(Json{{"name", name}, {"arguments", std::move(arguments)}});
        };
        const Json listed = waitTask(session.listTools());
        const Json &tools = listed["tools"];
        QVERIFY(findByName(tools, "echo"));
        const Json *structured = findByName(tools, "get-structured-content");
        QVERIFY(structured && structured->contains("outputSchema"));
        QVERIFY(findByName(tools, "get-tiny-image"));

        const Json echo = waitTask(call("echo", Json{{"message", "hello €"}}));
        QCOMPARE(textOf(echo), "Echo: hello €");

        const Json weather = waitTask(call("get-structured-content", Json{{"location", "Chicago"}}));
        QCOMPARE(weather["structuredContent"]["temperature"], 36);
        QCOMPARE(weather["structuredContent"]["conditions"], "Light rain / drizzle");

        const Json sum = waitTask(call("get-sum", Json{{"a", 2}, {"b", 40}}));
        QVERIFY2(textOf(sum).find("42") != std::string::npos, textOf(sum).c_str());

        const Json image = waitTask(call("get-tiny-image"));
        const auto block =
            std::find_if(image["content"].begin(), image["content"].end(), [](const Json &b) { return b["type"] == "image"; });
        QVERIFY(block != image["content"].end());
        QCOMPARE((*block)["mimeType"], "image/png");
        QVERIFY(QByteArray::fromBase64(QByteArray::fromStdString((*block)["data"].get<std::string>())).startsWith("\x89PNG"));

        // A tool that only runs as a task is refused here, without a round trip.
        const Json *research = findByName(tools, "simulate-research-query");
        QVERIFY(research);
        QCOMPARE((*research)["execution"]["taskSupport"], "required");
        try {
            waitTask(call("simulate-research-query", Json{{"topic", "x"}}));
            QFAIL("task-only tool ran");
        } catch (const McpError &e) {
            QCOMPARE(e.code(), -32600);
        }

        // The server reports an unknown tool as a failed call, not as a protocol error.
        const Json unknown = waitTask(session.callTool(Json{{"name", "no-such-tool"}}));
        QCOMPARE(unknown["isError"], true);
    }

    void resources_data() { transports(); }
    void resources()
    {
        QFETCH(QString, transport);
        Peer *p = peer(transport);
        QVERIFY(p);
        McpClientSession &session = p->client();
        const Json listed = waitTask(session.listResources());
        QVERIFY(!listed["resources"].empty());
        const std::string uri = listed["resources"][0]["uri"].get<std::string>();
        const Json templates = waitTask(session.listResourceTemplates());
        QVERIFY(!templates["resourceTemplates"].empty());

        const Json read = waitTask(session.readResource(Json{{"uri", uri}}));
        QCOMPARE(read["contents"].size(), size_t(1));
        QCOMPARE(read["contents"][0]["uri"], uri);
        QVERIFY(read["contents"][0].contains("text") || read["contents"][0].contains("blob"));

        QCOMPARE(waitTask(session.subscribeResource(Json{{"uri", uri}})), Json::object());
        QCOMPARE(waitTask(session.unsubscribeResource(Json{{"uri", uri}})), Json::object());
    }

    void promptsAndCompletion_data() { transports(); }
    void promptsAndCompletion()
    {
        QFETCH(QString, transport);
        Peer *p = peer(transport);
        QVERIFY(p);
        McpClientSession &session = p->client();
        const Json listed = waitTask(session.listPrompts());
        const Json *args = findByName(listed["prompts"], "args-prompt");
        QVERIFY(args);
        QCOMPARE((*args)["arguments"].size(), size_t(2));

        const Json prompt = waitTask(session.getPrompt(Json{{"name", "args-prompt"}, {"arguments", {{"city", "Paris"}, {"state", "TX"}}}}));
        QCOMPARE(prompt["messages"][0]["role"], "user");
        QCOMPARE(prompt["messages"][0]["content"]["text"], "What's weather in Paris, TX?");
        try {
            waitTask(session.getPrompt(Json{{"name", "no-such-prompt"}}));
            QFAIL("an unknown prompt must fail");
        } catch (const McpError &e) {
            QVERIFY2(QString(e.what()).startsWith("MCP error "), e.what());
        }

        const Json completion = waitTask(session.complete(Json{
            {"ref", {{"type", "ref/prompt"}, {"name", "completable-prompt"}}}, {"argument", {{"name", "department"}, {"value", "E"}}}}));
        QCOMPARE(completion["completion"]["values"], Json::array({"Engineering"}));
    }

    void concurrentCallsAllAnswered_data() { transports(); }
    void concurrentCallsAllAnswered()
    {
        QFETCH(QString, transport);
        Peer *p = peer(transport);
        QVERIFY(p);
        // Several requests in flight at once (over HTTP several POSTs), answered in any order.
        std::vector<QCoro::Task<Json>> calls;
        for (int i = 0; i < 8; ++i)
            calls.push_back(p->client().callTool(Json{{"name", "echo"}, {"arguments", {{"message", std::to_string(i)}}}}));
        for (int i = 0; i < 8; ++i)
            QCOMPARE(textOf(waitTask(std::move(calls[std::size_t(i)]))), "Echo: " + std::to_string(i));
    }

    // Read from the connection's event log, which the HTTP connections keep.
    void serverNotificationsArriveOnTheStream_data() { transports({"streamable-http", "sse"}); }
    void serverNotificationsArriveOnTheStream()
    {
        QFETCH(QString, transport);
        Peer *p = peer(transport);
        QVERIFY(p);
        McpClientSession &session = p->client();
        // Nothing here is tied to a request: over Streamable HTTP these travel on the GET stream.
        const std::string uri = "demo://resource/static/document/architecture.md";
        QCOMPARE(waitTask(session.subscribeResource(Json{{"uri", uri}})), Json::object());
        waitTask(session.callTool(Json{{"name", "toggle-subscriber-updates"}}));
        waitTask(session.callTool(Json{{"name", "toggle-simulated-logging"}}));
        QTRY_VERIFY_WITH_TIMEOUT(!p->logged("notifications/resources/updated").isEmpty(), 15000);
        QVERIFY(p->logged("notifications/resources/updated").first().contains(QString::fromStdString(uri)));
        QTRY_VERIFY_WITH_TIMEOUT(!p->logged("notifications/message").filter("level").isEmpty(), 15000);
        waitTask(session.callTool(Json{{"name", "toggle-subscriber-updates"}}));
        waitTask(session.callTool(Json{{"name", "toggle-simulated-logging"}}));
        QCOMPARE(waitTask(session.unsubscribeResource(Json{{"uri", uri}})), Json::object());
    }

    // Last: the session closes once, without an error on the way, and is then not connected.
    void closeEndsTheSession_data() { transports(); }
    void closeEndsTheSession()
    {
        QFETCH(QString, transport);
        Peer *p = peer(transport);
        QVERIFY(p);
        QVERIFY2(p->errorsSeen().isEmpty(), qPrintable(p->errorsSeen().join(" | ")));
        auto closing = p->client().close();
        waitTask(std::move(closing));
        QCOMPARE(p->closeCount(), 1);
        if (p->isStdio())
            QTest::qWait(200); // let the killed server be reaped before the launcher goes
        try {
            waitTask(p->client().ping());
            QFAIL("ping after close");
        } catch (const Error &e) {
            QCOMPARE(std::string(e.what()), "Not connected");
        }
    }

    void cleanupTestCase()
    {
        for (auto &[transport, p] : m_peers)
            if (p)
                p->connection.reset();
        // What the close ended goes on from later turns of the loop; let it finish before exit.
        test::settle(100);
        m_peers.clear();
    }
};

QTEST_GUILESS_MAIN(TestEverything)
#include "tst_everything.moc"
