#include "connections/Connector.h"
#include "connections/RequestGateway.h"
#include "connections/Tasks.h"
#include "mcp/McpClientSession.h"

#include "TestSupport.h"

#include <QtTest>

using namespace corvanta;
using corvanta::test::waitFor;
using corvanta::test::waitTask;

namespace {

ConnectionConfig stdioConfig(const QString &script, const QString &args, const char *protocol)
{
    ConnectionConfig config = defaultConnectionConfig(QStringLiteral("tasks"), QStringLiteral("tasks"));
    config.json["transport"] = "stdio";
    config.json["stdio"] = Json{{"command", "node"}, {"args", toStd(script + QLatin1Char(' ') + args)}, {"env", Json::object()}};
    config.json[kProtocolKey] = protocol;
    return config;
}

ConnectionConfig everything() { return stdioConfig(test::everythingServerScript(), QStringLiteral("stdio"), "2025-11-25"); }
ConnectionConfig tasksFixture() { return stdioConfig(test::fixturePath("tasks-server.mjs"), QString(), "2026-07-28"); }

QString firstText(const Json &result)
{
    const Json *content = member(result, "content");
    if (!content || !content->is_array() || content->empty())
        return {};
    return toQString(stringMember(content->front(), "text").value_or(std::string()));
}

int logged(const LiveConnection &connection, const char *method)
{
    int n = 0;
    for (const EventRecord &r : connection.log.snapshot())
        n += r.method == QLatin1String(method) && r.direction == EventDirection::Outgoing;
    return n;
}

// The call that started the task and each of its polls carry the task's key in the log, so the
// transcript groups them.
void checkGrouped(const LiveConnection &connection, const std::string &taskId)
{
    const QString key = QStringLiteral("task:") + toQString(taskId);
    bool started = false;
    int polls = 0;
    for (const EventRecord &r : connection.log.snapshot()) {
        if (r.direction != EventDirection::Outgoing)
            continue;
        if (r.method.startsWith(QLatin1String("tasks/"))) {
            QCOMPARE(r.call, std::optional<QString>(key));
            ++polls;
        }
        started |= r.method == QLatin1String("tools/call") && r.call == key;
    }
    QVERIFY(started);
    QVERIFY(polls >= 1);
}

const TaskEntry &only(const TaskModel &tasks)
{
    if (tasks.entries().size() != 1)
        qFatal("expected one task, have %d", int(tasks.entries().size()));
    return tasks.entries().front();
}

} // namespace

// Tasks against real servers: server-everything's task tools for 2025-11-25, a v2 SDK server with
// the tasks extension for 2026-07-28.
class TestTasks : public QObject
{
    Q_OBJECT

    std::unique_ptr<Connector> m_connector;

    std::shared_ptr<LiveConnection> open(const ConnectionConfig &config, ServerRequestPolicy policy = {})
    {
        ConnectorSettings settings;
        settings.serverRequests = policy;
        m_connector = std::make_unique<Connector>(std::move(settings));
        return waitTask(m_connector->openLiveConnection(config), 30000);
    }

    Json call(const LiveConnection &c, mcp::MethodId method, Json params)
    {
        return waitTask(gatewayRequest(m_connector->registry(), c.id, method, std::move(params)));
    }

private slots:
    void cleanup() { m_connector.reset(); }

    void legacyTaskRunsToItsResult()
    {
        auto c = open(everything());
        call(*c, mcp::MethodId::ListTools, Json::object());
        const Json args{{"topic", "tides"}};
        // A tool that must run as a task is refused as a plain call, naming what to do instead.
        try {
            call(*c, mcp::MethodId::CallTool, Json{{"name", "simulate-research-query"}, {"arguments", args}});
            QFAIL("the plain call was not refused");
        } catch (const McpRequestError &e) {
            QCOMPARE(e.message(), QStringLiteral("MCP error -32600: This tool must run as a task: use Run as task"));
        }
        auto tasks = c->tasks;
        const auto started = waitTask(tasks->callAsTask(QStringLiteral("simulate-research-query"), args, 60000));
        QVERIFY(started.taskId);
        QCOMPARE(toQString(only(*tasks).taskId), toQString(*started.taskId));
        QCOMPARE(only(*tasks).toolName, QStringLiteral("simulate-research-query"));
        QSet<QString> messages;
        connect(tasks.get(), &TaskModel::changed, this, [&] {
            if (only(*tasks).statusMessage)
                messages.insert(toQString(*only(*tasks).statusMessage));
        });
        QVERIFY(waitFor([&] { return only(*tasks).isFinished() && only(*tasks).result; }, 30000));
        QCOMPARE(QString::fromStdString(only(*tasks).status), QStringLiteral("completed"));
        // The server keeps its last working message on the ended task; the entry drops it.
        QVERIFY2(!only(*tasks).statusMessage, only(*tasks).statusMessage->c_str());
        QVERIFY2(firstText(*only(*tasks).result).contains(QStringLiteral("Research Report: tides")),
            qPrintable(firstText(*only(*tasks).result)));
        // The server's progress was seen by polling at its interval (1 s for four 1 s stages).
        QVERIFY2(messages.size() >= 2, qPrintable(QStringList(messages.begin(), messages.end()).join(", ")));
        QVERIFY(logged(*c, "tasks/get") >= 2);
        QVERIFY(logged(*c, "tasks/get") <= 8);
        QCOMPARE(logged(*c, "tasks/result"), 1);
        checkGrouped(*c, *started.taskId);
    }

