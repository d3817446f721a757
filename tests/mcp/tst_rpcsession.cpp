/*
 * Drives a JSON-RPC session over a scripted transport that records what is sent and feeds messages
 * in, so no process or network is needed. Requests go out at once and complete when a response
 * with their id is delivered, while handlers for incoming requests and notifications run on a
 * later turn of the event loop. Tests therefore check responses directly but wait for whatever a
 * handler does. Message validation is tested first, without a session; after it come ids,
 * timeouts, error mapping, handlers, and the order of events when a session closes or is
 * destroyed.
 */
#include "mcp/JsonRpc.h"
#include "mcp/RpcSession.h"

#include <QCoro/QCoroTimer>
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

// The result rule for tests that do not look at a result's shape.
const check::RulePtr kAnyObject = check::object();

// A connected session with its reports and closures recorded. The callbacks hold this, so a
// fixture must not be copied or moved.
struct Fixture
{
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    RpcSession session;
    std::vector<std::string> errors;
    int closes = 0;

    Fixture()
    {
        // Set before connecting, so that nothing reported during the connect is lost.
        session.onerror = [this](const Error &e) { errors.push_back(e.what()); };
        session.onclose = [this] { ++closes; };
        waitTask(session.connect(transport));
    }
    // Blocks until the result is there, so it suits only methods whose answer was scripted
    // beforehand. A test that delivers the response by hand has to start the request itself and
    // wait afterwards.
    Json request(const std::string &method, std::optional<Json> params = std::nullopt)
    {
        return waitTask(session.request(method, std::move(params), kAnyObject), 10000);
    }
    // The session handles the message within this call. Unmatched responses can be checked right
    // after it; what a handler does cannot.
    void fromServer(Json message) { transport->deliver(std::move(message)); }
};

// The id may be a number or a string, as the tests on id matching need both.
Json response(Json id, Json result) { return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}}; }

} // namespace

