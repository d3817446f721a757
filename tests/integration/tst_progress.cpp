// Progress, cancellation, timeouts and completions through the real lifecycle and gateway, against
// the reference server and a scripted progress server over stdio.
#include "connections/Connector.h"
#include "connections/RequestGateway.h"
#include "core/UriTemplate.h"
#include "mcp/McpClientSession.h"
#include "mcp/StdioTransport.h"

#include <QtTest>

#include "TestSupport.h"

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

ConnectionConfig nodeConfig(const QString &script, const QStringList &extra = {}, Json timeouts = Json::object())
{
    ConnectionConfig config = defaultConnectionConfig(QStringLiteral("cfg-progress"), QStringLiteral("progress"));
    config.json["stdio"] = Json{{"command", "node"}, {"args", toStd(mcp::joinArgs(QStringList{script} + extra))}, {"env", Json::object()}};
    // Request ids and progress tokens as the 2025 handshake numbers them.
    config.json[kProtocolKey] = "2025-11-25";
    for (auto it = timeouts.begin(); it != timeouts.end(); ++it)
        config.json[it.key()] = it.value();
    return config;
}

QStringList systemErrors(const LiveConnection &connection)
{
    QStringList out;
    for (const EventRecord &r : connection.log.snapshot())
        if (r.direction == EventDirection::System && r.method == QLatin1String("error"))
            out.append(r.message.value_or(QString()));
    return out;
}

const EventRecord *lastRecord(const LiveConnection &connection, const QString &direction, const QString &method)
{
    const auto &records = connection.log.records();
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (eventDirectionText(it->direction) == direction && it->method == method)
            return &*it;
    return nullptr;
}

