#include "mcp/McpClientSession.h"
#include "mcp/McpRecords.h"
#include "mcp/MessageText.h"

#include <QtTest>

#include "ScriptedTransport.h"
#include "TestSupport.h"

using namespace corvanta;
using namespace corvanta::mcp;
using corvanta::test::failureOf;
using corvanta::test::ScriptedTransport;
using corvanta::test::waitFor;
using corvanta::test::waitTask;

namespace {

// The handshake test spells this value and the capabilities below out again as literal JSON, so a
// change here has to be made there too.
const Json kClientInfo = {{"name", "corvanta"}, {"version", "0.1.0"}};
const Json kCapabilities = {{"roots", {{"listChanged", true}}}};

// Builds a reply that passes the handshake as it stands. Tests vary the version through the
// parameter, or edit the returned JSON to add members.
Json initializeResult(const std::string &version = "2025-11-25")
{
    return Json{{"protocolVersion", version}, {"capabilities", {{"tools", {{"listChanged", true}}}}},
        {"serverInfo", {{"name", "scripted"}, {"version", "1.0"}}}, {"instructions", "Be kind"}};
}

// Holds one session with its own transport, so a test can change replies without affecting
// another. The error handler captures this, so a Fixture has to stay where it was constructed.
struct Fixture
{
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    McpClientSession session{kClientInfo, kCapabilities};
    std::vector<std::string> errors;

    explicit Fixture(bool connect = true)
    {
        session.onerror = [this](const Error &e) { errors.push_back(e.what()); };
        // Registered even when connect is false, so a test that connects by itself just replaces
        // this reply, or clears it, before calling connect.
        transport->answer("initialize", initializeResult());
        if (connect)
            waitTask(session.connect(transport));
    }
    // Lists `tools` as one page.
    void listTools(Json tools)
    {
        // Replaces the reply set by an earlier call, so calling this twice in a test acts as a
        // server whose tool list has changed. A list that is expected to fail goes through
        // failureOf instead.
        transport->answer("tools/list", Json{{"tools", std::move(tools)}});
        waitTask(session.listTools());
    }
};

Json tool(const std::string &name, std::optional<Json> outputSchema = std::nullopt)
{
    Json t{{"name", name}, {"inputSchema", {{"type", "object"}}}};
    // Without a schema the member is left out altogether rather than set to null, which is how a
    // tool says its output is not to be checked.
    if (outputSchema)
        t["outputSchema"] = *outputSchema;
    return t;
}

// Needs a numeric count: {"count":3} fits, while {"count":"three"} and {} do not.
const Json kCountSchema = Json::parse(R"({"type":"object","properties":{"count":{"type":"number"}},"required":["count"]})");

} // namespace

