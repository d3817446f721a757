// Sampling, elicitation and roots against real servers over stdio: the reference server and a
// scripted one that sends hostile requests.
#include "connections/Connector.h"
#include "connections/PendingRequests.h"
#include "connections/ServerRequests.h"
#include "mcp/McpClientSession.h"

#include <QTemporaryDir>
#include <QtTest>

#include "StoreFixture.h"
#include "TestSupport.h"

using namespace corvanta;
using corvanta::test::waitFor;
using corvanta::test::waitTask;

namespace {

// Joins the text blocks in order with nothing between them and skips blocks of other types: a text
// "a", an image and a text "b" give "ab". The result must hold "content", because operator[] on a
// const Json cannot add a key that is absent.
std::string textOf(const Json &result)
{
    std::string out;
    for (const Json &block : result["content"])
        if (block["type"] == "text")
            out += block["text"].get<std::string>();
    return out;
}

// The script and its arguments become one string with a blank between them, so "stdio" as args
// gives "<script> stdio". The roots are written even when the list is empty, which replaces
// whatever the default configuration holds under that key.
ConnectionConfig stdioConfig(const QString &script, const QString &args, const QStringList &roots = {})
{
    ConnectionConfig config = defaultConnectionConfig(QStringLiteral("c1"), QStringLiteral("Test"));
    config.json["stdio"]["command"] = "node";
    config.json["stdio"]["args"] = toStd(script + " " + args);
    Json list = Json::array();
    for (const QString &folder : roots)
        list.push_back(toStd(folder));
    config.json["roots"] = list;
    return config;
}

bool logHas(const LiveConnection &c, const QString &direction, const QString &method)
{
    for (const EventRecord &r : c.log.records())
        if (eventDirectionText(r.direction) == direction && r.method == method)
            return true;
    return false;
}

int countOf(const LiveConnection &c, const QString &direction, const QString &method)
{
    int n = 0;
    for (const EventRecord &r : c.log.records())
        n += eventDirectionText(r.direction) == direction && r.method == method;
    return n;
}

// A tool call started now and finished later, its outcome kept.
struct Call
{
    // Filled only when the call returned. If it threw, this stays empty and `error` has the text,
    // which is why tests check `result` with `error` as the failure message before they
    // dereference it.
    std::optional<Json> result;
    QString error;
    bool done = false;
};

// Needed for tools that ask the client something before they finish: waiting for such a call
// directly would block the test that has to give the answer. The returned Call is shared with the
// running coroutine, so it stays valid even if the test leaves early on a failed check.
std::shared_ptr<Call> startCall(const std::shared_ptr<LiveConnection> &connection, const std::string &name, Json arguments)
{
    auto call = std::make_shared<Call>();
    // The lambda captures nothing and takes everything by value. A coroutine keeps its parameters
    // in its own frame, but captures would live in the lambda object, which is gone at the end of
    // this statement. The task itself is dropped on purpose: a QCoro task starts at once and runs
    // on without its handle.
    [](std::shared_ptr<mcp::McpClientSession> session, std::shared_ptr<Call> call, Json params) -> QCoro::Task<void> {
        try {
            auto task = session->callTool(std::move(params));
            call->result = co_await task;
        } catch (const std::exception &e) {
            call->error = QString::fromUtf8(e.what());
        }
        // Set last, after either outcome is stored, so a test that sees `done` can read `result`
        // and `error`.
        call->done = true;
    }(connection->client, call, Json{{"name", name}, {"arguments", std::move(arguments)}});
    return call;
}

const PendingRequest *onlyPending(const PendingRequests &pending)
{
    const auto &items = pending.items();
    return items.size() == 1 ? &items.front() : nullptr;
}

} // namespace

class TestServerRequests : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folders;
    Connector m_connector{test::askingSettings()};
    std::shared_ptr<LiveConnection> m_everything;