// Turns the outcome into a string that can be compared: empty when the task succeeded, the
// exception's text when it threw. This lets the timeout rows below describe success and failure in
// one column.
QString failureOf(QCoro::Task<Json> &&task)
{
    try {
        waitTask(std::move(task), 30000);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

    Connector m_connector;
    std::shared_ptr<LiveConnection> m_everything;
    // What the scripted server wrote to standard error, which is how a test sees what reached the
    // other side.
    QString m_fixtureStderr;

    std::shared_ptr<LiveConnection> openFixture(Json timeouts)
    {
        m_fixtureStderr.clear();
        auto opening =
            m_connector.openLiveConnection(nodeConfig(test::fixturePath(QStringLiteral("progress-server.js")), {}, std::move(timeouts)),
                nullptr, [this](const QString &text) { m_fixtureStderr += text; });
        return waitTask(std::move(opening), 30000);
    }

private slots:
    void initTestCase()
    {
        m_everything =
            waitTask(m_connector.openLiveConnection(nodeConfig(test::everythingServerScript(), {QStringLiteral("stdio")})), 60000);
    }

    void cleanupTestCase()
    {
        if (m_everything)
            waitTask(m_connector.closeConnection(m_everything->id));
    }

    // The reference server's long-running tool reports progress; cancelling ends the call at once and
    // the server drops the tool's answer, so none ever arrives.
    void longRunningOperationIsCancelledHalfWay()
    {
        std::vector<Json> progress;
        mcp::RequestOptions options;
        options.handle = std::make_shared<mcp::RequestHandle>();
        options.onprogress = [&progress](const Json &p) { progress.push_back(p); };
        const Json params{{"name", "trigger-long-running-operation"}, {"arguments", {{"duration", 2}, {"steps", 4}}}};
        auto state = std::make_shared<std::optional<QString>>();
        [](const ConnectionRegistry &registry, QString id, Json params, mcp::RequestOptions options,
            std::shared_ptr<std::optional<QString>> state) -> QCoro::Task<> {
            try {
                auto task = gatewayRequest(registry, id, mcp::MethodId::CallTool, params, std::move(options));
                co_await task;
                *state = QStringLiteral("finished");
            } catch (const std::exception &e) {
                *state = QString::fromUtf8(e.what());
            }
        }(m_connector.registry(), m_everything->id, params, options, state);

        QVERIFY(test::waitFor([&] { return progress.size() >= 2; }, 10000));
        QCOMPARE(progress.front()["total"], Json(4));
        QCOMPARE(progress.front()["progressToken"], Json(*options.handle->id()));
        const qsizetype errorsBefore = systemErrors(*m_everything).size();
        waitTask(options.handle->cancel("Cancelled by the user"));
        QVERIFY(test::waitFor([&] { return state->has_value(); }, 1000));
        QCOMPARE(**state, QStringLiteral("Cancelled"));

        const EventRecord *cancel = lastRecord(*m_everything, QStringLiteral("outgoing"), QStringLiteral("notifications/cancelled"));
        QVERIFY(cancel && cancel->params);
        QCOMPARE((*cancel->params)["requestId"], Json(*options.handle->id()));
        QCOMPARE((*cancel->params)["reason"], Json("Cancelled by the user"));
        const EventRecord *call = lastRecord(*m_everything, QStringLiteral("outgoing"), QStringLiteral("tools/call"));
        QVERIFY(call && call->request && call->error);
        QCOMPARE((*call->request)["_meta"]["progressToken"], Json(*options.handle->id()));
        QVERIFY(lastRecord(*m_everything, QStringLiteral("incoming"), QStringLiteral("notifications/progress")));

        // The tool's loop runs on to its last step; that progress is logged but reaches no one and is
        // no fault, and the tool's answer never comes.
        const std::size_t seen = progress.size();
        const auto logged = [&] {
            int n = 0;
            for (const EventRecord &r : m_everything->log.snapshot())
                n += r.method == QLatin1String("notifications/progress") && r.params
                    && (*r.params)["progressToken"] == Json(*options.handle->id());
            return n;
        };
        QVERIFY(test::waitFor([&] { return logged() == 4; }, 5000));
        test::settle(400);
        QCOMPARE(progress.size(), seen);
        QCOMPARE(systemErrors(*m_everything).mid(errorsBefore), QStringList());
        const Json pong = waitTask(gatewayRequest(m_connector.registry(), m_everything->id, mcp::MethodId::Ping));
        QCOMPARE(pong, Json::object());
    }

    // Qt Test runs the function of the same name without _data once per row. Requests are kept as
    // JSON text, which fits a plain string column.
    void completionsForPromptAndTemplate_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("prompt, first argument")
            << R"({"type":"ref/prompt","name":"completable-prompt"})"
            << R"({"name":"department","value":"E"})" << QString() << QStringList{QStringLiteral("Engineering")};
        // Nothing is typed for the name, so the list is narrowed by the department in the context
        // alone.
        QTest::newRow("prompt, narrowed by the other argument")
            << R"({"type":"ref/prompt","name":"completable-prompt"})"
            << R"({"name":"name","value":""})"
            << R"({"arguments":{"department":"Sales"}})"
            << QStringList{QStringLiteral("David"), QStringLiteral("Eve"), QStringLiteral("Frank")};
        QTest::newRow("resource template variable")
            << R"({"type":"ref/resource","uri":"demo://resource/dynamic/text/{resourceId}"})"
            << R"({"name":"resourceId","value":"3"})" << QString() << QStringList{QStringLiteral("3")};
    }

    void completionsForPromptAndTemplate()
    {
        QFETCH(QString, ref);
        QFETCH(QString, argument);
        QFETCH(QString, context);
        QFETCH(QStringList, expected);
        QVERIFY(m_everything->capabilities.contains("completions"));
        Json params{{"ref", *parseJson(toStd(ref))}, {"argument", *parseJson(toStd(argument))}};
        if (!context.isEmpty())
            params["context"] = *parseJson(toStd(context));
        const Json result = waitTask(gatewayRequest(m_connector.registry(), m_everything->id, mcp::MethodId::Complete, params));
        QStringList values;
        for (const Json &v : result["completion"]["values"])
            values.append(toQString(v.get<std::string>()));
        QCOMPARE(values, expected);
    }

    void templateUriReadsTheResource()
    {
        const UriTemplate tpl("demo://resource/dynamic/text/{resourceId}");
        QCOMPARE(tpl.variables(), std::vector<std::string>{"resourceId"});
        const std::string uri = tpl.expand({{"resourceId", "3"}});
        const Json result =
            waitTask(gatewayRequest(m_connector.registry(), m_everything->id, mcp::MethodId::ReadResource, Json{{"uri", uri}}));
        QCOMPARE(result["contents"][0]["uri"], Json(uri));
    }

    // Progress that comes faster than the timeout keeps a call alive past it, unless the reset is
    // off; the maximum total time ends it whatever the progress. (The timeout covers the handshake
    // too, so it leaves node time to start.)
    void timeoutsAndProgress_data()
    {
        QTest::addColumn<QString>("timeouts");
        QTest::addColumn<QString>("failure");
        QTest::newRow("reset on progress (default)") << R"({"requestTimeout":2500})" << QString();
        QTest::newRow("no reset") << R"({"requestTimeout":2500,"resetTimeoutOnProgress":false})"
                                  << QStringLiteral("MCP error -32001: Request timed out");
        QTest::newRow("maximum total time") << R"({"requestTimeout":2500,"maxTotalTimeout":2600})"
                                            << QStringLiteral("MCP error -32001: Maximum total timeout exceeded");
    }

    void timeoutsAndProgress()
    {
        QFETCH(QString, timeouts);
        QFETCH(QString, failure);
        auto connection = openFixture(*parseJson(toStd(timeouts)));
        const Json params{{"name", "slow"}, {"arguments", {{"steps", 3}, {"intervalMs", 1000}}}};
        QElapsedTimer clock;
        clock.start();
        int delivered = 0;
        mcp::RequestOptions options;
        options.onprogress = [&delivered](const Json &) { ++delivered; };
        QCOMPARE(failureOf(gatewayRequest(m_connector.registry(), connection->id, mcp::MethodId::CallTool, params, options)), failure);
        if (failure.isEmpty()) {
            QVERIFY(clock.elapsed() >= 2900); // past the 2500 ms timeout
            // The last step comes just before the answer and still reaches the caller.
            QCOMPARE(delivered, 3);
            QCOMPARE(systemErrors(*connection), QStringList());
        } else {
            // The server is told why the client gave up.
            QVERIFY(test::waitFor([&] { return m_fixtureStderr.contains(QStringLiteral("cancelled 1: McpError: ") + failure); }, 3000));
            const EventRecord *cancel = lastRecord(*connection, QStringLiteral("outgoing"), QStringLiteral("notifications/cancelled"));
            QVERIFY(cancel);
        }
        waitTask(m_connector.closeConnection(connection->id));
    }

    // The three long requests ask for progress with their own id as token; others do not.
    void longRequestsSendAProgressToken()
    {
        auto connection = openFixture(Json::object());
        const Json prompt = waitTask(gatewayRequest(m_connector.registry(), connection->id, mcp::MethodId::GetPrompt, Json{{"name", "p"}}));
        const Json read =
            waitTask(gatewayRequest(m_connector.registry(), connection->id, mcp::MethodId::ReadResource, Json{{"uri", "x://y"}}));
        const Json tools = waitTask(gatewayRequest(m_connector.registry(), connection->id, mcp::MethodId::ListTools));
        // initialize was 0, the initialized notification has no id.
        QCOMPARE(*parseJson(prompt["messages"][0]["content"]["text"].get<std::string>()), (Json{{"progressToken", 1}}));
        QCOMPARE(*parseJson(read["contents"][0]["text"].get<std::string>()), (Json{{"progressToken", 2}}));
        const EventRecord *logged = lastRecord(*connection, QStringLiteral("outgoing"), QStringLiteral("resources/read"));
        QVERIFY(logged && logged->request);
        QCOMPARE((*logged->request)["_meta"], (Json{{"progressToken", 2}}));
        QVERIFY(!lastRecord(*connection, QStringLiteral("outgoing"), QStringLiteral("tools/list"))->request->contains("_meta"));
        waitTask(m_connector.closeConnection(connection->id));
    }

    // Progress for a token never sent and progress after the result are reported and dropped.
    void strayProgressIsReported()
    {
        auto connection = openFixture(Json::object());
        int delivered = 0;
        mcp::RequestOptions options;
        options.onprogress = [&delivered](const Json &) { ++delivered; };
        const Json result =
            waitTask(gatewayRequest(m_connector.registry(), connection->id, mcp::MethodId::CallTool, Json{{"name", "stray"}}, options));
        QCOMPARE(result["content"][0]["text"], Json("stray done"));
        QVERIFY(test::waitFor([&] { return systemErrors(*connection).size() >= 2; }, 3000));
        const QStringList errors = systemErrors(*connection);
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[0].startsWith(QStringLiteral("Received a progress notification for an unknown token: "))
                && errors[0].contains(QStringLiteral("never-sent")),
            qPrintable(errors[0]));
        QVERIFY2(errors[1].contains(QStringLiteral("too late")), qPrintable(errors[1]));
        QCOMPARE(delivered, 0);
        // The connection goes on.
        const Json tools = waitTask(gatewayRequest(m_connector.registry(), connection->id, mcp::MethodId::ListTools));
        QCOMPARE(tools["tools"].size(), std::size_t(2));
        waitTask(m_connector.closeConnection(connection->id));
    }
};

// Builds the test object with no arguments and runs it under a QCoreApplication, whose event loop
// drives the processes and timers used above.
QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"
