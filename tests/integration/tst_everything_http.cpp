// The reference server over Streamable HTTP and over legacy SSE, each on its own port, reached
// through the real lifecycle: configuration → remote transport builder → host HTTP client.
#include "connections/Connector.h"
#include "mcp/McpClientSession.h"
#include "mcp/SseTransport.h"
#include "mcp/StreamableHttpTransport.h"

#include <QtTest>

#include "TestSupport.h"

using namespace corvanta;
using namespace corvanta::mcp;
using corvanta::test::waitTask;

namespace {

// The pointer refers into the list passed in, so keep that list in a variable for as long as the
// pointer is used. An item without a name compares as an empty string instead of throwing, the
// first of several matches wins, and no match gives null.
const Json *findByName(const Json &list, const std::string &name)
{
    for (const Json &item : list)
        if (item.value("name", std::string()) == name)
            return &item;
    return nullptr;
}

// Joins the text blocks in order with no separator and skips other kinds. The result must have a
// content key, because a const lookup of a missing key is undefined.
std::string textOf(const Json &result)
{
    std::string out;
    for (const Json &block : result["content"])
        if (block["type"] == "text")
            out += block["text"].get<std::string>();
    return out;
}

} // namespace

class TestEverythingHttp : public QObject
{
    Q_OBJECT

public:
    explicit TestEverythingHttp(QString mode) : m_mode(std::move(mode)) { }

private:
    QString m_mode; // the server's mode: "streamableHttp" or "sse"
    test::ServerProcess m_server;
    QString m_url;
    Connector m_connector;
    std::shared_ptr<LiveConnection> m_connection;

    // Usable from a successful initTestCase until cleanupTestCase resets m_connection; there is no
    // null check here.
    McpClientSession &session() { return *m_connection->client; }
    bool sse() const { return m_mode == QLatin1String("sse"); }
    // Gives one string per record of this method: its message if it has one, otherwise its params
    // as JSON text, otherwise an empty string. Records without text still count, so the size is a
    // true count. Direction is not looked at.
    QStringList logged(const QString &method) const
    {
        QStringList out;
        for (const EventRecord &r : m_connection->log.snapshot())
            if (r.method == method)
                out.append(r.message.value_or(r.params ? toQString(r.params->dump()) : QString()));
        return out;
    }

private slots:
    void initTestCase()
    {
        m_url = test::startEverythingServer(m_server, m_mode);
        QVERIFY2(!m_url.isEmpty(), qPrintable(m_server.output()));
        ConnectionConfig config;
        config.json = {{"id", "cfg-http"}, {"name", "Everything over HTTP"}, {"transport", sse() ? "sse" : "streamable-http"},
            {"http", {{"url", toStd(m_url)}, {"headers", {{"X-Test", "1"}}}, {"authMode", "none"}}}};
        m_connection = waitTask(m_connector.openLiveConnection(config), 60000);
        QVERIFY(m_connection);
    }

    void handshakeOverHttp()
    {
        QCOMPARE(session().protocolVersion(), "2025-11-25");
        const Json &caps = *session().getServerCapabilities();
        for (const char *feature : {"tools", "resources", "prompts", "logging"})
            QVERIFY2(caps.contains(feature), feature);
        // The cast yields null if the builder chose the other transport, so it is checked before
        // use. Legacy SSE carries the session id in the query of the endpoint the server
        // announces, while Streamable HTTP holds it in the transport.
        if (sse()) {
            auto *transport = dynamic_cast<SseTransport *>(m_connection->transport.get());
            QVERIFY(transport && transport->endpoint());
            QVERIFY2(transport->endpoint()->path() == "/message", qPrintable(transport->endpoint()->toString()));
            QVERIFY(transport->endpoint()->query().contains("sessionId="));
        } else {
            auto *transport = dynamic_cast<StreamableHttpTransport *>(m_connection->transport.get());
            QVERIFY(transport);
            QVERIFY(transport->sessionId() && !transport->sessionId()->isEmpty());
            QCOMPARE(transport->protocolVersion(), std::optional<QString>("2025-11-25"));
        }
        QVERIFY(logged("connected").size() == 1);
    }