private slots:
    void initTestCase()
    {
        QDir(m_folders.path()).mkpath("alpha");
        QDir(m_folders.path()).mkpath("beta gamma");
        auto opening = m_connector.openLiveConnection(stdioConfig(test::everythingServerScript(), "stdio", {m_folders.path() + "/alpha"}));
        m_everything = waitTask(std::move(opening), 60000);
        QVERIFY(m_everything);
    }

    void cleanupTestCase()
    {
        if (m_everything)
            waitTask(m_connector.closeConnection(m_everything->id));
        // Dropped requests' handlers go on from later turns of the loop; let them finish before exit.
        test::settle(100);
    }

    void declaredCapabilitiesExposeTheTools()
    {
        const Json tools = waitTask(m_everything->client->listTools());
        QStringList names;
        for (const Json &tool : tools["tools"])
            names << toQString(tool["name"].get<std::string>());
        for (const char *name : {"trigger-sampling-request", "trigger-elicitation-request", "get-roots-list"})
            QVERIFY2(names.contains(name), name);
        QCOMPARE(m_connector.clientCapabilities(),
            Json::parse(R"({"roots":{"listChanged":true},"sampling":{},"elicitation":{"form":{},"url":{}}})"));
    }

    void samplingAnsweredByHand()
    {
        auto call = startCall(m_everything, "trigger-sampling-request", Json{{"prompt", "Say hi"}, {"maxTokens", 42}});
        QVERIFY(waitFor([this] { return onlyPending(m_connector.pending()) != nullptr; }, 15000));
        const PendingRequest pending = *onlyPending(m_connector.pending());
        QVERIFY(pending.isSampling());
        QCOMPARE(pending.connectionId, m_everything->id);
        QCOMPARE(pending.params["maxTokens"], 42);
        QCOMPARE(pending.params["systemPrompt"], "You are a helpful test server.");
        QVERIFY(samplingMessageText(pending.params["messages"][0]).contains("Say hi"));

        QVERIFY(m_connector.pending().answer(pending.id,
            Json{{"role", "assistant"}, {"content", {{"type", "text"}, {"text", "Hi there"}}}, {"model", "hand-1"},
                {"stopReason", "endTurn"}}));
        QVERIFY(!m_connector.pending().answer(pending.id, Json::object())); // answered once only
        QVERIFY(waitFor([&] { return call->done; }, 15000));
        QVERIFY2(call->result, qPrintable(call->error));
        const std::string text = textOf(*call->result);
        QVERIFY2(text.find("Hi there") != std::string::npos && text.find("hand-1") != std::string::npos, text.c_str());
        QVERIFY(logHas(*m_everything, "incoming", "sampling/createMessage"));
        QVERIFY(logHas(*m_everything, "outgoing", "sampling/createMessage"));
        QCOMPARE(m_connector.pending().count(), 0);
    }

    void samplingRejected()
    {
        auto call = startCall(m_everything, "trigger-sampling-request", Json{{"prompt", "No"}});
        QVERIFY(waitFor([this] { return onlyPending(m_connector.pending()) != nullptr; }, 15000));
        QVERIFY(m_connector.pending().reject(onlyPending(m_connector.pending())->id, kUserRejectedCode, kUserRejectedMessage));
        QVERIFY(waitFor([&] { return call->done; }, 15000));
        // The server's tool fails with what we answered.
        const QString said = call->result ? toQString(textOf(*call->result)) : call->error;
        QVERIFY2(said.contains(kUserRejectedMessage), qPrintable(said));
        const auto &records = m_everything->log.records();
        const auto answer = std::find_if(records.rbegin(), records.rend(),
            [](const EventRecord &r) { return r.direction == EventDirection::Outgoing && r.method == "sampling/createMessage"; });
        QVERIFY(answer != records.rend());
        QVERIFY(answer->error);
        QCOMPARE((*answer->error)["code"], kUserRejectedCode);
    }

    // Each expected text is a fragment of what the server's tool says afterwards. In the accept
    // row the test itself fills in only a name, so the sentence stands for a value taken from the
    // schema's defaults.
    void elicitation_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accept with defaults") << "accept"
                                              << "It was a dark and stormy night.";
        QTest::newRow("decline") << "decline"
                                 << "declined";
        QTest::newRow("cancel") << "cancel"
                                << "cancelled";
    }

    void elicitation()
    {
        QFETCH(QString, action);
        QFETCH(QString, expected);
        auto call = startCall(m_everything, "trigger-elicitation-request", Json::object());
        QVERIFY(waitFor([this] { return onlyPending(m_connector.pending()) != nullptr; }, 15000));
        const PendingRequest pending = *onlyPending(m_connector.pending());
        QCOMPARE(pending.elicitationMode(), "form");
        Json result{{"action", toStd(action)}};
        if (action == "accept") {
            Json content = elicitationDefaults(pending.params["requestedSchema"]);
            QCOMPARE(content["integer"], 42);
            QCOMPARE(content["untitledMultipleSelectEnum"], Json::parse(R"(["Guitar"])"));
            QVERIFY(!content.contains("name")); // no default: the user fills it
            content["name"] = "Ada";
            result["content"] = content;
        }
        QVERIFY(m_connector.pending().answer(pending.id, result));
        QVERIFY(waitFor([&] { return call->done; }, 15000));
        QVERIFY2(call->result, qPrintable(call->error));
        const QString text = toQString(textOf(*call->result));
        QVERIFY2(text.contains(expected), qPrintable(text));
        if (action == "accept")
            QVERIFY2(text.contains("Name: Ada"), qPrintable(text));
    }

    void rootsFollowTheirEdits()
    {
        const QString alpha = QUrl::fromLocalFile(m_folders.path() + "/alpha").toString(QUrl::FullyEncoded);
        const QString beta = QUrl::fromLocalFile(m_folders.path() + "/beta gamma").toString(QUrl::FullyEncoded);
        QVERIFY(beta.contains("%20"));
        Json first = waitTask(m_everything->client->callTool(Json{{"name", "get-roots-list"}, {"arguments", Json::object()}}));
        QString text = toQString(textOf(first));
        QVERIFY2(text.contains("(1 total)") && text.contains(alpha), qPrintable(text));

        const int asked = countOf(*m_everything, "incoming", "roots/list");
        m_connector.setConnectionRoots(m_everything->id, {m_folders.path() + "/alpha", m_folders.path() + "/beta gamma"});
        QVERIFY(waitFor([&] { return countOf(*m_everything, "outgoing", "roots/list") > asked; }, 15000));
        QVERIFY(logHas(*m_everything, "outgoing", "notifications/roots/list_changed"));
        Json second = waitTask(m_everything->client->callTool(Json{{"name", "get-roots-list"}, {"arguments", Json::object()}}));
        text = toQString(textOf(second));
        QVERIFY2(text.contains("(2 total)") && text.contains(beta), qPrintable(text));

        // The same list again is no change: nothing is sent.
        const int notified = countOf(*m_everything, "outgoing", "notifications/roots/list_changed");
        m_connector.setConnectionRoots(m_everything->id, {m_folders.path() + "/alpha", m_folders.path() + "/beta gamma"});
        QTest::qWait(50);
        QCOMPARE(countOf(*m_everything, "outgoing", "notifications/roots/list_changed"), notified);
    }

    // Each row is a request that must be refused before anyone sees it. The first rows break the
    // shape of sampling requests, the next two the schema rules of elicitation forms, and the rest
    // its URL and mode rules.
    void hostileRequests_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sampling without messages") << "sampling/createMessage"
                                                   << R"({"messages":"hello","maxTokens":10})"
                                                   << R"(Invalid sampling request: "messages" must be an array)";
        QTest::newRow("sampling without maxTokens") << "sampling/createMessage"
                                                    << R"({"messages":[{"role":"user","content":{"type":"text","text":"x"}}]})"
                                                    << R"(Invalid sampling request: "maxTokens" must be an integer)";
        // Messages are numbered from 1 in the error text, so the one at index 0 is "message 1".
        QTest::newRow("sampling with a bad role")
            << "sampling/createMessage"
            << R"({"messages":[{"role":"system","content":{"type":"text","text":"x"}}],"maxTokens":1})"
            << R"(message 1: "role" must be "user" or "assistant")";
        QTest::newRow("nested elicitation schema")
            << "elicitation/create"
            << R"({"message":"Where?","requestedSchema":{"type":"object","properties":{"address":{"type":"object","properties":{"city":{"type":"string"}}}}}})"
            << R"(Unsupported elicitation schema: property "address" is of type object)";
        QTest::newRow("elicitation schema not an object") << "elicitation/create"
                                                          << R"({"message":"?","requestedSchema":{"type":"string"}})"
                                                          << "the requested schema must be an object schema";
        // The raw string needs a delimiter of its own: the JSON contains )" right after alert(1,
        // which would end a plain R"( string there.
        QTest::newRow("javascript URL") << "elicitation/create"
                                        << R"j({"mode":"url","message":"Go","url":"javascript:alert(1)","elicitationId":"e1"})j"
                                        << "Refused to open javascript:alert(1)";
        QTest::newRow("file URL") << "elicitation/create"
                                  << R"({"mode":"url","message":"Go","url":"file:///etc/passwd","elicitationId":"e2"})"
                                  << "Refused to open file:///etc/passwd";
        QTest::newRow("unknown mode") << "elicitation/create"
                                      << R"({"mode":"telepathy","message":"?"})"
                                      << QString(R"x(Unsupported elicitation mode "telepathy")x");
    }

    void hostileRequests()
    {
        QFETCH(QString, method);
        QFETCH(QString, params);
        QFETCH(QString, expected);
        auto connection = waitTask(m_connector.openLiveConnection(stdioConfig(test::fixturePath("server-requests.js"), {})), 30000);
        auto call = startCall(connection, "ask", Json{{"method", toStd(method)}, {"params", Json::parse(toStd(params))}});
        QVERIFY(waitFor([&] { return call->done; }, 15000));
        QVERIFY2(call->result, qPrintable(call->error));
        const Json replies = Json::parse(textOf(*call->result));
        QCOMPARE(replies.size(), 1u);
        QCOMPARE(replies[0]["error"]["code"], mcp::ErrorCode::InvalidParams);
        const QString message = toQString(replies[0]["error"]["message"].get<std::string>());
        QVERIFY2(message.contains(expected), qPrintable(message));
        QCOMPARE(m_connector.pending().count(), 0); // nothing shown, nothing opened
        waitTask(m_connector.closeConnection(connection->id));
    }

    void requestWithdrawnByTheServerStopsWaiting()
    {
        auto connection = waitTask(m_connector.openLiveConnection(stdioConfig(test::fixturePath("server-requests.js"), {})), 30000);
        const Json form = Json::parse(R"({"message":"Name?","requestedSchema":{"type":"object","properties":{"name":{"type":"string"}}}})");
        auto call = startCall(connection, "ask", Json{{"method", "elicitation/create"}, {"params", form}, {"cancelAfterMs", 300}});
        QVERIFY(waitFor([this] { return onlyPending(m_connector.pending()) != nullptr; }, 15000));
        const qint64 shown = onlyPending(m_connector.pending())->id;
        QCOMPARE(onlyPending(m_connector.pending())->requestId, "s0");
        QSignalSpy removed(&m_connector.pending(), &PendingRequests::removed);
        QVERIFY(waitFor([&] { return call->done; }, 15000));
        QVERIFY2(call->result, qPrintable(call->error));
        QCOMPARE(Json::parse(textOf(*call->result)), Json::parse(R"([{"cancelled":true}])"));
        QVERIFY(waitFor([this] { return m_connector.pending().count() == 0; }));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().first().toLongLong(), shown);
        QVERIFY(!m_connector.pending().answer(shown, Json{{"action", "decline"}})); // too late: nothing to answer
        test::settle(100);
        // Nothing was answered, so nothing is logged as sent.
        QVERIFY(logHas(*connection, "incoming", "elicitation/create"));
        QVERIFY(!logHas(*connection, "outgoing", "elicitation/create"));
        waitTask(m_connector.closeConnection(connection->id));
    }

    void hugeAndManyRequestsWait()
    {
        auto connection = waitTask(m_connector.openLiveConnection(stdioConfig(test::fixturePath("server-requests.js"), {})), 30000);
        // 10 MB of messages waits like any other request.
        const Json sampling = Json::parse(R"({"messages":[],"maxTokens":5})");
        auto huge =
            startCall(connection, "ask", Json{{"method", "sampling/createMessage"}, {"params", sampling}, {"padBytes", 10 * 1024 * 1024}});
        QVERIFY(waitFor([this] { return onlyPending(m_connector.pending()) != nullptr; }, 30000));
        QCOMPARE(samplingMessageText(onlyPending(m_connector.pending())->params["messages"][0]).size(), 10 * 1024 * 1024);
        const Json answer{{"role", "assistant"}, {"content", {{"type", "text"}, {"text", "ok"}}}, {"model", "m"}};
        QVERIFY(m_connector.pending().answer(onlyPending(m_connector.pending())->id, answer));
        QVERIFY(waitFor([&] { return huge->done; }, 30000));
        QVERIFY2(huge->result, qPrintable(huge->error));
        QCOMPARE(Json::parse(textOf(*huge->result))[0]["result"]["model"], "m");

        // A thousand wait at once; closing the connection drops them all with a note.
        auto many = startCall(connection, "ask",
            Json{{"method", "sampling/createMessage"}, {"params", Json::parse(R"({"messages":[],"maxTokens":5})")}, {"count", 1000}});
        QVERIFY(waitFor([this] { return m_connector.pending().count() == 1000; }, 30000));
        const QString id = connection->id;
        waitTask(m_connector.closeConnection(id));
        QCOMPARE(m_connector.pending().count(), 0);
        QVERIFY(waitFor([&] {
            for (const EventRecord &r : connection->log.records())
                if (r.message == "Dropped 1000 pending requests: the connection closed")
                    return true;
            return false;
        }));
    }
};

// Runs with a QCoreApplication, which supplies the event loop that the coroutines and timers need
// but no GUI.
QTEST_GUILESS_MAIN(TestServerRequests)
#include "tst_server_requests.moc"
