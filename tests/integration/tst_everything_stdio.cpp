// The reference server over stdio, started through the real launcher, driven by our client.
#include "mcp/McpClientSession.h"
#include "mcp/StdioTransport.h"

#include <QtTest>

#include "TestSupport.h"

using namespace corvanta;
using namespace corvanta::mcp;
using corvanta::test::waitTask;

namespace {

// Returns a pointer into the given list or null, so the list must outlive it. The empty default
// lets an item without a name be skipped instead of throwing.
const Json *findByName(const Json &list, const std::string &name)
{
    for (const Json &item : list)
        if (item.value("name", std::string()) == name)
            return &item;
    return nullptr;
}

// Image and other blocks are passed over and the text blocks are joined without a separator, so an
// answer without text gives an empty string.
std::string textOf(const Json &result)
{
    std::string out;
    for (const Json &block : result["content"])
        if (block["type"] == "text")
            out += block["text"].get<std::string>();
    return out;
}

} // namespace

class TestEverythingStdio : public QObject
{
    Q_OBJECT

    std::shared_ptr<StdioTransport> m_transport;
    std::unique_ptr<McpClientSession> m_session;
    // Whole messages, method and params included, in order of arrival since the handshake.
    std::vector<Json> m_notifications;
    std::vector<std::string> m_errors;
    // Pieces are appended as they come, so a phrase split between two reads can still be found.
    QString m_stderr;
    // A count instead of a flag, so that a second close callback would show.
    int m_closes = 0;

    // Hands on the session's own task. Without arguments an empty object is sent, so the key is
    // present in either case.
    QCoro::Task<Json> call(const std::string &name, Json arguments = Json::object())
    {
        return m_session->callTool(Json{{"name", name}, {"arguments", std::move(arguments)}});
    }

private slots:
    void initTestCase()
    {
        StdioOptions options;
        options.command = QStringLiteral("node");
        options.args = {corvanta::test::everythingServerScript(), QStringLiteral("stdio")};
        options.onStderr = [this](const QString &text) { m_stderr += text; };
        m_transport = std::make_shared<StdioTransport>(options);

        m_session =
            std::make_unique<McpClientSession>(Json{{"name", "corvanta"}, {"version", "0.1.0"}}, Json{{"roots", {{"listChanged", true}}}});
        // As the connection lifecycle registers it: roots are declared but none are shared.
        m_session->setRequestHandler("roots/list", [](Json) -> QCoro::Task<Json> { co_return Json{{"roots", Json::array()}}; });
        m_session->fallbackNotificationHandler = [this](const Json &n) { m_notifications.push_back(n); };
        m_session->onerror = [this](const Error &e) { m_errors.push_back(e.what()); };
        m_session->onclose = [this] { ++m_closes; };
        waitTask(m_session->connect(m_transport), 60000);
    }

    void handshakeKeepsServerData()
    {
        QCOMPARE(m_session->protocolVersion(), "2025-11-25");
        QCOMPARE((*m_session->getServerVersion())["name"].get<std::string>().empty(), false);
        const Json &caps = *m_session->getServerCapabilities();
        for (const char *feature : {"tools", "resources", "prompts", "logging", "completions"})
            QVERIFY2(caps.contains(feature), feature);
        QVERIFY(m_session->getInstructions().has_value());
        // Standard error is a separate pipe with no fixed order against the protocol messages, so
        // this text may come after the handshake and has to be waited for.
        QVERIFY(test::waitFor([&] { return m_stderr.contains(QStringLiteral("Starting default (STDIO) server")); }, 15000));
    }

    void pingAndLoggingLevel()
    {
        QCOMPARE(waitTask(m_session->ping()), Json::object());
        QCOMPARE(waitTask(m_session->setLoggingLevel("debug")), Json::object());
    }

    void rootsRequestIsAnsweredWithEmptyList()
    {
        // The server asks for roots shortly after the handshake and logs what it received.
        QVERIFY(test::waitFor(
            [&] {
                // Searches from the first notification, since the message may have come during an
                // earlier slot. The method is compared first, so params is read just for log
                // messages, and dump turns the data into text whether it is a string or an object.
                return std::any_of(m_notifications.begin(), m_notifications.end(), [](const Json &n) {
                    return n["method"] == "notifications/message"
                        && n["params"].value("data", Json()).dump().find("0 root(s) received") != std::string::npos;
                });
            },
            15000));
        // Asked after the log message above, when the server has already taken in the empty list.
        const Json result = waitTask(call("get-roots-list"));
        QVERIFY2(textOf(result).find("no roots are currently configured") != std::string::npos, textOf(result).c_str());
        QVERIFY(m_stderr.indexOf(QStringLiteral("Failed to request roots")) < 0);
    }

