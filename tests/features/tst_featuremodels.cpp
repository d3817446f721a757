// The models behind the feature views, with no widget in sight: the reference server for listing,
// selecting and running, and the scripted tools fixture (tests/fixtures/tools-server.js) for
// failures, slow answers and latest-wins.
#include "StoreFixture.h"

#include "ui/features/PromptsModel.h"
#include "ui/features/RequestRun.h"
#include "ui/features/ResourcesModel.h"
#include "ui/features/ToolsModel.h"

#include <QSignalSpy>
#include <QtTest>

using namespace corvanta;

namespace {

constexpr int kServerTimeout = 30000;

QStringList toolNames(const ToolsModel &model)
{
    QStringList out;
    for (const Json &tool : model.tools())
        out << toQString(tool["name"].get<std::string>());
    return out;
}

QString firstText(const SharedJson &result)
{
    const Json *content = result ? member(*result, "content") : nullptr;
    return content && !content->empty() ? toQString((*content)[0].value("text", std::string())) : QString();
}

} // namespace

class TestFeatureModels : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::StoreFixture> m_fixture;
    QString m_everything;

    ActiveRequester *requester() const { return m_fixture->requester.get(); }
    QString connectTools(const Json &script)
    {
        const QString id =
            m_fixture->addFixtureServer(QStringLiteral("tools"), QStringLiteral("tools-server.js"), "'" + toQString(script.dump()) + "'");
        if (!m_fixture->connect(id))
            qFatal("could not connect the tools fixture");
        return id;
    }
    // The panels fixture (tests/fixtures/panels-server.js), with these capabilities.
    QString connectPanels(const Json &capabilities)
    {
        const QString id = m_fixture->addFixtureServer(
            QStringLiteral("panels"), QStringLiteral("panels-server.js"), {}, Json{{"PANELS_CAPS", capabilities.dump()}});
        if (!m_fixture->connect(id))
            qFatal("could not connect the panels fixture");
        return id;
    }
    static QString shownText(const ResourcesModel &model)
    {
        const SharedJson &contents = model.contents();
        return contents && !contents->empty() ? toQString((*contents)[0].value("text", std::string())) : QString();
    }
    static void waitLoaded(const ToolsModel &model)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!model.isLoading(), kServerTimeout);
        QVERIFY2(!model.listError(), qPrintable(model.listError().value_or(QString())));
    }