    void legacyTaskCancelledHalfWayIsListedCancelled()
    {
        auto c = open(everything());
        call(*c, mcp::MethodId::ListTools, Json::object());
        auto tasks = c->tasks;
        const auto started = waitTask(tasks->callAsTask(QStringLiteral("simulate-research-query"), Json{{"topic", "x"}}));
        QVERIFY(waitFor([&] { return logged(*c, "tasks/get") >= 1 && only(*tasks).status == "working"; }, 10000));
        waitTask(tasks->cancel(*started.taskId));
        QCOMPARE(QString::fromStdString(only(*tasks).status), QStringLiteral("cancelled"));
        QVERIFY(!only(*tasks).result);
        const Json listed = waitTask(tasks->list());
        bool found = false;
        for (const Json &t : listed["tasks"])
            found = found || (t["taskId"] == *started.taskId && t["status"] == "cancelled");
        QVERIFY2(found, dumpJson(listed).c_str());
    }

    void legacyInputArrivesThroughTasksResult()
    {
        ServerRequestPolicy policy;
        policy.elicitation = ElicitationPolicy::Ask;
        auto c = open(everything(), policy);
        auto tasks = c->tasks;
        PendingRequests &pending = m_connector->pending();
        waitTask(tasks->callAsTask(QStringLiteral("simulate-research-query"), Json{{"topic", "python"}, {"ambiguous", true}}));
        QVERIFY(waitFor([&] { return pending.count() == 1; }, 15000));
        QCOMPARE(QString::fromStdString(only(*tasks).status), QStringLiteral("input_required"));
        QVERIFY(pending.answer(pending.items().front().id, Json{{"action", "accept"}, {"content", {{"interpretation", "snake"}}}}));
        QVERIFY(waitFor([&] { return only(*tasks).isFinished() && only(*tasks).result; }, 20000));
        QCOMPARE(QString::fromStdString(only(*tasks).status), QStringLiteral("completed"));
        QVERIFY2(!only(*tasks).statusMessage, only(*tasks).statusMessage->c_str());
        QVERIFY2(firstText(*only(*tasks).result).contains(QStringLiteral("python (snake)")), qPrintable(firstText(*only(*tasks).result)));
    }

    void modernHandleIsFollowedToItsInlineResult()
    {
        auto c = open(tasksFixture());
        QVERIFY(c->client->era().isModern());
        // A plain call the server answers with a handle: the connection's tasks take it up.
        const Json handle = call(*c, mcp::MethodId::CallTool, Json{{"name", "slow"}, {"arguments", {{"ms", 400}, {"poll", 200}}}});
        QCOMPARE(handle.value("resultType", std::string()), std::string("task"));
        auto tasks = c->tasks;
        QCOMPARE(only(*tasks).taskId, handle["taskId"].get<std::string>());
        QCOMPARE(only(*tasks).toolName, QStringLiteral("slow"));
        QVERIFY(waitFor([&] { return only(*tasks).isFinished(); }, 10000));
        QCOMPARE(QString::fromStdString(only(*tasks).status), QStringLiteral("completed"));
        QVERIFY(only(*tasks).result);
        QCOMPARE(firstText(*only(*tasks).result), QStringLiteral("slept 400"));
        checkGrouped(*c, handle["taskId"].get<std::string>());
    }