class TestMcpClientSession : public QObject
{
    Q_OBJECT

private slots:
    void handshakeSendsInitializeThenInitialized()
    {
        Fixture f;
        // QCOMPARE leaves the test on a mismatch, so the two messages indexed below are known to
        // exist.
        QCOMPARE(f.transport->sent.size(), size_t(2));
        // The first request takes id 0, so ids count from zero. The message after it is a
        // notification and therefore has no id.
        QCOMPARE(f.transport->sent[0],
            Json::parse(
                R"({"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{"roots":{"listChanged":true}},"clientInfo":{"name":"corvanta","version":"0.1.0"}},"jsonrpc":"2.0","id":0})"));
        QCOMPARE(f.transport->sent[1], Json::parse(R"({"method":"notifications/initialized","jsonrpc":"2.0"})"));
        QCOMPARE(*f.session.getServerVersion(), Json::parse(R"({"name":"scripted","version":"1.0"})"));
        QCOMPARE(*f.session.getServerCapabilities(), Json::parse(R"({"tools":{"listChanged":true}})"));
        QCOMPARE(*f.session.getInstructions(), "Be kind");
        // Connecting also hands the agreed revision to the transport, which is separate from the
        // messages it sends.
        QCOMPARE(f.transport->protocolVersion, "2025-11-25");
    }

    // A stateless session: every request carries the client in _meta; an input-required result is
    // answered by the handlers that serve server requests and retried under a new id with the
    // answers and the state echoed (a URL to visit named by its key).
    void statelessRequestsAndInputRounds()
    {
        Fixture f(false);
        f.session.setEraChoice(EraChoice::Modern);
        f.transport->answer("server/discover", [](const Json &) {
            return Json::parse(
                R"({"resultType":"complete","supportedVersions":["2026-07-28"],"capabilities":{"tools":{}},"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"s","version":"2"}}})");
        });
        waitTask(f.session.connect(f.transport));
        QCOMPARE(f.session.protocolVersion(), "2026-07-28");
        QCOMPARE(f.transport->protocolVersion, "2026-07-28");
        QCOMPARE(f.session.getServerVersion()->value("name", std::string()), "s");

        std::vector<Json> asked;
        f.session.setRequestHandler("elicitation/create", [&asked](Json request) -> QCoro::Task<Json> {
            asked.push_back(request);
            co_return Json{{"action", "accept"}, {"content", Json::object()}};
        });
        f.transport->answer("tools/call", [](const Json &request) {
            if (!request["params"].contains("inputResponses"))
                return Json{{"resultType", "input_required"}, {"requestState", "s1"},
                    {"inputRequests",
                        {{"login",
                            {{"method", "elicitation/create"},
                                {"params", {{"mode", "url"}, {"message", "Sign in"}, {"url", "https://example.com/"}}}}}}}};
            return Json{{"content", {{{"type", "text"}, {"text", "done"}}}}}; // no resultType: complete
        });
        // The caller's own _meta keeps its keys beside the client's, in every round.
        const Json result = waitTask(f.session.callTool(Json{{"name", "t"}, {"arguments", {{"a", 1}}}, {"_meta", {{"trace", "x"}}}}));
        QCOMPARE(result["content"][0]["text"], "done");
        QCOMPARE(asked.size(), std::size_t(1));
        QCOMPARE(asked[0]["params"]["elicitationId"], "login");

        std::vector<Json> calls;
        for (const Json &m : f.transport->sent)
            if (m.value("method", std::string()) == "tools/call")
                calls.push_back(m);
        QCOMPARE(calls.size(), std::size_t(2));
        QVERIFY(calls[0]["id"] != calls[1]["id"]);
        const Json &meta = calls[0]["params"]["_meta"];
        QCOMPARE(meta["io.modelcontextprotocol/protocolVersion"], "2026-07-28");
        QCOMPARE(meta["io.modelcontextprotocol/clientInfo"], kClientInfo);
        QCOMPARE(meta["io.modelcontextprotocol/clientCapabilities"], kCapabilities);
        QCOMPARE(meta["trace"], "x");
        QCOMPARE(calls[1]["params"]["_meta"], meta);
        QVERIFY(!calls[0]["params"].contains("requestState"));
        QCOMPARE(calls[1]["params"]["requestState"], "s1");
        QCOMPARE(calls[1]["params"]["inputResponses"], Json::parse(R"({"login":{"action":"accept","content":{}}})"));
        QCOMPARE(calls[1]["params"]["arguments"], Json({{"a", 1}}));

        // Methods of the handshake era do not exist here.
        try {
            waitTask(f.session.ping());
            QFAIL("ping was sent");
        } catch (const McpError &e) {
            QCOMPARE(e.code(), ErrorCode::MethodNotFound);
        }
    }

    void acceptedAndRefusedRevisions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("accepted");
        // The date serves as both row name and value. The two refused dates below lie on either
        // side of this list, so neither an older nor a newer unknown revision gets through.
        for (const char *v : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2024-10-07"})
            QTest::newRow(v) << v << true;
        QTest::newRow("2023-01-01") << "2023-01-01" << false;
        QTest::newRow("2026-01-01") << "2026-01-01" << false;
    }
    void acceptedAndRefusedRevisions()
    {
        QFETCH(QString, version);
        QFETCH(bool, accepted);
        Fixture f(false);
        f.transport->answer("initialize", initializeResult(version.toStdString()));
        // failureOf turns the outcome into text: the error message, or "<no failure>" when the
        // task succeeds. Both branches can then compare strings.
        const std::string failure = failureOf(f.session.connect(f.transport));
        if (accepted) {
            QCOMPARE(failure, "<no failure>");
            QCOMPARE(f.transport->protocolVersion, version);
            QCOMPARE(f.transport->closeCalls, 0);
        } else {
            QCOMPARE(failure, "Server's protocol version is not supported: " + version.toStdString());
            // Waits for the count instead of comparing it at once, so the test does not depend on
            // the transport being closed before the connect task reports its failure.
            QVERIFY(waitFor([&] { return f.transport->closeCalls == 1; }));
            // A refused server must not be told that the session is initialized.
            QVERIFY(f.transport->sentWithMethod("notifications/initialized").empty());
            QVERIFY(!f.session.isConnected());
        }
    }

    void badInitializeResultFailsWithReport_data()
    {
        QTest::addColumn<QString>("result");
        // JSON text of the path to the offending value. For a missing member the path ends in the
        // name of the absent member, as in ["serverInfo","version"].
        QTest::addColumn<QString>("path");
        QTest::newRow("logging true")
            << R"({"protocolVersion":"2025-11-25","capabilities":{"logging":true},"serverInfo":{"name":"s","version":"1"}})"
            << R"(["capabilities","logging"])";
        QTest::newRow("version missing") << R"({"protocolVersion":"2025-11-25","capabilities":{},"serverInfo":{"name":"s"}})"
                                         << R"(["serverInfo","version"])";
        QTest::newRow("instructions number")
            << R"({"protocolVersion":"2025-11-25","capabilities":{},"serverInfo":{"name":"s","version":"1"},"instructions":3})"
            << R"(["instructions"])";
    }
    void badInitializeResultFailsWithReport()
    {
        QFETCH(QString, result);
        QFETCH(QString, path);
        Fixture f(false);
        f.transport->answer("initialize", Json::parse(result.toStdString()));
        try {
            waitTask(f.session.connect(f.transport));
            QFAIL("handshake succeeded");
        } catch (const ValidationError &e) {
            // Each row breaks one thing, so exactly one issue is expected; a second would mean the
            // same fault is reported twice.
            QCOMPARE(e.issues().size(), size_t(1));
            QCOMPARE(e.issues()[0].path, Json::parse(path.toStdString()));
            // The exception text is itself a JSON array of issues, so it is parsed and must carry
            // the same path as the structured list.
            QCOMPARE(Json::parse(e.what())[0]["path"], Json::parse(path.toStdString()));
        }
        QVERIFY(waitFor([&] { return f.transport->closeCalls == 1; }));
    }

    void capabilitiesAreTrimmed()
    {
        Fixture f(false);
        Json result = initializeResult();
        // "custom" and tools.extra are unknown and get dropped, while the content of
        // "experimental" is free-form and has to survive unchanged.
        result["capabilities"] =
            Json::parse(R"({"logging":{},"tools":{"listChanged":true,"extra":1},"custom":{},"experimental":{"x":{"y":1}}})");
        result["serverInfo"]["extra"] = true;
        // An unknown member at the top level of the result must not make the handshake fail.
        result["more"] = "kept";
        f.transport->answer("initialize", result);
        waitTask(f.session.connect(f.transport));
        QCOMPARE(
            *f.session.getServerCapabilities(), Json::parse(R"({"logging":{},"tools":{"listChanged":true},"experimental":{"x":{"y":1}}})"));
        QCOMPARE(*f.session.getServerVersion(), Json::parse(R"({"name":"scripted","version":"1.0"})"));
    }

    void existingHttpSessionSkipsHandshake()
    {
        Fixture f(false);
        // A transport that already has a session id when connect is called counts as resumed.
        // Nothing is sent, so the session also learns no server version.
        f.transport->session = QStringLiteral("sess-1");
        waitTask(f.session.connect(f.transport));
        QVERIFY(f.transport->sent.empty());
        QVERIFY(!f.session.getServerVersion());
    }

    void noAnswerToInitializeTimesOut()
    {
        Fixture f(false);
        // Drops the initialize reply registered by the Fixture, so the request stays unanswered.
        f.transport->replies.clear();
        // Has to be set before connect, as the handshake request itself is the one that must time
        // out. The short limit keeps the test quick.
        f.session.setRequestTimeout(std::chrono::milliseconds(50));
        QCOMPARE(failureOf(f.session.connect(f.transport)), "MCP error -32001: Request timed out");
        QVERIFY(waitFor([&] { return f.transport->closeCalls == 1; }));
    }

    void pingAcceptsOnlyEmptyResults_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("ok");
        QTest::newRow("empty") << "{}" << true;
        // _meta is the one member tolerated in an empty result, and it must be an object:
        // {"_meta":{}} passes, {"_meta":1} fails.
        QTest::newRow("meta") << R"({"_meta":{}})" << true;
        QTest::newRow("extra member") << R"({"ok":true})" << false;
        QTest::newRow("meta not object") << R"({"_meta":1})" << false;
    }
    void pingAcceptsOnlyEmptyResults()
    {
        QFETCH(QString, result);
        QFETCH(bool, ok);
        Fixture f;
        f.transport->answer("ping", Json::parse(result.toStdString()));
        const std::string failure = failureOf(f.session.ping());
        QCOMPARE(failure == "<no failure>", ok);
        // ping leaves params out completely, unlike the list operations, which send an empty
        // object when called without arguments.
        QVERIFY(!f.transport->sentWithMethod("ping").back().contains("params"));
    }

    void operationsSendTheirMethods()
    {
        Fixture f;
        // The replies below are the smallest results that fit each operation, so a failure points
        // at the request side and not at the reply.
        const Json empty = Json::object();
        f.transport->answer("tools/list", Json{{"tools", Json::array()}});
        f.transport->answer("resources/list", Json{{"resources", Json::array()}});
        f.transport->answer("resources/templates/list", Json{{"resourceTemplates", Json::array()}});
        f.transport->answer("resources/read", Json{{"contents", Json::array()}});
        f.transport->answer("resources/subscribe", empty);
        f.transport->answer("resources/unsubscribe", empty);
        f.transport->answer("prompts/list", Json{{"prompts", Json::array()}});
        f.transport->answer("prompts/get", Json{{"messages", Json::array()}});
        f.transport->answer("completion/complete", Json{{"completion", {{"values", Json::array()}}}});
        f.transport->answer("logging/setLevel", empty);
        f.transport->answer("tools/call", Json{{"content", Json::array()}});
        waitTask(f.session.listTools(Json{{"cursor", "c1"}}));
        waitTask(f.session.listResources());
        waitTask(f.session.listResourceTemplates());
        waitTask(f.session.readResource(Json{{"uri", "test://a"}}));
        waitTask(f.session.subscribeResource(Json{{"uri", "test://a"}}));
        waitTask(f.session.unsubscribeResource(Json{{"uri", "test://a"}}));
        waitTask(f.session.listPrompts());
        waitTask(f.session.getPrompt(Json{{"name", "p"}, {"arguments", {{"a", "1"}}}}));
        waitTask(f.session.complete(Json{{"ref", {{"type", "ref/prompt"}, {"name", "p"}}}, {"argument", {{"name", "a"}, {"value", ""}}}}));
        // Takes the bare level and wraps it itself: "debug" goes out as {"level":"debug"}.
        waitTask(f.session.setLoggingLevel("debug"));
        // The tool list answered above is empty, so "t" is unknown to the session, yet the call is
        // still sent.
        waitTask(f.session.callTool(Json{{"name", "t"}, {"arguments", Json::object()}}));
        std::vector<std::string> seen;
        // Starts at 2 to skip initialize and notifications/initialized, which the Fixture's
        // connect has already sent.
        for (size_t i = 2; i < f.transport->sent.size(); ++i)
            seen.push_back(f.transport->sent[i]["method"].get<std::string>() + " " + f.transport->sent[i]["params"].dump());
        // Compares dumped text, so the order of members counts too: "name" has to come out before
        // "arguments", as the caller wrote them.
        QCOMPARE(seen,
            (std::vector<std::string>{
                R"(tools/list {"cursor":"c1"})",
                "resources/list {}",
                "resources/templates/list {}",
                R"(resources/read {"uri":"test://a"})",
                R"(resources/subscribe {"uri":"test://a"})",
                R"(resources/unsubscribe {"uri":"test://a"})",
                "prompts/list {}",
                R"(prompts/get {"name":"p","arguments":{"a":"1"}})",
                R"(completion/complete {"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":""}})",
                R"(logging/setLevel {"level":"debug"})",
                R"(tools/call {"name":"t","arguments":{}})",
            }));
    }

    // Each record with one value that fits (and what it becomes) or one that does not.
    void records_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output"); // shaped value, or the path of the first issue when failing
        QTest::addColumn<bool>("fits");
        const auto ok = [](const char *name, const char *record, const char *in, const char *out) {
            QTest::newRow(name) << record << in << out << true;
        };
        const auto bad = [](const char *name, const char *record, const char *in, const char *path) {
            QTest::newRow(name) << record << in << path << false;
        };
        ok("tool trimmed", "listTools",
            R"({"tools":[{"name":"t","extra":1,"inputSchema":{"type":"object","keep":true},"annotations":{"title":"T","x":1},"execution":{"taskSupport":"optional","y":2}}],"more":1})",
            R"({"tools":[{"name":"t","inputSchema":{"type":"object","keep":true},"annotations":{"title":"T"},"execution":{"taskSupport":"optional"}}],"more":1})");
        bad("tool with string input schema fails the list", "listTools",
            R"({"tools":[{"name":"a","inputSchema":{"type":"object"}},{"name":"b","inputSchema":{"type":"string"}}]})",
            R"(["tools",1,"inputSchema","type"])");
        bad("property schema must be obj", "listTools",
            R"({"tools":[{"name":"a","inputSchema":{"type":"object","properties":{"x":true}}}]})",
            R"(["tools",0,"inputSchema","properties","x"])");
        bad("task support value", "listTools",
            R"({"tools":[{"name":"a","inputSchema":{"type":"object"},"execution":{"taskSupport":"always"}}]})",
            R"(["tools",0,"execution","taskSupport"])");
        ok("call result without content", "callTool", R"({"isError":false})", R"({"isError":false,"content":[]})");
        ok("text block trimmed", "callTool",
            R"({"content":[{"type":"text","text":"hi","junk":1,"annotations":{"audience":["user"],"priority":0.5,"lastModified":"2025-01-02T03:04:05.5+02:00","z":1}}]})",
            R"({"content":[{"type":"text","text":"hi","annotations":{"audience":["user"],"priority":0.5,"lastModified":"2025-01-02T03:04:05.5+02:00"}}]})");
        ok("forgiving base64", "callTool", R"({"content":[{"type":"image","data":" aGVs\nbG8 ","mimeType":"image/png"}]})",
            R"({"content":[{"type":"image","data":" aGVs\nbG8 ","mimeType":"image/png"}]})");
        bad("bad base64", "callTool", R"({"content":[{"type":"audio","data":"a===","mimeType":"audio/wav"}]})", R"(["content",0])");
        ok("resource link", "callTool", R"({"content":[{"type":"resource_link","uri":"u","name":"n","size":3,"x":1}]})",
            R"({"content":[{"type":"resource_link","uri":"u","name":"n","size":3}]})");
        ok("embedded text wins over blob", "callTool", R"({"content":[{"type":"resource","resource":{"uri":"u","text":"t","blob":"!!"}}]})",
            R"({"content":[{"type":"resource","resource":{"uri":"u","text":"t"}}]})");
        bad("unknown block type", "callTool", R"({"content":[{"type":"video","data":"x"}]})", R"(["content",0])");
        bad("priority above one", "callTool", R"({"content":[{"type":"text","text":"t","annotations":{"priority":1.5}}]})",
            R"(["content",0])");
        bad("lastModified without zone", "callTool",
            R"({"content":[{"type":"text","text":"t","annotations":{"lastModified":"2025-01-02T03:04:05"}}]})", R"(["content",0])");
        bad("structured content not a map", "callTool", R"({"content":[],"structuredContent":[1]})", R"(["structuredContent"])");
        ok("read contents take the first fit", "readResource",
            R"({"contents":[{"uri":"a","text":"t","blob":"x"},{"uri":"b","blob":"aGk=","mimeType":"m","extra":1}]})",
            R"({"contents":[{"uri":"a","text":"t"},{"uri":"b","blob":"aGk=","mimeType":"m"}]})");
        bad("blob not base64", "readResource", R"({"contents":[{"uri":"a","blob":"*"}]})", R"(["contents",0])");
        ok("resource trimmed", "listResources", R"({"resources":[{"uri":"u","name":"n","q":1}],"nextCursor":"c"})",
            R"({"resources":[{"uri":"u","name":"n"}],"nextCursor":"c"})");
        bad("resource without uri", "listResources", R"({"resources":[{"name":"n"}]})", R"(["resources",0,"uri"])");
        ok("template trimmed", "listResourceTemplates", R"({"resourceTemplates":[{"uriTemplate":"u/{x}","name":"n","size":1}]})",
            R"({"resourceTemplates":[{"uriTemplate":"u/{x}","name":"n"}]})");
        ok("prompt trimmed", "listPrompts", R"({"prompts":[{"name":"p","arguments":[{"name":"a","required":true,"x":1}],"y":2}]})",
            R"({"prompts":[{"name":"p","arguments":[{"name":"a","required":true}]}]})");
        bad("prompt role", "getPrompt", R"({"messages":[{"role":"system","content":{"type":"text","text":"t"}}]})",
            R"(["messages",0,"role"])");
        ok("completion keeps unknown members", "complete", R"({"completion":{"values":["a"],"total":1,"other":true}})",
            R"({"completion":{"values":["a"],"total":1,"other":true}})");
        bad("completion total fractional", "complete", R"({"completion":{"values":[],"total":1.5}})", R"(["completion","total"])");
        {
            Json values = Json::array();
            for (int i = 0; i < 101; ++i)
                values.push_back("v");
            const std::string in = Json{{"completion", {{"values", values}}}}.dump();
            QTest::newRow("more than 100 completions") << "complete" << QString::fromStdString(in) << R"(["completion","values"])" << false;
        }
        ok("2026 result members", "listTools", R"({"tools":[],"resultType":"complete","ttlMs":60000,"cacheScope":"private"})",
            R"({"tools":[],"resultType":"complete","ttlMs":60000,"cacheScope":"private"})");
        ok("empty result with its kind", "empty", R"({"resultType":"complete"})", R"({"resultType":"complete"})");
        bad("cache scope", "readResource", R"({"contents":[],"cacheScope":"everyone"})", R"(["cacheScope"])");
        bad("result type neither value", "callTool", R"({"content":[],"resultType":"partial"})", R"(["resultType"])");
        ok("discovery", "discover", R"({"supportedVersions":["2026-07-28"],"capabilities":{"tools":{}},"ttlMs":0,"cacheScope":"public"})",
            R"({"supportedVersions":["2026-07-28"],"capabilities":{"tools":{}},"ttlMs":0,"cacheScope":"public"})");
        bad("input requests must be requests", "inputRequired", R"({"resultType":"input_required","inputRequests":{"a":{"params":{}}}})",
            R"(["inputRequests","a","method"])");
        ok("2025 task", "getTask",
            R"({"taskId":"t","status":"working","createdAt":"c","lastUpdatedAt":"u","ttl":null,"pollInterval":1000})",
            R"({"taskId":"t","status":"working","createdAt":"c","lastUpdatedAt":"u","ttl":null,"pollInterval":1000})");
        bad("task status", "getTask", R"({"taskId":"t","status":"done","createdAt":"c","lastUpdatedAt":"u"})", R"(["status"])");
        bad("task poll interval", "getTask",
            R"({"taskId":"t","status":"working","createdAt":"c","lastUpdatedAt":"u","pollIntervalMs":"soon"})", R"(["pollIntervalMs"])");
        ok("task-augmented call", "createTask", R"({"task":{"taskId":"t","status":"working","createdAt":"c","lastUpdatedAt":"u"}})",
            R"({"task":{"taskId":"t","status":"working","createdAt":"c","lastUpdatedAt":"u"}})");
        bad("listed task without status", "listTasks", R"({"tasks":[{"taskId":"t","createdAt":"c","lastUpdatedAt":"u"}]})",
            R"(["tasks",0,"status"])");
        ok("extension handle", "taskHandle",
            R"({"resultType":"task","taskId":"t","status":"working","createdAt":"c","lastUpdatedAt":"u","ttlMs":60000,"content":[]})",
            R"({"resultType":"task","taskId":"t","status":"working","createdAt":"c","lastUpdatedAt":"u","ttlMs":60000,"content":[]})");
        bad("handle of another kind", "taskHandle",
            R"({"resultType":"complete","taskId":"t","status":"working","createdAt":"c","lastUpdatedAt":"u"})", R"(["resultType"])");
        ok("cancel acknowledged", "cancelTask", R"({"resultType":"complete"})", R"({"resultType":"complete"})");
        bad("icon theme", "listTools", R"({"tools":[{"name":"a","inputSchema":{"type":"object"},"icons":[{"src":"s","theme":"blue"}]}]})",
            R"(["tools",0,"icons",0,"theme"])");
    }
    void records()
    {
        QFETCH(QString, record);
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(bool, fits);
        const McpRecords &r = McpRecords::get();
        const std::map<QString, check::RulePtr> byName = {
            {"listTools", r.listToolsResult},
            {"callTool", r.callToolResult},
            {"readResource", r.readResourceResult},
            {"listResources", r.listResourcesResult},
            {"listResourceTemplates", r.listResourceTemplatesResult},
            {"listPrompts", r.listPromptsResult},
            {"getPrompt", r.getPromptResult},
            {"complete", r.completeResult},
            {"empty", r.emptyResult},
            {"discover", r.discoverResult},
            {"inputRequired", r.inputRequiredResult},
            {"getTask", r.getTaskResult},
            {"createTask", r.createTaskResult},
            {"listTasks", r.listTasksResult},
            {"taskHandle", r.taskHandle},
            {"cancelTask", r.cancelTaskResult},
        };
        Json value = Json::parse(input.toStdString());
        try {
            check::enforce(*byName.at(record), value);
            QVERIFY2(fits, "value was accepted");
            QCOMPARE(value, Json::parse(output.toStdString()));
        } catch (const ValidationError &e) {
            QVERIFY2(!fits, e.what());
            QCOMPARE(e.issues().front().path, Json::parse(output.toStdString()));
        }
    }

    // The codes of the 2026 revision are explained in words, with what their data names.
    void modernErrorsAreExplained()
    {
        const McpError version(ErrorCode::UnsupportedProtocolVersion, "Unsupported protocol version",
            Json{{"supported", {"2025-11-25", "2025-06-18"}}, {"requested", "2026-07-28"}});
        QCOMPARE(QString(version.what()),
            "MCP error -32022: Unsupported protocol version — the server does not support the protocol revision 2026-07-28 that this "
            "request used. It supports 2025-11-25, 2025-06-18: choose one of those (or Auto) for the connection.");
        const McpError capability(ErrorCode::MissingRequiredClientCapability, "Missing capability",
            Json{{"requiredCapabilities", {{"sampling", Json::object()}}}});
        QVERIFY2(QString(capability.what()).contains("needs a client capability that this request did not declare (sampling)"),
            capability.what());
        QVERIFY(QString(McpError(ErrorCode::HeaderMismatch, "Header mismatch").what()).contains("HTTP headers do not match its body"));
        QCOMPARE(QString(McpError(ErrorCode::InvalidParams, "bad").what()), "MCP error -32602: bad");
    }

    void hostileShapesStayLinearAndReportsBounded()
    {
        const McpRecords &r = McpRecords::get();
        // One tool with 200,000 unknown members: trimmed in one pass.
        std::string text = tool("bloated").dump();
        // Removes the closing brace so that members can be appended as text; the brace is put back
        // after the loop.
        text.pop_back();
        for (int i = 0; i < 200000; ++i)
            text += ",\"x" + std::to_string(i) + "\":" + std::to_string(i);
        text += "}";
        Json list{{"tools", Json::array({parseMessageText(text)})}};
        check::enforce(*r.listToolsResult, list);
        // All the added members must be gone, leaving exactly the tool that the text was built
        // from.
        QCOMPARE(list["tools"][0], tool("bloated"));

        // 1,000 broken tools: the report names the first 100 and counts the rest.
        Json broken{{"tools", Json::array()}};
        for (int i = 0; i < 1000; ++i)
            broken["tools"].push_back(Json{{"inputSchema", {{"type", "object"}}}});
        try {
            check::enforce(*r.listToolsResult, broken);
            QFAIL("accepted");
        } catch (const ValidationError &e) {
            // Each tool lacks a name and so yields one issue. The first 100 are kept at indices 0
            // to 99, and one summary at index 100 makes 101; 1,000 - 100 leaves the 900 it
            // mentions.
            QCOMPARE(e.issues().size(), size_t(101));
            QCOMPARE(e.issues()[99].path, Json::parse("[\"tools\",99,\"name\"]"));
            QCOMPARE(e.issues()[100].message, "… and 900 more issues");
        }
    }

    void base64AndDateTimeRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("base64");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("padded") << "aGk=" << true;
        QTest::newRow("unpadded") << "aGk" << true;
        QTest::newRow("two pad") << "aA==" << true;
        // Once the spaces are ignored this is "aGk=", the same as the padded row.
        QTest::newRow("spaces") << " a G k = " << true;
        QTest::newRow("one char") << "a" << false;
        QTest::newRow("three pad") << "a===" << false;
        // Padding may be left out, but if present it must complete a group of four: "aG=" has
        // three characters, while "aA==" has four.
        QTest::newRow("pad without length") << "aG=" << false;
        QTest::newRow("pad inside") << "a=Gk" << false;
        QTest::newRow("url alphabet") << "a-_k" << false;
    }
    void base64AndDateTimeRules()
    {
        QFETCH(QString, text);
        QFETCH(bool, base64);
        QCOMPARE(check::isForgivingBase64(text.toStdString()), base64);
        // These date checks do not use the row data and simply repeat for each row. 29 February
        // passes in 2024, a leap year, and fails in 2023.
        QVERIFY(check::isIsoDateTime("2024-02-29T23:59:59Z"));
        // Fractional seconds and an offset without a colon are both accepted. A space in place of
        // the T, or hour 24, is not.
        QVERIFY(check::isIsoDateTime("2025-01-02T03:04:05.123-0530"));
        QVERIFY(!check::isIsoDateTime("2023-02-29T00:00:00Z"));
        QVERIFY(!check::isIsoDateTime("2025-01-02 03:04:05Z"));
        QVERIFY(!check::isIsoDateTime("2025-01-02T24:00:00Z"));
    }

    void outputSchemaChecks()
    {
        Fixture f;
        f.listTools(Json::array({tool("count", kCountSchema), tool("plain")}));
        const auto call = [&](const std::string &name, Json result) {
            f.transport->answer("tools/call", result);
            return failureOf(f.session.callTool(Json{{"name", name}, {"arguments", Json::object()}}));
        };
        QCOMPARE(call("count", Json{{"content", Json::array()}, {"structuredContent", {{"count", 3}}}}), "<no failure>");
        QCOMPARE(call("count", Json{{"content", Json::array()}, {"structuredContent", {{"count", "three"}}}}),
            "MCP error -32602: Structured content does not match the tool's output schema: data/count must be number");
        QCOMPARE(call("count", Json{{"content", Json::array({{{"type", "text"}, {"text", "x"}}})}}),
            "MCP error -32600: Tool count has an output schema but did not return structured content");
        QCOMPARE(
            call("count", Json{{"content", Json::array({{{"type", "text"}, {"text", "failed"}}})}, {"isError", true}}), "<no failure>");
        QCOMPARE(call("plain", Json{{"content", Json::array()}}), "<no failure>");

        // A listing anew replaces the cache: "count" is no longer checked.
        f.listTools(Json::array({tool("other")}));
        QCOMPARE(call("count", Json{{"content", Json::array()}}), "<no failure>");

        // A later page of one listing adds to what its first page brought.
        f.listTools(Json::array({tool("count", kCountSchema)}));
        f.transport->answer("tools/list", Json{{"tools", Json::array({tool("other")})}});
        waitTask(f.session.listTools(Json{{"cursor", "c2"}}));
        QCOMPARE(call("count", Json{{"content", Json::array()}}),
            "MCP error -32600: Tool count has an output schema but did not return structured content");
    }

    // Tool schemas are read as 2020-12 by default in the 2026 era and as draft-07 (formats
    // checked, whatever "$schema" says) before it.
    void outputSchemaDialectFollowsTheEra()
    {
        const Json pair =
            Json::parse(R"({"type":"object","properties":{"p":{"type":"array","prefixItems":[{"type":"string"}]}},"required":["p"]})");
        // Built member by member: moc reads a "//" inside a raw string as a comment.
        Json email = Json::parse(R"({"type":"object","properties":{"m":{"type":"string","format":"email"}}})");
        email["$schema"] = "https:"
                           "//json-schema.org/draft/2020-12/schema";
        const auto callWith = [](Fixture &f, Json structured) {
            f.transport->answer("tools/call", Json{{"content", Json::array()}, {"structuredContent", std::move(structured)}});
            return failureOf(f.session.callTool(Json{{"name", "t"}, {"arguments", Json::object()}}));
        };
        {
            Fixture legacy;
            legacy.listTools(Json::array({tool("t", pair)}));
            QCOMPARE(callWith(legacy, Json::parse(R"({"p":[1]})")), "<no failure>"); // prefixItems is not draft-07
            legacy.listTools(Json::array({tool("t", email)}));
            QVERIFY(callWith(legacy, Json::parse(R"({"m":"not an address"})")).find("format") != std::string::npos);
        }
        Fixture modern(false);
        modern.session.setEraChoice(EraChoice::Modern);
        modern.transport->answer("server/discover", [](const Json &) {
            return Json::parse(R"({"resultType":"complete","supportedVersions":["2026-07-28"],"capabilities":{"tools":{}}})");
        });
        waitTask(modern.session.connect(modern.transport));
        modern.listTools(Json::array({tool("t", pair)}));
        QVERIFY(callWith(modern, Json::parse(R"({"p":[1]})")).find("Structured content does not match") != std::string::npos);
        QCOMPARE(callWith(modern, Json::parse(R"({"p":["a", 2]})")), "<no failure>");
        modern.listTools(Json::array({tool("t", email)}));
        QCOMPARE(callWith(modern, Json::parse(R"({"m":"not an address"})")), "<no failure>"); // an annotation in 2020-12
    }

    void outputValidatorsAreReusedById()
    {
        Fixture f;
        // Both schemas carry the same $id but require different members, so the outcome of one
        // call shows which of them was used.
        const Json needsA = Json::parse(R"({"$id":"urn:shape","type":"object","required":["a"]})");
        const Json needsB = Json::parse(R"({"$id":"urn:shape","type":"object","required":["b"]})");
        f.listTools(Json::array({tool("first", needsA)}));
        f.listTools(Json::array({tool("second", needsB)}));
        // {"a":1} satisfies the first schema and breaks the second. The call to "second" therefore
        // succeeds only if the earlier validator outlives the list it came with.
        f.transport->answer("tools/call", Json{{"content", Json::array()}, {"structuredContent", {{"a", 1}}}});
        // The schema compiled first under this $id decides.
        QCOMPARE(failureOf(f.session.callTool(Json{{"name", "second"}})), "<no failure>");
    }

    void hostileOutputSchemasFailCleanly()
    {
        Fixture f;
        // A schema that cannot be compiled fails tools/list; the tools before it stay cached.
        f.transport->answer("tools/list",
            Json{{"tools",
                Json::array(
                    {tool("good", kCountSchema), tool("broken", Json{{"type", "object"}, {"properties", {{"x", {{"$ref", "#/nowhere"}}}}}}),
                        tool("after", kCountSchema)})}});
        // The $ref points to a place that does not exist in the schema, and the error text has to
        // name it.
        const std::string failure = failureOf(f.session.listTools());
        QVERIFY2(failure.find("nowhere") != std::string::npos, failure.c_str());
        // Without structured content, this reply shows whether a tool's schema is cached: "good"
        // is refused, while "after", which comes behind the broken tool, passes because its schema
        // was not reached.
        f.transport->answer("tools/call", Json{{"content", Json::array()}});
        QCOMPARE(failureOf(f.session.callTool(Json{{"name", "good"}})),
            "MCP error -32600: Tool good has an output schema but did not return structured content");
        QCOMPARE(failureOf(f.session.callTool(Json{{"name", "after"}})), "<no failure>");

        // A pattern that needs catastrophic backtracking is stopped by the validator's limits.
        f.listTools(
            Json::array({tool("regex", Json::parse(R"({"type":"object","properties":{"s":{"type":"string","pattern":"^(a+)+$"}}})"))}));
        // The trailing "!" makes a match impossible, and the nested + offers a huge number of ways
        // to split the 40,000 letters before giving up.
        f.transport->answer("tools/call", Json{{"content", Json::array()}, {"structuredContent", {{"s", std::string(40000, 'a') + "!"}}}});
        const std::string regexFailure = failureOf(f.session.callTool(Json{{"name", "regex"}}));
        // Checks just the start of the message, so the validator's own wording can vary. The
        // session must also stay connected after such a failure.
        QVERIFY2(regexFailure.rfind("MCP error -32602: ", 0) == 0, regexFailure.c_str());
        QVERIFY(f.session.isConnected());
    }

    void taskRequiredToolIsRefusedWithoutSending()
    {
        Fixture f;
        Json t = tool("research");
        t["execution"] = {{"taskSupport", "required"}};
        f.listTools(Json::array({t}));
        const size_t before = f.transport->sent.size();
        QCOMPARE(failureOf(f.session.callTool(Json{{"name", "research"}, {"arguments", Json::object()}})),
            "MCP error -32600: This tool must run as a task: use Run as task");
        QCOMPARE(f.transport->sent.size(), before);
    }

    void toolListCompletingFirstDecidesACallInFlight()
    {
        Fixture f;
        f.listTools(Json::array({tool("count", kCountSchema)}));
        // The call's answer is held back until a new tools/list without the schema has completed.
        f.transport->replies["tools/call"] = [](const Json &) { return std::nullopt; };
        auto call = f.session.callTool(Json{{"name", "count"}});
        // Reads the id from the last message sent, so this has to come before the next listTools,
        // which sends a request of its own.
        const Json callId = f.transport->sent.back()["id"];
        f.listTools(Json::array({tool("count")}));
        // The result has no structured content and would fail under the old schema. It passes
        // because the tool list is consulted when the answer arrives, not when the call starts.
        f.transport->deliver(Json{{"jsonrpc", "2.0"}, {"id", callId}, {"result", {{"content", Json::array()}}}});
        QCOMPARE(failureOf(std::move(call)), "<no failure>");
    }

    void serverRequestsAndNotificationsWhenReady()
    {
        Fixture f;
        std::vector<std::string> fallback;
        f.session.fallbackNotificationHandler = [&fallback](const Json &n) { fallback.push_back(n["method"].get<std::string>()); };
        // Has an id, so it is a request and must be answered. With no handler registered, the
        // reply is -32601 under the same id.
        f.transport->deliver(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "sampling/createMessage"}, {"params", Json::object()}});
        f.transport->deliver(Json{{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
        QVERIFY(waitFor([&] { return !f.transport->answers().empty() && !fallback.empty(); }));
        QCOMPARE(
            f.transport->answers()[0], Json::parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"));
        QCOMPARE(fallback, std::vector<std::string>{"notifications/tools/list_changed"});
        // Gives a request triggered by the notification time to show up, as the next check expects
        // that the session does not fetch the tool list on its own.
        QTest::qWait(20);
        QVERIFY(f.transport->sentWithMethod("tools/list").empty());
    }
};

// Provides a main with an event loop but no GUI, which the waiting helpers need. The .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMcpClientSession)
#include "tst_mcpclientsession.moc"