    void toolsListAndCalls()
    {
        const Json listed = waitTask(m_session->listTools());
        // A reference into listed, and the pointers from findByName lead there too, so listed must
        // live to the end of this slot.
        const Json &tools = listed["tools"];
        const Json *structured = findByName(tools, "get-structured-content");
        QVERIFY(structured && structured->contains("outputSchema"));
        QVERIFY(findByName(tools, "get-tiny-image"));

        const Json echo = waitTask(call("echo", Json{{"message", "hello €"}}));
        QCOMPARE(textOf(echo), "Echo: hello €");

        const Json weather = waitTask(call("get-structured-content", Json{{"location", "Chicago"}}));
        QCOMPARE(weather["structuredContent"]["temperature"], 36);
        QCOMPARE(weather["structuredContent"]["conditions"], "Light rain / drizzle");

        const Json image = waitTask(call("get-tiny-image"));
        // The image may stand among text blocks, so it is looked up by type, and the end check
        // must come before the iterator is used.
        const auto block =
            std::find_if(image["content"].begin(), image["content"].end(), [](const Json &b) { return b["type"] == "image"; });
        QVERIFY(block != image["content"].end());
        QCOMPARE((*block)["mimeType"], "image/png");
        // Checks the decoded bytes, not just the declared type: a PNG file begins with byte 0x89
        // and the letters PNG. The hex escape ends at P, which is not a hex digit.
        QVERIFY(QByteArray::fromBase64(QByteArray::fromStdString((*block)["data"].get<std::string>())).startsWith("\x89PNG"));

        // A tool that only runs as a task is refused here, without a round trip.
        const Json *research = findByName(tools, "simulate-research-query");
        QVERIFY(research);
        QCOMPARE((*research)["execution"]["taskSupport"], "required");
        // If the call were let through, QFAIL would end the slot. An error other than McpError is
        // not caught here and does not count as the expected refusal.
        try {
            waitTask(call("simulate-research-query", Json{{"topic", "x"}}));
            QFAIL("task-only tool ran");
        } catch (const McpError &e) {
            // JSON-RPC's code for an invalid request.
            QCOMPARE(e.code(), -32600);
        }

        // The server reports an unknown tool as a failed call, not as a protocol error.
        const Json unknown = waitTask(call("no-such-tool"));
        QCOMPARE(unknown["isError"], true);
    }

    void resources()
    {
        const Json listed = waitTask(m_session->listResources());
        QVERIFY(!listed["resources"].empty());
        // Taken from the server's own list, so the test relies on no fixed address; the read below
        // must name the same one.
        const std::string uri = listed["resources"][0]["uri"].get<std::string>();
        const Json templates = waitTask(m_session->listResourceTemplates());
        QVERIFY(!templates["resourceTemplates"].empty());

        const Json read = waitTask(m_session->readResource(Json{{"uri", uri}}));
        QCOMPARE(read["contents"].size(), size_t(1));
        QCOMPARE(read["contents"][0]["uri"], uri);
        // Text resources carry text and binary ones carry base64 in blob; either is accepted, as
        // the first listed resource may be of either kind.
        QVERIFY(read["contents"][0].contains("text") || read["contents"][0].contains("blob"));

        // Both requests answer with an empty object, and the pair leaves no subscription behind
        // for later slots.
        QCOMPARE(waitTask(m_session->subscribeResource(Json{{"uri", uri}})), Json::object());
        QCOMPARE(waitTask(m_session->unsubscribeResource(Json{{"uri", uri}})), Json::object());
    }

    void promptsAndCompletion()
    {
        const Json listed = waitTask(m_session->listPrompts());
        const Json *args = findByName(listed["prompts"], "args-prompt");
        QVERIFY(args);
        // The two are city and state, which the next request fills in.
        QCOMPARE((*args)["arguments"].size(), size_t(2));

        const Json prompt =
            waitTask(m_session->getPrompt(Json{{"name", "args-prompt"}, {"arguments", {{"city", "Paris"}, {"state", "TX"}}}}));
        QCOMPARE(prompt["messages"][0]["role"], "user");
        QCOMPARE(prompt["messages"][0]["content"]["text"], "What's weather in Paris, TX?");

        // With "E" typed so far, Engineering must be the one department offered.
        const Json completion = waitTask(m_session->complete(Json{
            {"ref", {{"type", "ref/prompt"}, {"name", "completable-prompt"}}}, {"argument", {{"name", "department"}, {"value", "E"}}}}));
        QCOMPARE(completion["completion"]["values"], Json::array({"Engineering"}));
    }

    void cleanupTestCase()
    {
        // Checked before closing, so errors raised by the shutdown itself are not counted. The
        // condition in the message keeps the first element from being read when the list is empty.
        QVERIFY2(m_errors.empty(), m_errors.empty() ? "" : m_errors[0].c_str());
        waitTask(m_session->close());
        QCOMPARE(m_closes, 1);
        QTest::qWait(200); // let the killed server be reaped before the launcher goes
        // The session object still exists after close, so a new request must fail with an error of
        // its own and not wait for an answer.
        try {
            waitTask(m_session->ping());
            QFAIL("ping after close");
        } catch (const Error &e) {
            QCOMPARE(std::string(e.what()), "Not connected");
        }
    }
};

// Supplies a main with a QCoreApplication, which gives the event loop the tasks need without a
// GUI.
QTEST_GUILESS_MAIN(TestEverythingStdio)
#include "tst_everything_stdio.moc"
