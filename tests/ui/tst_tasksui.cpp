#include "connections/CallHistory.h"
#include "connections/ConnectionRegistry.h"
#include "connections/ConnectionStore.h"
#include "connections/PendingRequests.h"
#include "connections/RequestGateway.h"
#include "connections/Tasks.h"
#include "ui/common/EmptyState.h"
#include "ui/features/TasksView.h"
#include "ui/features/ToolsView.h"
#include "ui/render/ContentBlockList.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/ConnectionInfoBlock.h"
#include "ui/workspace/ConnectionsDialog.h"
#include "ui/workspace/PendingRequestCard.h"
#include "ui/workspace/TopBar.h"

#include "StoreFixture.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "WindowHelpers.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace corvanta;
using corvanta::test::waitTask;

// Tasks as a user meets them in the window: "Run as task" in the Tools view, the Tasks tab, its
// actions, against server-everything (2025-11-25) and the tasks extension fixture (2026-07-28).
class TestTasksUi : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::WindowFixture> m_fixture;

    QString active() const { return m_fixture->active(); }
    QString liveId() const { return m_fixture->store->runtime(active()).connectionId.value_or(QString()); }
    std::shared_ptr<TaskModel> tasks() const
    {
        const auto c = m_fixture->connector->registry().find(liveId());
        return c ? c->tasks : nullptr;
    }

    bool connectTo(const QString &script, const QString &args, const QString &protocol)
    {
        m_fixture->store->updateConfig(active(),
            {{"stdio", {{"command", "node"}, {"args", toStd("\"" + script + "\"" + args)}, {"env", Json::object()}}},
                {"protocol", toStd(protocol)}});
        QTest::mouseClick(m_fixture->view()->topBar()->connectButton(), Qt::LeftButton);
        return QTest::qWaitFor(
            [this] { return m_fixture->store->runtime(active()).status == ConnectionStatus::Connected; }, test::kServerTimeout);
    }
    // The Tools view with the tool selected and these arguments in its form.
    ToolsView *toolReady(const QString &name, const Json &arguments)
    {
        CallHistory::of(m_fixture->store.get())->setLastArguments(active(), name, arguments);
        ToolsView *tools = test::loadedTools(*m_fixture->window);
        if (!tools)
            return nullptr;
        tools->selectTool(name);
        return tools;
    }
    static QString statusOf(TasksView *view, const QString &taskId)
    {
        QWidget *row = view->rowOf(taskId);
        QLabel *badge = row ? row->findChild<QLabel *>("taskStatus") : nullptr;
        return badge ? badge->text() : QString();
    }
    // The shown card of what that task asks, or null.
    PendingRequestCard *cardOf(const QString &taskId) const
    {
        for (PendingRequestCard *card : m_fixture->window->findChildren<PendingRequestCard *>())
            if (card->isVisible() && card->property("taskId").toString() == taskId)
                return card;
        return nullptr;
    }
    static QString allText(QWidget *w)
    {
        QString out;
        for (QLabel *l : w->findChildren<QLabel *>())
            out += l->text() + '\n';
        for (QWidget *child : w->findChildren<QWidget *>())
            if (const QVariant text = child->property("plainText"); text.isValid())
                out += text.toString() + '\n';
        return out;
    }