    void operations()
    {
        QCOMPARE(waitTask(session().ping()), Json::object());
        QCOMPARE(waitTask(session().setLoggingLevel("debug")), Json::object());

        // Copied out by value, because the full result is a temporary that ends with this
        // statement and findByName returns pointers into the list.
        const Json tools = waitTask(session().listTools())["tools"];
        QVERIFY(findByName(tools, "echo") && findByName(tools, "get-structured-content"));
        // The euro sign takes three bytes in UTF-8, so a wrong conversion in either direction
        // would change the echo.
        const Json echo = waitTask(session().callTool(Json{{"name", "echo"}, {"arguments", {{"message", "hello €"}}}}));
        QCOMPARE(textOf(echo), "Echo: hello €");
        const Json weather =
            waitTask(session().callTool(Json{{"name", "get-structured-content"}, {"arguments", {{"location", "Chicago"}}}}));
        QCOMPARE(weather["structuredContent"]["temperature"], 36);
        const Json sum = waitTask(session().callTool(Json{{"name", "get-sum"}, {"arguments", {{"a", 2}, {"b", 40}}}}));
        QVERIFY2(textOf(sum).find("42") != std::string::npos, textOf(sum).c_str());
        // An unknown tool comes back as a normal result marked isError, whereas the unknown prompt
        // below throws McpError.
        const Json unknown = waitTask(session().callTool(Json{{"name", "no-such-tool"}}));
        QCOMPARE(unknown["isError"], true);

        const Json resources = waitTask(session().listResources());
        QVERIFY(!resources["resources"].empty());
        const std::string uri = resources["resources"][0]["uri"].get<std::string>();
        const Json read = waitTask(session().readResource(Json{{"uri", uri}}));
        QCOMPARE(read["contents"][0]["uri"], uri);
        QVERIFY(!waitTask(session().listResourceTemplates())["resourceTemplates"].empty());

        const Json prompt =
            waitTask(session().getPrompt(Json{{"name", "args-prompt"}, {"arguments", {{"city", "Paris"}, {"state", "TX"}}}}));
        QCOMPARE(prompt["messages"][0]["content"]["text"], "What's weather in Paris, TX?");
        try {
            waitTask(session().getPrompt(Json{{"name", "no-such-prompt"}}));
            QFAIL("an unknown prompt must fail");
        } catch (const McpError &e) {
            QVERIFY2(QString(e.what()).startsWith("MCP error "), e.what());
        }
        const Json completion = waitTask(session().complete(Json{
            {"ref", {{"type", "ref/prompt"}, {"name", "completable-prompt"}}}, {"argument", {{"name", "department"}, {"value", "E"}}}}));
        QCOMPARE(completion["completion"]["values"], Json::array({"Engineering"}));
    }

    // QCoro tasks start when called, so the first loop starts all eight before the second waits
    // for one. Call 3 must return "Echo: 3", so an answer matched to the wrong request fails even
    // though the waits go in index order.
    void concurrentCallsAllAnswered()
    {
        // Several POSTs in flight at once, answered in any order.
        std::vector<QCoro::Task<Json>> calls;
        for (int i = 0; i < 8; ++i)
            calls.push_back(session().callTool(Json{{"name", "echo"}, {"arguments", {{"message", std::to_string(i)}}}}));
        for (int i = 0; i < 8; ++i)
            QCOMPARE(textOf(waitTask(std::move(calls[std::size_t(i)]))), "Echo: " + std::to_string(i));
    }

    // Subscribing comes before the toggle so that updates for this URI have a subscriber. The same
    // two tools are called again at the end to switch the traffic off before unsubscribing.
    void serverNotificationsArriveOnTheStream()
    {
        // Nothing here is tied to a request: over Streamable HTTP these travel on the GET stream.
        const std::string uri = "demo://resource/static/document/architecture.md";
        QCOMPARE(waitTask(session().subscribeResource(Json{{"uri", uri}})), Json::object());
        waitTask(session().callTool(Json{{"name", "toggle-subscriber-updates"}}));
        waitTask(session().callTool(Json{{"name", "toggle-simulated-logging"}}));
        QTRY_VERIFY_WITH_TIMEOUT(!logged("notifications/resources/updated").isEmpty(), 15000);
        QVERIFY(logged("notifications/resources/updated").first().contains(QString::fromStdString(uri)));
        // Entries here are params as JSON text, so the filter keeps those that mention a level.
        QTRY_VERIFY_WITH_TIMEOUT(!logged("notifications/message").filter("level").isEmpty(), 15000);
        waitTask(session().callTool(Json{{"name", "toggle-subscriber-updates"}}));
        waitTask(session().callTool(Json{{"name", "toggle-simulated-logging"}}));
        QCOMPARE(waitTask(session().unsubscribeResource(Json{{"uri", uri}})), Json::object());
    }

    void cleanupTestCase()
    {
        if (!m_connection)
            return;
        QVERIFY2(logged("error").isEmpty(), qPrintable(logged("error").join(" | ")));
        auto closing = session().close();
        waitTask(std::move(closing));
        // The connection is still held at this point because its log and its closed session are
        // both needed for the last checks.
        QCOMPARE(logged("close").size(), 1);
        try {
            waitTask(session().ping());
            QFAIL("ping after close");
        } catch (const Error &e) {
            QCOMPARE(std::string(e.what()), "Not connected");
        }
        m_connection.reset();
        // What the close ended goes on from later turns of the loop; let it finish before exit.
        test::settle(100);
    }
};

// The standard Qt Test main macros build the test object without arguments, so this one is written
// by hand. A fresh object per mode gives each pass its own server and log, and the exit code is
// the sum of failed tests, zero when both passes succeed.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (const char *mode : {"streamableHttp", "sse"}) {
        TestEverythingHttp test{QString::fromLatin1(mode)};
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}

#include "tst_everything_http.moc"