private slots:
    void initTestCase()
    {
        m_fixture = std::make_unique<test::StoreFixture>();
        m_everything = m_fixture->addEverything();
        QVERIFY(m_fixture->connect(m_everything));
    }
    void init() { m_fixture->store->setActiveConfig(m_everything); }
    void cleanupTestCase() { m_fixture.reset(); }

    // ---- tools ----

    void toolsListSelectAndRun()
    {
        ToolsModel model(requester());
        QVERIFY(model.isLoading()); // a connection is there: the load starts at once
        waitLoaded(model);
        QVERIFY(toolNames(model).contains("echo"));
        QVERIFY(!model.selectedTool() && !model.canRun());

        model.select(QStringLiteral("echo"));
        QCOMPARE(model.selectedTool()->value("name", std::string()), std::string("echo"));
        QCOMPARE(model.missingRequired(), QStringList{QStringLiteral("message")});
        QVERIFY(!model.canRun() && !model.runSelected());

        model.setValues(Json{{"message", "hi"}});
        QVERIFY(model.canRun());
        QSignalSpy finished(&model, &ToolsModel::callFinished);
        QVERIFY(model.runSelected());
        QVERIFY(model.isRunning() && !model.canRun());
        QVERIFY(finished.wait(kServerTimeout));
        QCOMPARE(finished.front().front().toBool(), true);
        QVERIFY(!model.isRunning());
        QVERIFY(!model.callError());
        QCOMPARE(firstText(model.result()), QStringLiteral("Echo: hi"));

        // A reload keeps the selection, the values and the result of a tool still listed.
        QSignalSpy listed(&model, &ToolsModel::listChanged);
        model.reload();
        QVERIFY(model.isLoading());
        waitLoaded(model);
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.back().front().toBool(), true);
        QCOMPARE(model.selectedName(), QStringLiteral("echo"));
        QCOMPARE(model.values(), (Json{{"message", "hi"}}));
        QCOMPARE(firstText(model.result()), QStringLiteral("Echo: hi"));

        // Selecting again starts afresh.
        model.select(QStringLiteral("echo"));
        QVERIFY(!model.result() && model.values() == Json::object());
    }

    void toolsFailuresKeepWhatWasThere()
    {
        // The second listing run fails on its first page; "fail" answers with an error.
        connectTools({{"tools", {{{"name", "fail"}, {"inputSchema", {{"type", "object"}}}}}}, {"failRun", 2}, {"failPage", 1}});
        ToolsModel model(requester());
        waitLoaded(model);
        QCOMPARE(toolNames(model), QStringList{QStringLiteral("fail")});

        model.reload();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isLoading(), kServerTimeout);
        QCOMPARE(model.listError(), QStringLiteral("MCP error -32603: listing failed on page 1"));
        QCOMPARE(toolNames(model), QStringList{QStringLiteral("fail")});
        model.reload(); // the next load clears the error line when it starts
        QVERIFY(!model.listError());
        waitLoaded(model);

        model.select(QStringLiteral("fail"));
        QSignalSpy finished(&model, &ToolsModel::callFinished);
        QVERIFY(model.runSelected());
        QVERIFY(finished.wait(kServerTimeout));
        QVERIFY(!model.result());
        QCOMPARE(model.callError(), QStringLiteral("MCP error -32001: tool exploded"));
    }

    void toolsOnlyTheLatestLoadCounts()
    {
        // The first connection answers its listing late; the user meanwhile switches to a second one.
        const QString slow = connectTools({{"pageSize", 4}, {"pages", 1}, {"prefix", "slow"}, {"delays", {{"1", 1500}}}});
        const QString fast = connectTools({{"pageSize", 2}, {"pages", 1}, {"prefix", "fast"}});
        m_fixture->store->setActiveConfig(slow);
        ToolsModel model(requester());
        QSignalSpy connection(&model, &ToolsModel::connectionIdChanged);
        QVERIFY(model.isLoading());
        m_fixture->store->setActiveConfig(fast);
        QCOMPARE(connection.size(), 1);
        waitLoaded(model);
        QCOMPARE(toolNames(model), (QStringList{"fast-1", "fast-2"}));
        // The slow answer arrives later and changes nothing.
        QSignalSpy listed(&model, &ToolsModel::listChanged);
        QTest::qWait(1700);
        QCOMPARE(listed.size(), 0);
        QCOMPARE(toolNames(model), (QStringList{"fast-1", "fast-2"}));
    }

    void toolsOutcomeBelongsToItsSelection()
    {
        connectTools({{"tools",
            {{{"name", "slow"}, {"inputSchema", {{"type", "object"}}}}, {{"name", "other"}, {"inputSchema", {{"type", "object"}}}}}}});
        ToolsModel model(requester());
        waitLoaded(model);
        model.select(QStringLiteral("slow"), Json{{"ms", 400}, {"tag", "late"}});
        QSignalSpy finished(&model, &ToolsModel::callFinished);
        QVERIFY(model.runSelected());
        // One call at a time, also for another tool.
        model.select(QStringLiteral("other"));
        QVERIFY(model.isRunning() && !model.canRun() && !model.runSelected());
        QVERIFY(finished.wait(kServerTimeout));
        QCOMPARE(finished.front().front().toBool(), false);
        QVERIFY(!model.result() && !model.callError());
        QVERIFY(model.canRun());
    }

    void toolsCancelGivesUpAtOnce()
    {
        ToolsModel model(requester());
        waitLoaded(model);
        model.select(QStringLiteral("trigger-long-running-operation"), Json{{"duration", 4}, {"steps", 4}});
        QSignalSpy finished(&model, &ToolsModel::callFinished);
        QSignalSpy progressed(&model.run(), &ui::RequestRun::progressed);
        QSignalSpy cancelled(&model.run(), &ui::RequestRun::cancelled);
        QVERIFY(model.runSelected());
        QCOMPARE(model.run().state(), ui::RequestRun::State::Running);
        QVERIFY(progressed.wait(kServerTimeout));
        QCOMPARE(model.run().progress()->value("progress", 0.0), 1.0);
        QCOMPARE(model.run().progress()->value("total", 0.0), 4.0);

        QVERIFY(model.cancel());
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(model.run().state(), ui::RequestRun::State::Cancelled);
        QVERIFY(!model.isRunning() && model.canRun() && !model.run().progress());
        QVERIFY(!model.cancel()); // nothing runs any more
        // The server's next steps and its late answer change nothing.
        const qsizetype steps = progressed.size();
        QTest::qWait(1500);
        QCOMPARE(progressed.size(), steps);
        QCOMPARE(finished.size(), 0);
        QVERIFY(!model.result() && !model.callError());
    }

    // ---- prompts ----

    void promptsListSelectAndGet()
    {
        PromptsModel model(requester());
        QSignalSpy listed(&model, &PromptsModel::listChanged);
        QVERIFY(model.isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!model.isLoading(), kServerTimeout);
        QVERIFY(!model.listError());
        QCOMPARE(listed.size(), 1);
        QVERIFY(model.prompts().size() >= 2);
        QVERIFY(!model.selectedPrompt());

        model.select(QStringLiteral("args-prompt"));
        QCOMPARE(model.selectedPrompt()->value("name", std::string()), std::string("args-prompt"));
        QSignalSpy finished(&model, &PromptsModel::getFinished);
        test::waitTask(model.get(Json{{"city", "Paris"}, {"state", "TX"}}));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.front().front().toBool(), true);
        QVERIFY(!model.isGetting() && !model.getError());
        QVERIFY(model.messages() && !model.messages()->empty());
        QVERIFY(toQString((*model.messages())[0]["content"].value("text", std::string())).contains("Paris"));

        // A required argument left out is the server's to reject.
        test::waitTask(model.get(Json::object()));
        QVERIFY(!model.messages());
        QVERIFY(model.getError() && model.getError()->startsWith("MCP error "));

        // Selecting another prompt discards what the last get brought.
        model.select(QStringLiteral("simple-prompt"));
        QVERIFY(!model.messages() && !model.getError() && !model.resultDescription());
    }

    void promptsGetAnswersOnlyItsSelection()
    {
        PromptsModel model(requester());
        QTRY_VERIFY_WITH_TIMEOUT(!model.isLoading(), kServerTimeout);
        model.select(QStringLiteral("simple-prompt"));
        QSignalSpy finished(&model, &PromptsModel::getFinished);
        auto task = model.get(Json::object());
        QVERIFY(model.isGetting());
        model.select(QStringLiteral("args-prompt"));
        test::waitTask(std::move(task));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.front().front().toBool(), false);
        QVERIFY(!model.isGetting() && !model.messages() && !model.getError());
    }

    void promptsWithoutConnectionNeverLoad()
    {
        m_fixture->store->setActiveConfig(m_fixture->addEverything(QStringLiteral("never connected")));
        PromptsModel model(requester());
        QVERIFY(!model.isLoading() && model.prompts().empty());
        test::waitTask(model.load());
        QCOMPARE(model.listError(), QStringLiteral("Not connected to a server."));
    }

    // ---- resources ----

    void resourcesLatestLoadWinsAndTemplatesFailQuietly()
    {
        // The first listing answers late with an older list; templates/list answers an error.
        connectPanels(Json{{"resources", Json::object()}});
        ResourcesModel model(requester());
        QVERIFY(model.isLoading() && !model.canSubscribe());
        model.load();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isLoading(), kServerTimeout);
        QVERIFY(!model.listError());
        QCOMPARE(model.resources().size(), 2u); // the first page only
        QCOMPARE(model.resources()[0]["uri"], Json("fixture://one"));
        QVERIFY(model.templates().empty());
        QSignalSpy listed(&model, &ResourcesModel::listChanged);
        QTest::qWait(600);
        QCOMPARE(listed.size(), 0);
        QCOMPARE(model.resources()[0]["uri"], Json("fixture://one"));
    }

    void resourcesReadsLatestWinsAndErrors()
    {
        connectPanels(Json{{"resources", Json::object()}});
        ResourcesModel model(requester());
        QSignalSpy finished(&model, &ResourcesModel::readFinished);
        model.read(QStringLiteral("slow:first"));
        QVERIFY(model.isReading());
        test::waitTask(model.read(QStringLiteral("fixture://b")));
        QCOMPARE(model.shownUri(), QStringLiteral("fixture://b"));
        QCOMPARE(shownText(model), QStringLiteral("contents of fixture://b"));
        QCOMPARE(*model.readResult(), (Json{{"contents", *model.contents()}}));
        QTest::qWait(600); // the slow read's answer is dropped
        QCOMPARE(finished.size(), 1);
        QCOMPARE(shownText(model), QStringLiteral("contents of fixture://b"));

        test::waitTask(model.read(QStringLiteral("missing:x")));
        QVERIFY(!model.contents() && !model.isReading());
        QCOMPARE(model.readError(), QStringLiteral("MCP error -32002: Resource not found: missing:x"));

        // Cancelled: at once, and nothing of it arrives later.
        model.read(QStringLiteral("slow:cancelled"));
        QVERIFY(model.cancelRead());
        QCOMPARE(model.run().state(), ui::RequestRun::State::Cancelled);
        QVERIFY(!model.isReading() && !model.readError() && !model.contents());
        QTest::qWait(600);
        QCOMPARE(finished.size(), 2);
        QVERIFY(!model.contents());
    }

    void resourcesQuietReadsAgain()
    {
        connectPanels(Json{{"resources", {{"subscribe", true}}}});
        ResourcesModel model(requester());
        test::waitTask(model.read(QStringLiteral("counter:x")));
        QCOMPARE(shownText(model), QStringLiteral("read 1 of counter:x"));
        QVERIFY(!model.refreshedAt());

        QSignalSpy finished(&model, &ResourcesModel::readFinished);
        model.refreshShown();
        QVERIFY(model.isRefreshing() && !model.isReading());
        model.refreshShown(); // asked again while one is out: one more follows, not two
        model.refreshShown();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isRefreshing() && finished.size() == 2, kServerTimeout);
        QCOMPARE(shownText(model), QStringLiteral("read 3 of counter:x"));
        QVERIFY(model.refreshedAt());
        QVERIFY(finished.front().front().toBool()); // quiet
        QTest::qWait(100);
        QCOMPARE(finished.size(), 2);

        // A read by hand forgets when it was read again.
        test::waitTask(model.read(QStringLiteral("counter:x")));
        QCOMPARE(shownText(model), QStringLiteral("read 4 of counter:x"));
        QVERIFY(!model.refreshedAt());
    }

    void resourcesSubscriptionsBelongToTheConnection()
    {
        connectPanels(Json{{"resources", {{"subscribe", true}}}});
        const QString uri = QStringLiteral("fixture://one");
        {
            ResourcesModel model(requester());
            QVERIFY(model.canSubscribe());
            QSignalSpy changed(&model, &ResourcesModel::subscriptionsChanged);
            auto task = model.toggleSubscription(uri);
            QVERIFY(model.isSubscribing(uri));
            model.toggleSubscription(uri); // ignored while the first is out
            test::waitTask(std::move(task));
            QCOMPARE(changed.size(), 2);
            QVERIFY(!model.isSubscribing(uri));
            QCOMPARE(model.subscribed(), QSet<QString>{uri});
        }
        // A model made later finds the subscription on the connection, and can end it.
        ResourcesModel again(requester());
        QCOMPARE(again.subscribed(), QSet<QString>{uri});
        test::waitTask(again.toggleSubscription(uri));
        QVERIFY(again.subscribed().isEmpty());
        test::waitTask(again.toggleSubscription(QString())); // no URI: nothing is sent
        QVERIFY(again.subscribed().isEmpty());
    }

    // ---- the request run on its own ----

    void runWithoutConnectionFailsVisibly()
    {
        ui::RequestRun run;
        QSignalSpy finished(&run, &ui::RequestRun::finished);
        run.start(nullptr, mcp::MethodId::Ping, Json::object());
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(run.outcome()->error, QStringLiteral("Not connected to a server."));
        QVERIFY(!run.outcome()->result && !run.isRunning());
    }

    void latestRunWins()
    {
        connectTools({{"tools", {{{"name", "slow"}, {"inputSchema", {{"type", "object"}}}}}}});
        ui::RequestRun run;
        QSignalSpy finished(&run, &ui::RequestRun::finished);
        int settled = 0;
        const auto count = [&settled](const ui::RequestRun::Outcome &) { ++settled; };
        run.start(requester(), mcp::MethodId::CallTool, Json{{"name", "slow"}, {"arguments", {{"ms", 600}, {"tag", "first"}}}}, count);
        run.start(requester(), mcp::MethodId::CallTool, Json{{"name", "slow"}, {"arguments", {{"ms", 50}, {"tag", "second"}}}}, count);
        QVERIFY(finished.wait(kServerTimeout));
        QCOMPARE(firstText(run.outcome()->result), QStringLiteral("done second"));
        // The first one still ends: its settle hook hears of it, its outcome goes nowhere.
        QTRY_COMPARE_WITH_TIMEOUT(settled, 2, kServerTimeout);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(firstText(run.outcome()->result), QStringLiteral("done second"));

        // A quiet run takes the latest place too, and leaves the state alone.
        run.startQuietly(requester(), mcp::MethodId::CallTool, Json{{"name", "slow"}, {"arguments", {{"ms", 10}, {"tag", "quiet"}}}});
        QCOMPARE(run.state(), ui::RequestRun::State::Idle);
        QVERIFY(finished.wait(kServerTimeout));
        QVERIFY(run.outcome()->quiet);
        QCOMPARE(firstText(run.outcome()->result), QStringLiteral("done quiet"));
    }
};

QTEST_MAIN(TestFeatureModels)
#include "tst_featuremodels.moc"