    void modernInputGoesThroughThePendingCards()
    {
        ServerRequestPolicy policy;
        policy.elicitation = ElicitationPolicy::Ask;
        auto c = open(tasksFixture(), policy);
        auto tasks = c->tasks;
        PendingRequests &pending = m_connector->pending();
        int cards = 0;
        connect(&pending, &PendingRequests::added, this, [&] { ++cards; });
        waitTask(tasks->callAsTask(QStringLiteral("ask"), Json::object()));
        QVERIFY(waitFor([&] { return pending.count() == 1; }, 10000));
        const PendingRequest card = pending.items().front();
        QCOMPARE(card.method, QStringLiteral("elicitation/create"));
        QCOMPARE(card.params.value("message", std::string()), std::string("Your name?"));
        // Polls repeat the request while the user thinks: it stays one card.
        const int polls = logged(*c, "tasks/get");
        QVERIFY(waitFor([&] { return logged(*c, "tasks/get") >= polls + 2; }, 5000));
        QCOMPARE(cards, 1);
        QVERIFY(pending.answer(card.id, Json{{"action", "accept"}, {"content", {{"name", "Ada"}}}}));
        QVERIFY(waitFor([&] { return only(*tasks).isFinished(); }, 10000));
        QCOMPARE(QString::fromStdString(only(*tasks).status), QStringLiteral("completed"));
        QCOMPARE(firstText(*only(*tasks).result), QStringLiteral("hello Ada"));
        QCOMPARE(logged(*c, "tasks/update"), 1);
        QCOMPARE(cards, 1);
    }

    void modernCancelAndClose()
    {
        auto c = open(tasksFixture());
        auto tasks = c->tasks;
        waitTask(tasks->callAsTask(QStringLiteral("endless"), Json::object()));
        waitTask(tasks->callAsTask(QStringLiteral("endless"), Json::object()));
        QCOMPARE(int(tasks->entries().size()), 2);
        const std::string first = tasks->entries()[0].taskId;
        const std::string second = tasks->entries()[1].taskId;
        // The extension acknowledges a cancellation; the next poll shows it.
        waitTask(tasks->cancel(first));
        QVERIFY(waitFor([&] { return tasks->find(first)->status == "cancelled"; }, 5000));
        // The connection closes under the other, still running: its state is unknown, not failed.
        waitTask(m_connector->closeConnection(c->id));
        QCOMPARE(QString::fromStdString(tasks->find(second)->status), QStringLiteral("unknown"));
        QVERIFY(tasks->find(second)->note.contains(QStringLiteral("connection closed")));
        QCOMPARE(QString::fromStdString(tasks->find(first)->status), QStringLiteral("cancelled"));
    }

    void hostilePollIntervalIsFloored()
    {
        auto c = open(tasksFixture());
        call(*c, mcp::MethodId::CallTool, Json{{"name", "slow"}, {"arguments", {{"ms", 1500}, {"poll", 0}}}});
        auto tasks = c->tasks;
        QVERIFY(waitFor([&] { return only(*tasks).isFinished(); }, 10000));
        QCOMPARE(QString::fromStdString(only(*tasks).status), QStringLiteral("completed"));
        // 1.5 s at the floor of 500 ms is three or four polls, not a storm.
        const int polls = logged(*c, "tasks/get");
        QVERIFY2(polls >= 3 && polls <= 5, qPrintable(QString::number(polls)));
    }

    // A task the server forgets at the end of its time to live is not polled for ever.
    void pollingStopsAfterTheTimeToLive()
    {
        auto c = open(tasksFixture());
        call(*c, mcp::MethodId::CallTool, Json{{"name", "slow"}, {"arguments", {{"ms", 60000}, {"poll", 200}, {"ttl", 600}}}});
        auto tasks = c->tasks;
        QVERIFY(waitFor([&] { return only(*tasks).isFinished(); }, 10000));
        QCOMPARE(QString::fromStdString(only(*tasks).status), QStringLiteral("unknown"));
        QVERIFY2(only(*tasks).note.contains(QStringLiteral("time to live (600 ms)")), qPrintable(only(*tasks).note));
        QVERIFY(logged(*c, "tasks/get") <= 3);
    }

    void extensionSwitchedOffIsNotDeclared()
    {
        ConnectionConfig config = tasksFixture();
        config.json[kExtensionsKey] = Json{{"io.modelcontextprotocol/tasks", false}};
        auto c = open(config);
        const Json capabilities = c->client->modernCapabilities();
        const Json *declared = member(capabilities, "extensions");
        QVERIFY(!declared || !declared->contains("io.modelcontextprotocol/tasks"));
        try {
            call(*c, mcp::MethodId::CallTool, Json{{"name", "slow"}, {"arguments", Json::object()}});
            QFAIL("the server made a task for a client that did not declare the extension");
        } catch (const McpRequestError &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("MCP error -32021")), qPrintable(e.message()));
        }
        QVERIFY(c->tasks->entries().empty());
    }
};

QTEST_GUILESS_MAIN(TestTasks)
#include "tst_tasks.moc"