class TestRpcSession : public QObject
{
    Q_OBJECT

private slots:
    // Validation is strict at the top level and open inside params and results: an unknown member
    // beside id is refused, while unknown members in params or _meta pass.
    void messageKinds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind"); // -1: not a message
        const auto row = [](const char *name, const char *text, int kind) { QTest::newRow(name) << QString(text) << kind; };
        row("request", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", int(MessageKind::Request));
        // Known members of _meta are checked, the others let through. The rows further down refuse
        // a boolean progress token and a related task without taskId.
        row("request with string id and meta",
            R"({"jsonrpc":"2.0","id":"a","method":"x","params":{"_meta":{"progressToken":"t","io.modelcontextprotocol/related-task":{"taskId":"k"},"other":1},"y":2}})",
            int(MessageKind::Request));
        row("notification", R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})", int(MessageKind::Notification));
        row("result", R"({"jsonrpc":"2.0","id":3,"result":{"_meta":{}}})", int(MessageKind::Result));
        // An error may come without an id; a result with a null id is refused.
        row("error without id", R"({"jsonrpc":"2.0","error":{"code":-1,"message":"m","data":[1]}})", int(MessageKind::Error));
        row("extra top-level member", R"({"jsonrpc":"2.0","id":1,"result":{},"meta":{}})", -1);
        row("wrong version", R"({"jsonrpc":"1.0","id":1,"result":{}})", -1);
        row("no version", R"({"id":1,"result":{}})", -1);
        row("null id", R"({"jsonrpc":"2.0","id":null,"result":{}})", -1);
        row("fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"x"})", -1);
        row("params not an object", R"({"jsonrpc":"2.0","method":"x","params":[1]})", -1);
        row("result not an object", R"({"jsonrpc":"2.0","id":1,"result":"ok"})", -1);
        row("boolean progress token", R"({"jsonrpc":"2.0","method":"x","params":{"_meta":{"progressToken":true}}})", -1);
        row("related task without taskId",
            R"({"jsonrpc":"2.0","method":"x","params":{"_meta":{"io.modelcontextprotocol/related-task":{}}}})", -1);
        row("error code not integer", R"({"jsonrpc":"2.0","id":1,"error":{"code":1.5,"message":"m"}})", -1);
        row("error without message", R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", -1);
        row("result and error", R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":1,"message":"m"}})", -1);
        // A batch is not accepted as a message, even if its single entry would be valid alone.
        row("array", R"([{"jsonrpc":"2.0","method":"x"}])", -1);
        row("string", R"("hello")", -1);
    }
    void messageKinds()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        // Not const, because validateMessage takes the value by reference and may trim it.
        Json value = Json::parse(text.toStdString());
        if (kind < 0) {
            // The same value is put to both functions: messageKind answers with nothing,
            // validateMessage throws.
            QVERIFY(!messageKind(value));
            QVERIFY_THROWS_EXCEPTION(ValidationError, validateMessage(value));
        } else {
            QCOMPARE(int(validateMessage(value)), kind);
        }
    }

    void validateMessageDropsExtraErrorMembersAndReportsIssues()
    {
        // Extra members of the error object are removed from the caller's value in place. A data
        // member that is null counts as present and stays.
        Json error = Json::parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":5,"message":"m","data":null,"stack":"x"}})");
        QCOMPARE(int(validateMessage(error)), int(MessageKind::Error));
        QCOMPARE(error["error"], Json::parse(R"({"code":5,"message":"m","data":null})"));

        // An extra member at the top level is not trimmed like one inside the error; it refuses
        // the whole message.
        Json extra = Json::parse(R"({"jsonrpc":"2.0","id":1,"result":{},"meta":{}})");
        try {
            validateMessage(extra);
            QFAIL("no failure");
        } catch (const ValidationError &e) {
            // The exception text is itself an indented JSON list of issues; an empty path means
            // the message as a whole.
            QCOMPARE(std::string(e.what()),
                "[\n"
                "  {\n"
                "    \"code\": \"unrecognized_keys\",\n"
                "    \"path\": [],\n"
                "    \"message\": \"Unrecognized key(s) in object: 'meta'\"\n"
                "  }\n"
                "]");
        }
    }

    void requestIdsStartAtZeroAndParamsAreOptional()
    {
        Fixture f;
        f.transport->answer("a", Json::object());
        f.transport->answer("b", Json::object());
        f.request("a");
        f.request("b", Json{{"x", 1}});
        QCOMPARE(f.transport->sent.size(), size_t(2));
        // Without params the member is left out altogether, not sent as null or as an empty
        // object.
        QCOMPARE(f.transport->sent[0], Json::parse(R"({"method":"a","jsonrpc":"2.0","id":0})"));
        QCOMPARE(f.transport->sent[1], Json::parse(R"({"method":"b","params":{"x":1},"jsonrpc":"2.0","id":1})"));
    }

    void stringIdCompletesNumericRequest()
    {
        Fixture f;
        f.session.setRequestTimeout(std::chrono::milliseconds(5000));
        // Both requests are sent, and numbered 0 and 1, before either is awaited.
        auto first = f.session.request("a", std::nullopt, kAnyObject);
        auto second = f.session.request("b", std::nullopt, kAnyObject);
        // The string "1" completes request 1, and it arrives before the answer to request 0:
        // responses are matched by id, not by order.
        f.fromServer(response("1", {{"which", "b"}}));
        f.fromServer(response(0, {{"which", "a"}}));
        QCOMPARE(waitTask(std::move(second))["which"], "b");
        QCOMPARE(waitTask(std::move(first))["which"], "a");
        QVERIFY(f.errors.empty());
    }

    void unknownResponseIdIsReportedOnly()
    {
        Fixture f;
        auto pending = f.session.request("a", std::nullopt, kAnyObject);
        // Three responses that match nothing: a number never used, a string that is no number, and
        // an error without an id. Each gives one report and leaves the pending request alone.
        f.fromServer(response(7, Json::object()));
        f.fromServer(response("x7", Json::object()));
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"error", {{"code", -1}, {"message", "no id"}}}});
        QCOMPARE(f.errors.size(), size_t(3));
        QCOMPARE(f.errors[0], R"(Received a response for an unknown message ID: {"jsonrpc":"2.0","id":7,"result":{}})");
        // The pending request is untouched and still completes.
        f.fromServer(response(0, {{"ok", true}}));
        QCOMPARE(waitTask(std::move(pending))["ok"], true);
        // A stray response is no reason to close the connection.
        QCOMPARE(f.closes, 0);
    }

    void invalidResponseNeverReachesSessionAndRequestTimesOut()
    {
        Fixture f;
        f.session.setRequestTimeout(std::chrono::milliseconds(100));
        auto pending = f.session.request("a", std::nullopt, kAnyObject);
        // The id matches the pending request, but the extra top-level member makes the message
        // invalid. It must not complete the request, which then ends only through its 100 ms
        // limit.
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"id", 0}, {"result", Json::object()}, {"meta", Json::object()}});
        QCOMPARE(failureOf(std::move(pending)), "MCP error -32001: Request timed out");
    }

    void timeoutSendsOneCancellation()
    {
        Fixture f;
        f.session.setRequestTimeout(std::chrono::milliseconds(50));
        try {
            waitTask(f.session.request("slow", std::nullopt, kAnyObject));
            QFAIL("no timeout");
        } catch (const McpError &e) {
            QCOMPARE(std::string(e.what()), "MCP error -32001: Request timed out");
            QCOMPARE(e.code(), -32001);
            // The data repeats the limit in milliseconds that was set above.
            QCOMPARE(*e.data(), Json::parse(R"({"timeout":50})"));
        }
        // Let any further timer run out: still one cancellation.
        QTest::qWait(150);
        // The wait before this is three times the limit, long enough for a second timer to show
        // itself.
        const auto cancels = f.transport->sentWithMethod("notifications/cancelled");
        QCOMPARE(cancels.size(), size_t(1));
        // The server is told which request to drop, and the reason is the text form of the error
        // the caller received.
        QCOMPARE(cancels[0],
            Json::parse(
                R"({"method":"notifications/cancelled","params":{"requestId":0, "reason":"McpError: MCP error -32001: Request timed out"},"jsonrpc":"2.0"})"));
        // The id was forgotten at the timeout, so a late answer is reported like one that never
        // had a request.
        f.fromServer(response(0, Json::object()));
        QCOMPARE(f.errors.size(), size_t(1));
        QVERIFY(f.errors[0].rfind("Received a response for an unknown message ID: ", 0) == 0);
    }

    // A request that could not be written fails with the transport's own error. The server never
    // saw it, so there is nothing to cancel.
    void sendFailureFailsRequestWithoutCancellation()
    {
        Fixture f;
        f.session.setRequestTimeout(std::chrono::milliseconds(30));
        f.transport->failSend = true;
        QCOMPARE(failureOf(f.session.request("a", std::nullopt, kAnyObject)), "write failed");
        f.transport->failSend = false;
        // Waits well past the 30 ms limit: a timer left running after the failed send would have
        // sent a cancellation by now.
        QTest::qWait(100);
        QVERIFY(f.transport->sentWithMethod("notifications/cancelled").empty());
        QVERIFY(f.errors.empty());
    }

    void errorResponsesBecomeMcpErrors()
    {
        Fixture f;
        // A scripted reply receives the request as sent and copies its id, so the response matches
        // whatever number the session gave it.
        f.transport->replies["boom"] = [](const Json &r) -> std::optional<Json> {
            return Json{{"jsonrpc", "2.0"}, {"id", r["id"]}, {"error", {{"code", -32602}, {"message", "Bad"}, {"data", {{"k", 1}}}}}};
        };
        f.transport->replies["visit"] = [](const Json &r) -> std::optional<Json> {
            // The nested braces build an array holding one object, as the comparison below shows.
            return Json{{"jsonrpc", "2.0"}, {"id", r["id"]},
                {"error", {{"code", -32042}, {"message", "Go there"}, {"data", {{"elicitations", {{{"url", "https://x"}}}}}}}}};
        };
        try {
            f.request("boom");
            QFAIL("no failure");
        } catch (const McpError &e) {
            // The message of the exception carries a prefix with the code, rawMessage is the
            // server's text alone, and errorTextForm puts the type name in front.
            QCOMPARE(std::string(e.what()), "MCP error -32602: Bad");
            QCOMPARE(e.rawMessage(), "Bad");
            QCOMPARE(*e.data(), Json::parse(R"({"k":1})"));
            QCOMPARE(errorTextForm(e), "McpError: MCP error -32602: Bad");
        }
        try {
            f.request("visit");
            QFAIL("no failure");
        } catch (const UrlElicitationRequiredError &e) {
            // The code -32042 selects this more specific type, which takes its list of
            // elicitations from the error's data.
            QCOMPARE(std::string(e.what()), "MCP error -32042: Go there");
            QCOMPARE(e.elicitations(), Json::parse("[{\"url\":\"https://x\"}]"));
        }
    }

    void resultIsShapedByRecordOrFailsWithReport()
    {
        Fixture f;
        using namespace check;
        // With Trimmed, members the record does not name are removed from the result without a
        // failure.
        const RulePtr record = check::record({req("n", integer()), opt("s", string())}, Others::Trimmed);
        f.transport->answer("good", Json{{"n", 1}, {"drop", true}});
        f.transport->answer("bad", Json{{"s", 2}});
        QCOMPARE(waitTask(f.session.request("good", std::nullopt, record)), Json::parse(R"({"n":1})"));
        // Checking goes on after the first problem: the missing n and the wrongly typed s are
        // reported together, in the order of the record.
        QCOMPARE(failureOf(f.session.request("bad", std::nullopt, record)),
            "[\n"
            "  {\n"
            "    \"code\": \"invalid_type\",\n"
            "    \"path\": [\n"
            "      \"n\"\n"
            "    ],\n"
            "    \"message\": \"Required: expected integer, received undefined\"\n"
            "  },\n"
            "  {\n"
            "    \"code\": \"invalid_type\",\n"
            "    \"path\": [\n"
            "      \"s\"\n"
            "    ],\n"
            "    \"message\": \"Expected string, received number\"\n"
            "  }\n"
            "]");
    }

    // Ping is answered with no handler set by the test. The other methods have none, so they get
    // the standard "Method not found" code, -32601. The string id returns unchanged.
    void serverRequestsAreAnswered_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ping") << "ping"
                              << R"({"result":{},"jsonrpc":"2.0","id":"srv-1"})";
        QTest::newRow("sampling") << "sampling/createMessage"
                                  << R"({"jsonrpc":"2.0","id":"srv-1","error":{"code":-32601,"message":"Method not found"}})";
        QTest::newRow("elicitation") << "elicitation/create"
                                     << R"({"jsonrpc":"2.0","id":"srv-1","error":{"code":-32601,"message":"Method not found"}})";
    }
    void serverRequestsAreAnswered()
    {
        QFETCH(QString, method);
        QFETCH(QString, expected);
        Fixture f;
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"id", "srv-1"}, {"method", method.toStdString()}, {"params", Json::object()}});
        // The answer is sent on a later turn of the event loop, so checking right after the
        // delivery would find nothing.
        QVERIFY(waitFor([&] { return !f.transport->answers().empty(); }));
        QCOMPARE(f.transport->answers().size(), size_t(1));
        QCOMPARE(f.transport->answers()[0], Json::parse(expected.toStdString()));
    }

    void handlersRunDeferredAndTaskRequestsAreRefused()
    {
        Fixture f;
        bool ran = false;
        // Stands for a handler set by the session's owner; its returned value becomes the result
        // member of the answer.
        f.session.setRequestHandler("roots/list", [&ran](Json) -> QCoro::Task<Json> {
            ran = true;
            co_return Json{{"roots", Json::array()}};
        });
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "roots/list"}});
        QVERIFY(!ran); // not nested inside onmessage
        QVERIFY(waitFor([&] { return f.transport->answers().size() == 1; }));
        QCOMPARE(f.transport->answers()[0], Json::parse(R"({"result":{"roots":[]},"jsonrpc":"2.0","id":5})"));

        ran = false;
        // A task member in params asks for the request to run as a task. It is refused before the
        // handler is called, although the same method without it was answered above.
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"id", 6}, {"method", "roots/list"}, {"params", {{"task", {{"ttl", 1000}}}}}});
        QVERIFY(waitFor([&] { return f.transport->answers().size() == 2; }));
        QVERIFY(!ran);
        QCOMPARE(f.transport->answers()[1],
            Json::parse(
                R"J({"jsonrpc":"2.0","id":6,"error":{"code":-32603, "message":"Client does not support task creation (required for roots/list)"}})J"));
    }

    // A failure's own code is sent only if it is an integer in the safe range; otherwise -32603,
    // the standard internal error, takes its place. The message and data are kept either way.
    void handlerFailuresChooseTheirCode_data()
    {
        QTest::addColumn<QString>("code"); // JSON of the failure's code, or "mcp" / "plain"
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected"); // the error object sent
        QTest::newRow("integer code kept") << "42"
                                           << "nope"
                                           << R"({"code":42,"message":"nope","data":{"d":1}})";
        QTest::newRow("fractional code") << "1.5"
                                         << "frac"
                                         << R"({"code":-32603,"message":"frac","data":{"d":1}})";
        QTest::newRow("string code") << R"("E1")"
                                     << "str"
                                     << R"({"code":-32603,"message":"str","data":{"d":1}})";
        // This is 2^53 + 1, beyond the range in which a double can hold every integer exactly, so
        // it is not used as a code.
        QTest::newRow("unsafe integer") << "9007199254740993"
                                        << "big"
                                        << R"({"code":-32603,"message":"big","data":{"d":1}})";
        // An empty message is replaced by a general text, while the code is kept.
        QTest::newRow("empty message") << "7"
                                       << ""
                                       << R"({"code":7,"message":"Internal error","data":{"d":1}})";
        // The message goes out with the prefix that McpError puts before it, and no data member is
        // added when there is none.
        QTest::newRow("McpError") << "mcp"
                                  << "bad"
                                  << R"({"code":-32602,"message":"MCP error -32602: bad"})";
        QTest::newRow("plain failure") << "plain"
                                       << "oops"
                                       << R"({"code":-32603,"message":"oops"})";
    }
    void handlerFailuresChooseTheirCode()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        Fixture f;
        const std::string codeText = code.toStdString(), text = message.toStdString();
        // Copies the strings into the closure, since the handler runs later, on a turn of the
        // event loop.
        f.session.setRequestHandler("x/fail", [codeText, text](Json) -> QCoro::Task<Json> {
            if (codeText == "mcp")
                throw McpError(-32602, text);
            if (codeText == "plain")
                throw Error(text);
            throw HandlerError(Json::parse(codeText), text, Json{{"d", 1}});
            // Not reached, but a co_return is what makes this lambda a coroutine. Without it the
            // exceptions would leave the call itself instead of being stored in the task.
            co_return Json();
        });
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "x/fail"}});
        QVERIFY(waitFor([&] { return !f.transport->answers().empty(); }));
        QCOMPARE(f.transport->answers()[0]["error"], Json::parse(expected.toStdString()));
    }

    // A cancellation holds back the answer but does not stop the handler, which still runs to its
    // end.
    void cancelledServerRequestGetsNoAnswer()
    {
        Fixture f;
        bool finished = false;
        // After the pause the coroutine reaches finished through its closure object, so the stored
        // handler must still exist at that time.
        f.session.setRequestHandler("slow", [&finished](Json) -> QCoro::Task<Json> {
            // Not qCoro(&timer, &QTimer::timeout): QCoro binds a reference to the signal's private
            // tag, which Qt passes as a null pointer (undefined behaviour).
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(50));
            co_await pause;
            finished = true;
            co_return Json::object();
        });
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"id", "s"}, {"method", "slow"}});
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", "s"}}}});
        // A cancellation without requestId is ignored without a report.
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", Json::object()}});
        QVERIFY(waitFor([&] { return finished; }));
        // The handler sets finished before it returns, so a little more time is given in which a
        // wrongly sent answer would appear.
        QTest::qWait(20);
        QVERIFY(f.transport->answers().empty());
        QVERIFY(f.errors.empty());
    }

    void notificationsGoToHandlersFallbackAndErrors()
    {
        Fixture f;
        std::vector<std::string> seen;
        f.session.setNotificationHandler("n/own", [&seen](const Json &n) { seen.push_back("own:" + n["params"]["v"].dump()); });
        f.session.setNotificationHandler("n/throws", [](const Json &) { throw Error(std::string("boom")); });
        // Called for notifications that have no handler of their own. Progress is handled by the
        // session itself, so it does not arrive here.
        f.session.fallbackNotificationHandler = [&seen](const Json &n) { seen.push_back("fallback:" + n["method"].get<std::string>()); };
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"method", "n/own"}, {"params", {{"v", 1}}}});
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"method", "n/throws"}});
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", {{"progressToken", 3}, {"progress", 0.5}}}});
        QVERIFY(seen.empty()); // deferred
        // Handlers and reports fill separate lists; waiting for both means the order within each
        // can be checked afterwards.
        QVERIFY(waitFor([&] { return seen.size() == 2 && f.errors.size() == 2; }));
        QCOMPARE(seen[0], "own:1");
        QCOMPARE(seen[1], "fallback:notifications/tools/list_changed");
        // A throwing handler does not stop the session: the failure becomes a report, and the
        // progress notification after it is still handled.
        QCOMPARE(f.errors[0], "Uncaught error in notification handler: Error: boom");
        QCOMPARE(f.errors[1],
            R"(Received a progress notification for an unknown token: {"method":"notifications/progress","params":{"progressToken":3,"progress":0.5}})");
        // A built-in notification that does not fit its record is reported the same way.
        f.fromServer(Json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", {{"progressToken", 3}}}});
        // The second progress notification lacks the progress member, so it fails its record
        // before its token is looked up.
        QVERIFY(waitFor([&] { return f.errors.size() == 3; }));
        QVERIFY(f.errors[2].rfind("Uncaught error in notification handler: ValidationError: [", 0) == 0);
        QVERIFY(!QTest::currentTestFailed());
        // A changed tool list is only passed on; the session does not fetch the list again by
        // itself.
        QCOMPARE(f.transport->sentWithMethod("tools/list").size(), size_t(0));
    }

    void closingFailsPendingAfterOwnersOnclose()
    {
        Fixture f;
        auto a = f.session.request("a", std::nullopt, kAnyObject);
        auto b = f.session.request("b", std::nullopt, kAnyObject);
        std::vector<std::string> order;
        // Replaces the fixture's counter, so that the closure is recorded in the same list as the
        // failures.
        f.session.onclose = [&order] { order.push_back("onclose"); };
        // Takes the task by value, so the coroutine owns it while it waits, and notes the failure
        // at the moment the waiter is resumed.
        auto recordFailure = [&order](QCoro::Task<Json> task) -> QCoro::Task<void> {
            try {
                co_await std::move(task);
            } catch (const std::exception &e) {
                order.push_back(e.what());
            }
        };
        // Both waiters are started before the close, so they are already suspended on their
        // requests when it happens.
        auto ra = recordFailure(std::move(a));
        auto rb = recordFailure(std::move(b));
        waitTask(f.session.close());
        QVERIFY(waitFor([&] { return order.size() == 3; }));
        // The owner hears of the closure first; pending requests fail after that, so code resumed
        // by a failure finds the owner already informed.
        QCOMPARE(order[0], "onclose");
        QCOMPARE(order[1], "MCP error -32000: Connection closed");
        QCOMPARE(order[2], "MCP error -32000: Connection closed");
        // After the close, new requests and notifications fail at once with a different message
        // from the one pending requests received.
        QCOMPARE(failureOf(f.session.request("c", std::nullopt, kAnyObject)), "Not connected");
        QCOMPARE(failureOf(f.session.notification("n")), "Not connected");
        // Late messages after closure change nothing.
        f.fromServer(response(0, Json::object()));
        QVERIFY(f.errors.empty());
    }

    void connectKeepsCallbacksAlreadySetAndPropagatesStartFailure()
    {
        auto transport = std::make_shared<ScriptedTransport>();
        std::vector<std::string> calls;
        // These callbacks are set before the session exists. Connecting must wrap them rather than
        // overwrite them, and each is called before the session's own handling.
        transport->onmessage = [&calls](Json &) { calls.push_back("earlier message"); };
        transport->onclose = [&calls] { calls.push_back("earlier close"); };
        RpcSession session;
        session.onclose = [&calls] { calls.push_back("session close"); };
        session.setNotificationHandler("n", [&calls](const Json &) { calls.push_back("handler"); });
        waitTask(session.connect(transport));
        transport->deliver(Json{{"jsonrpc", "2.0"}, {"method", "n"}});
        QVERIFY(waitFor([&] { return calls.size() == 2; }));
        // Closes the transport and not the session, so the closure has to reach the session
        // through the transport's callback.
        waitTask(transport->close());
        QCOMPARE(calls, (std::vector<std::string>{"earlier message", "handler", "earlier close", "session close"}));
        // Closing does not make a session usable again: a second connect is refused even after the
        // transport has gone.
        QCOMPARE(failureOf(session.connect(transport)), "A session is connected only once");

        auto failing = std::make_shared<ScriptedTransport>();
        // A start that fails is passed on to the caller of connect and leaves the session
        // unconnected, so the request after it is refused and nothing is written.
        failing->failStart = true;
        RpcSession other;
        QCOMPARE(failureOf(other.connect(failing)), "spawn failed");
        QCOMPARE(failureOf(other.request("a", std::nullopt, kAnyObject)), "Not connected");
        QVERIFY(failing->sent.empty());
    }

    void notificationSendsWithoutId()
    {
        Fixture f;
        waitTask(f.session.notification("notifications/initialized"));
        // The missing id is what marks the message as a notification, so no response is expected
        // and no id is used up.
        QCOMPARE(f.transport->sent.back(), Json::parse(R"({"method":"notifications/initialized","jsonrpc":"2.0"})"));
    }

    void destroyingSessionReleasesWaiters()
    {
        auto transport = std::make_shared<ScriptedTransport>();
        // Allocated by hand so that the session can be destroyed while its request is still
        // waiting.
        auto *session = new RpcSession;
        waitTask(session->connect(transport));
        auto pending = session->request("a", std::nullopt, kAnyObject);
        // Destruction has to fail the waiting request as a close does; otherwise the task below
        // would never finish.
        delete session;
        QCOMPARE(failureOf(std::move(pending)), "MCP error -32000: Connection closed");
        // The transport may outlive the session: its callbacks no longer reach it.
        transport->deliver(Json{{"jsonrpc", "2.0"}, {"method", "n"}});
        // Both the delivery and the close run through callbacks the session installed, so these
        // must not touch the deleted object.
        waitTask(transport->close());
    }
};

QTEST_GUILESS_MAIN(TestRpcSession)
#include "tst_rpcsession.moc"