private slots:
    void init()
    {
        m_fixture = std::make_unique<test::WindowFixture>();
        QVERIFY(m_fixture->start());
    }
    void cleanup() { m_fixture.reset(); }

    // A tool that must run as a task has only "Run as task"; the result area follows the task to
    // its report, and the Tasks tab lists it with the report behind Open result.
    void runAsTaskFromTheToolsView()
    {
        QVERIFY(connectTo(test::everythingServerScript(), " stdio", "2025-11-25"));
        ToolsView *tools = toolReady("simulate-research-query", Json{{"topic", "tasks"}});
        QVERIFY(tools);
        QVERIFY(tools->runAsTaskButton());
        QTRY_VERIFY(tools->runAsTaskButton()->isVisibleTo(tools) && tools->runAsTaskButton()->isEnabled());
        QVERIFY(!tools->runButton()->isVisibleTo(tools));

        QStringList seen;
        connect(tasks().get(), &TaskModel::changed, this, [&](const QString &id) {
            const std::string status = tasks()->find(toStd(id))->status;
            if (seen.isEmpty() || seen.last() != QString::fromStdString(status))
                seen << QString::fromStdString(status);
        });
        QTest::mouseClick(tools->runAsTaskButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(tools->taskStatusLabel()->text().contains("Task: working"), test::kServerTimeout);
        QVERIFY(tools->taskStatusLabel()->isVisibleTo(tools));
        QVERIFY(!tools->resultSection());
        QTRY_VERIFY_WITH_TIMEOUT(tools->resultSection(), 60000);
        QVERIFY2(tools->taskStatusLabel()->text().contains("Task: completed"), qPrintable(tools->taskStatusLabel()->text()));
        QVERIFY(tools->resultSection()->findChild<ui::ContentBlockList *>());
        QCOMPARE(seen.first(), QStringLiteral("working"));
        QCOMPARE(seen.last(), QStringLiteral("completed"));

        const QString id = toQString(tasks()->entries().front().taskId);
        auto *view = qobject_cast<TasksView *>(test::showFeature(*m_fixture->window, "tasks"));
        QVERIFY(view);
        QCOMPARE(statusOf(view, id), QStringLiteral("completed"));
        QCOMPARE(view->rowOf(id)->findChild<QLabel *>("taskTool")->text(), QStringLiteral("simulate-research-query"));
        QVERIFY(!view->rowOf(id)->findChild<QPushButton *>("cancelTask")->isVisibleTo(view));
        QTest::mouseClick(view->rowOf(id)->findChild<QPushButton *>("openTaskResult"), Qt::LeftButton);
        QVERIFY(view->resultSection());
        QVERIFY(view->resultSection()->findChild<ui::ContentBlockList *>());
        QVERIFY2(allText(view->resultSection()).contains("Research Report: tasks"), qPrintable(allText(view->resultSection())));

        // Back and forth between tabs: the task is still listed.
        QVERIFY(test::showFeature(*m_fixture->window, "tools"));
        view = qobject_cast<TasksView *>(test::showFeature(*m_fixture->window, "tasks"));
        QVERIFY(view && view->rowOf(id));
        QVERIFY(!view->emptyState()->isVisibleTo(view));
    }

    // Cancel half-way through the research: the row ends cancelled and offers no more Cancel.
    void cancelFromTheTasksView()
    {
        QVERIFY(connectTo(test::everythingServerScript(), " stdio", "2025-11-25"));
        auto *empty = qobject_cast<TasksView *>(test::showFeature(*m_fixture->window, "tasks"));
        QVERIFY(empty);
        QVERIFY(empty->emptyState()->isVisibleTo(empty));
        ToolsView *tools = toolReady("simulate-research-query", Json{{"topic", "cancel"}});
        QVERIFY(tools);
        QTRY_VERIFY(tools->runAsTaskButton()->isEnabled());
        QTest::mouseClick(tools->runAsTaskButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!tasks()->entries().empty(), test::kServerTimeout);
        const QString id = toQString(tasks()->entries().front().taskId);

        auto *view = qobject_cast<TasksView *>(test::showFeature(*m_fixture->window, "tasks"));
        QVERIFY(view);
        QCOMPARE(statusOf(view, id), QStringLiteral("working"));
        QTest::mouseClick(view->rowOf(id)->findChild<QPushButton *>("cancelTask"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(view, id), QStringLiteral("cancelled"), test::kServerTimeout);
        QVERIFY(!view->rowOf(id)->findChild<QPushButton *>("cancelTask")->isVisibleTo(view));
        QVERIFY(!tasks()->find(toStd(id))->result);
    }

    // A task that waits for input offers Give input, which brings the focus to the card that asks.
    void giveInputFocusesTheCard()
    {
        // A connector that asks the user, as the app's does.
        m_fixture->stop();
        m_fixture->connector = std::make_unique<Connector>(test::askingSettings());
        QVERIFY(m_fixture->start());
        QVERIFY(connectTo(test::everythingServerScript(), " stdio", "2025-11-25"));
        ToolsView *tools = toolReady("simulate-research-query", Json{{"topic", "python"}, {"ambiguous", true}});
        QVERIFY(tools);
        QTRY_VERIFY(tools->runAsTaskButton()->isEnabled());
        QTest::mouseClick(tools->runAsTaskButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!tasks()->entries().empty() && tasks()->entries().front().status != "working", test::kServerTimeout);
        QCOMPARE(QString::fromStdString(tasks()->entries().front().status), QStringLiteral("input_required"));
        const QString id = toQString(tasks()->entries().front().taskId);
        auto *view = qobject_cast<TasksView *>(test::showFeature(*m_fixture->window, "tasks"));
        QVERIFY(view);
        QTRY_VERIFY(view->rowOf(id) && view->rowOf(id)->findChild<QPushButton *>("giveTaskInput")->isVisibleTo(view));
        QCOMPARE(statusOf(view, id), QStringLiteral("input_required"));
        // A card shows a turn after it joins its panel; Give input looks for a shown one.
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                for (PendingRequestCard *card : m_fixture->window->findChildren<PendingRequestCard *>())
                    if (card->isVisible())
                        return true;
                return false;
            }(),
            test::kServerTimeout);
        // The window's own focus widget: on a busy machine the window may not be the active one yet.
        const auto inCard = [this] {
            for (QWidget *w = m_fixture->window->focusWidget(); w; w = w->parentWidget())
                if (qobject_cast<PendingRequestCard *>(w))
                    return true;
            return false;
        };
        // The rows are drawn anew as their ages tick: the button is looked up afresh for each click.
        const auto clickGiveInput = [&] {
            if (QWidget *row = view->rowOf(id))
                if (auto *button = row->findChild<QPushButton *>("giveTaskInput"))
                    QTest::mouseClick(button, Qt::LeftButton);
            return inCard();
        };
        QTRY_VERIFY_WITH_TIMEOUT(clickGiveInput(), test::kServerTimeout);
    }

    // Two tasks wait for input at once: Give input on each row focuses the card of its own task,
    // whichever card came first.
    void giveInputFocusesThatTasksCard()
    {
        m_fixture->stop();
        m_fixture->connector = std::make_unique<Connector>(test::askingSettings());
        QVERIFY(m_fixture->start());
        QVERIFY(connectTo(test::fixturePath("tasks-server.mjs"), QString(), "2026-07-28"));
        auto *view = qobject_cast<TasksView *>(test::showFeature(*m_fixture->window, "tasks"));
        QVERIFY(view);
        waitTask(tasks()->callAsTask(QStringLiteral("ask"), Json::object()));
        const QString first = toQString(tasks()->entries().back().taskId);
        QTRY_VERIFY_WITH_TIMEOUT(cardOf(first), test::kServerTimeout); // the second asks only after the first card is up
        waitTask(tasks()->callAsTask(QStringLiteral("ask"), Json::object()));
        const QString second = toQString(tasks()->entries().back().taskId);
        QVERIFY(first != second);
        QTRY_VERIFY_WITH_TIMEOUT(cardOf(second), test::kServerTimeout);

        const auto focusedCard = [this]() -> QString {
            for (QWidget *w = m_fixture->window->focusWidget(); w; w = w->parentWidget())
                if (qobject_cast<PendingRequestCard *>(w))
                    return w->property("taskId").toString();
            return QString();
        };
        for (const QString &id : {second, first, second}) {
            QTRY_VERIFY(view->rowOf(id) && view->rowOf(id)->findChild<QPushButton *>("giveTaskInput")->isVisibleTo(view));
            QTest::mouseClick(view->rowOf(id)->findChild<QPushButton *>("giveTaskInput"), Qt::LeftButton);
            QCOMPARE(focusedCard(), id);
        }
    }

    // A card that names another task is never taken for this one's; where no card names the
    // task (a server that leaves the task out of its requests), the first that names none is.
    void giveInputFallsBackToAnUnnamedCard()
    {
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        PendingRequests requests;
        const auto card = [&](qint64 id, const std::optional<std::string> &task) {
            PendingRequest request;
            request.id = id;
            request.method = "elicitation/create";
            request.params = {{"message", "Name?"}, {"requestedSchema", {{"type", "object"}, {"properties", Json::object()}}}};
            if (task)
                request.params["_meta"] = {{kRelatedTaskKey, {{"taskId", *task}}}};
            auto *c = new PendingRequestCard(requests, request, {}, &window);
            column->addWidget(c);
            return c;
        };
        PendingRequestCard *other = card(1, "t-other");
        PendingRequestCard *unnamed = card(2, std::nullopt);
        auto *view = new TasksView(nullptr, &window);
        column->addWidget(view);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto focusedIn = [&](QWidget *c) { return window.focusWidget() && c->isAncestorOf(window.focusWidget()); };
        view->giveInput("t-mine");
        QVERIFY(focusedIn(unnamed));
        view->giveInput("t-other");
        QVERIFY(focusedIn(other));
    }

    // A row is brought up to date in place while its task is polled and its age ticks: a press on
    // Cancel that spans those redraws still ends in a click on the same button.
    void clickSpansRowUpdates()
    {
        QVERIFY(connectTo(test::fixturePath("tasks-server.mjs"), QString(), "2026-07-28"));
        auto *view = qobject_cast<TasksView *>(test::showFeature(*m_fixture->window, "tasks"));
        QVERIFY(view);
        waitTask(tasks()->callAsTask(QStringLiteral("endless"), Json::object()));
        const QString id = toQString(tasks()->entries().back().taskId);
        QTRY_VERIFY(view->rowOf(id));
        QPointer<QWidget> row = view->rowOf(id);
        QPointer<QPushButton> cancel = row->findChild<QPushButton *>("cancelTask");
        QPointer<QLabel> age = row->findChild<QLabel *>("taskAge");
        QVERIFY(cancel);
        QTRY_VERIFY(cancel->isVisible()); // a new row shows a turn after it joins the list
        QTest::mousePress(cancel, Qt::LeftButton);
        QVERIFY(cancel->isDown());

        QSignalSpy changed(tasks().get(), &TaskModel::changed);
        const QString ageBefore = age->text();
        QVERIFY(changed.wait(test::kServerTimeout));
        QVERIFY(changed.wait(test::kServerTimeout));
        QTRY_VERIFY_WITH_TIMEOUT(!age || age->text() != ageBefore, test::kServerTimeout);
        QVERIFY(row && cancel && age && view->rowOf(id) == row);
        QVERIFY(cancel->isVisibleTo(view) && cancel->isDown());
        QTest::mouseRelease(cancel, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(view, id), QStringLiteral("cancelled"), test::kServerTimeout);
        QVERIFY(!cancel->isVisibleTo(view));
    }

    // 2026-07-28: a plain "Run tool" the server answers with a handle shows as a task, which the
    // result area follows; a task still running when the connection closes shows unknown.
    void unsolicitedHandleShowsAsATask()
    {
        QVERIFY(connectTo(test::fixturePath("tasks-server.mjs"), QString(), "2026-07-28"));
        ToolsView *tools = toolReady("slow", Json{{"ms", 800}, {"poll", 200}});
        QVERIFY(tools);
        // The extension lets the server decide: the plain button is the way.
        QTRY_VERIFY(tools->runButton()->isEnabled());
        QVERIFY(!tools->runAsTaskButton()->isVisibleTo(tools));
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(tools->taskStatusLabel()->text().contains("Task: completed"), test::kServerTimeout);
        QTRY_VERIFY(tools->resultSection());
        QVERIFY2(allText(tools->resultSection()).contains("slept 800"), qPrintable(allText(tools->resultSection())));

        auto *view = qobject_cast<TasksView *>(test::showFeature(*m_fixture->window, "tasks"));
        QVERIFY(view);
        const QString id = toQString(tasks()->entries().front().taskId);
        QCOMPARE(statusOf(view, id), QStringLiteral("completed"));
        QCOMPARE(view->rowOf(id)->findChild<QLabel *>("taskTool")->text(), QStringLiteral("slow"));

        // A view of its own, which the window does not take down with the connection.
        ActiveRequester requester(m_fixture->store.get());
        waitTask(tasks()->callAsTask(QStringLiteral("endless"), Json::object()));
        TasksView own(&requester);
        const QString endless = toQString(tasks()->entries().back().taskId);
        QCOMPARE(statusOf(&own, endless), QStringLiteral("working"));
        waitTask(m_fixture->connector->closeConnection(liveId()));
        QCOMPARE(statusOf(&own, endless), QStringLiteral("unknown"));
        QCOMPARE(statusOf(&own, id), QStringLiteral("completed"));
        QVERIFY(!own.rowOf(endless)->findChild<QPushButton *>("cancelTask")->isVisibleTo(&own));
        QVERIFY(own.rowOf(endless)->findChild<QLabel *>("taskMessage")->text().contains("connection closed"));
    }

    // "Run tool" again while the first call's task still runs: the new call's outcome fills the
    // result area, the first task goes on in its own line and its later result does not replace
    // what is shown; asked for, it comes back.
    void secondCallBesideARunningTask()
    {
        QVERIFY(connectTo(test::fixturePath("tasks-server.mjs"), QString(), "2026-07-28"));
        ToolsView *tools = toolReady("slow", Json{{"ms", 4000}, {"poll", 100}});
        QVERIFY(tools);
        QTRY_VERIFY(tools->runButton()->isEnabled());
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(tools->taskStatusLabel()->text().contains("Task: working"), test::kServerTimeout);
        QVERIFY(tools->runButton()->isEnabled());
        QVERIFY(!tools->asideTaskLabel()->isVisibleTo(tools));

        tools->model().setValues(Json{{"ms", 50}, {"poll", 100}});
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(tools->resultSection() && allText(tools->resultSection()).contains("slept 50"), test::kServerTimeout);
        QVERIFY2(tools->taskStatusLabel()->text().contains("Task: completed"), qPrintable(tools->taskStatusLabel()->text()));
        QVERIFY(tools->asideTaskLabel()->isVisibleTo(tools));
        QVERIFY2(tools->asideTaskLabel()->text().startsWith("Earlier task: working"), qPrintable(tools->asideTaskLabel()->text()));
        QCOMPARE(tools->showAsideTaskButton()->text(), QStringLiteral("Follow it"));

        QTRY_VERIFY_WITH_TIMEOUT(tools->asideTaskLabel()->text().startsWith("Earlier task: completed"), 30000);
        QVERIFY2(allText(tools->resultSection()).contains("slept 50"), qPrintable(allText(tools->resultSection())));
        QVERIFY(!allText(tools->resultSection()).contains("slept 4000"));
        QCOMPARE(tools->showAsideTaskButton()->text(), QStringLiteral("Show its result"));
        QTest::mouseClick(tools->showAsideTaskButton(), Qt::LeftButton);
        QTRY_VERIFY(tools->resultSection() && allText(tools->resultSection()).contains("slept 4000"));
        QVERIFY(!tools->asideTaskLabel()->isVisibleTo(tools));
        QVERIFY(tools->taskStatusLabel()->text().contains("Task: completed"));
        QCOMPARE(tools->model().sentArguments().value("ms", 0), 4000);
    }

    // The editor's switch for each extension: on while the key is absent, stored under
    // `extensions` when changed, shown again after a restart; a test lists what the server declared.
    void extensionSwitchesRoundTrip()
    {
        m_fixture->store->updateConfig(active(),
            {{"stdio",
                 {{"command", "node"}, {"args", toStd("\"" + test::fixturePath("tasks-server.mjs") + "\"")}, {"env", Json::object()}}},
                {"protocol", "2026-07-28"}});
        m_fixture->window->connectionsDialog()->open();
        ConnectionEditor *editor = m_fixture->window->connectionsDialog()->editor();
        QCOMPARE(editor->extensionBoxes().size(), int(knownExtensions().size()));
        QCheckBox *tasksBox = editor->extensionBoxes().front();
        QCOMPARE(tasksBox->property("extension").toString(), QStringLiteral("io.modelcontextprotocol/tasks"));
        QVERIFY(tasksBox->isChecked());
        QVERIFY(!m_fixture->store->config(active())->json.contains(kExtensionsKey));

        QSignalSpy finished(editor, &ConnectionEditor::testFinished);
        QTest::mouseClick(editor->testButton(), Qt::LeftButton);
        QVERIFY(finished.wait(test::kServerTimeout));
        QCOMPARE(editor->testState(), ConnectionEditor::TestState::Ok);
        QCOMPARE(editor->infoBlock()->extensionNames(), QStringList{"io.modelcontextprotocol/tasks"});
        QVERIFY(!editor->infoBlock()->capabilityNames().contains("extensions"));

        tasksBox->click();
        QCOMPARE(m_fixture->store->config(active())->json[kExtensionsKey], (Json{{"io.modelcontextprotocol/tasks", false}}));
        QVERIFY(!m_fixture->store->config(active())->extensionEnabled(mcp::kTasksExtension));

        const QString id = active();
        m_fixture->stop();
        QVERIFY(m_fixture->start());
        m_fixture->store->setActiveConfig(id);
        m_fixture->window->connectionsDialog()->open();
        editor = m_fixture->window->connectionsDialog()->editor();
        QVERIFY(!editor->extensionBoxes().front()->isChecked());
        editor->extensionBoxes().front()->click();
        QCOMPARE(m_fixture->store->config(id)->json[kExtensionsKey], (Json{{"io.modelcontextprotocol/tasks", true}}));
    }

    void ageText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("seconds") << qint64(4200) << "4 s";
        QTest::newRow("minutes") << qint64(125000) << "2 min";
        QTest::newRow("hours") << qint64(3 * 3600000 + 5) << "3 h";
        QTest::newRow("days") << qint64(50 * 3600000LL) << "2 d";
        QTest::newRow("clock went back") << qint64(-5000) << "0 s";
    }
    void ageText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(TasksView::ageText(ms), text);
    }
};

QTEST_MAIN(TestTasksUi)
#include "tst_tasksui.moc"
