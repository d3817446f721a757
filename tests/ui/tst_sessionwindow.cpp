#include "StoreFixture.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include "connections/SessionFile.h"
#include "connections/Tasks.h"
#include "ui/common/Theme.h"
#include "ui/render/JsonViewer.h"
#include "ui/workspace/EventsPanel.h"
#include "ui/workspace/EventsPanelDock.h"
#include "ui/workspace/NetworkPanel.h"
#include "ui/workspace/SessionWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

using namespace corvanta;
using test::waitTask;

namespace {

// What each drawn event row says: direction, method, level, duration and time.
QStringList eventRows(const EventsPanel &panel)
{
    QStringList out;
    for (EventRow *row : panel.rows())
        out << row->accessibleName();
    return out;
}

QStringList networkRows(const NetworkPanel &panel)
{
    QStringList out;
    const QAbstractItemModel *model = panel.filter();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        // Not the time: an exchange still open when the session was saved goes on in the live panel.
        for (int column = 0; column < model->columnCount(); ++column)
            if (model->headerData(column, Qt::Horizontal).toString() != QLatin1String("Time"))
                cells << model->index(row, column).data().toString();
        out << cells.join(" | ");
    }
    return out;
}

struct NodeRun
{
    int exitCode = -1;
    QByteArray output;
};

NodeRun runNode(const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    bool done = false;
    QObject::connect(&process, &QProcess::finished, [&done] { done = true; });
    QObject::connect(&process, &QProcess::errorOccurred, [&done](QProcess::ProcessError) { done = true; });
    process.start(QStringLiteral("node"), args);
    test::waitFor([&done] { return done; }, 60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

void call(test::StoreFixture &f, const Json &params)
{
    auto task = f.requester->request(mcp::MethodId::CallTool, params);
    try {
        waitTask(std::move(task));
    } catch (const std::exception &) {
        // A failing call is part of the transcript under test.
    }
}

} // namespace

class TestSessionWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        ui::Theme::instance().apply();
    }

    void exportThenOpenShowsTheSamePanels_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("stdio") << "stdio";
        QTest::newRow("streamable-http") << "streamable-http";
    }
    void exportThenOpenShowsTheSamePanels()
    {
        QFETCH(QString, transport);
        test::StoreFixture f;
        test::ServerProcess server;
        QString id;
        if (transport == "stdio") {
            id = f.addEverything();
        } else {
            const QString url = test::startEverythingServer(server, "streamableHttp");
            QVERIFY2(!url.isEmpty(), qPrintable(server.output()));
            id = f.store->addConfig("Everything over HTTP");
            f.store->updateConfig(
                id, {{"transport", "streamable-http"}, {"http", {{"url", toStd(url)}, {"headers", Json::object()}, {"authMode", "none"}}}});
        }
        QVERIFY(f.connect(id));
        call(f, {{"name", "echo"}, {"arguments", {{"message", "hello session"}}}});
        call(f, {{"name", "get-sum"}, {"arguments", {{"a", 2}, {"b", 3}}}});
        call(f, {{"name", "no-such-tool"}, {"arguments", Json::object()}});

        EventsPanel live(f.store.get(), f.requester.get());
        live.resize(880, 600);
        live.show();
        QTRY_VERIFY(live.isReady());
        live.flush();
        QTRY_COMPARE(live.rows().size(), std::min(live.recordCount(), EventsPanel::kPage));
        // The transcript has what we sent on our own and the failed call.
        const QStringList liveRows = eventRows(live);
        QVERIFY(liveRows.join('\n').contains("outgoing notifications/initialized"));
        QVERIFY(liveRows.join('\n').contains("outgoing tools/call"));

        const QString path = m_dir.filePath(transport + ".jsonl");
        const bool http = transport != "stdio";
        // Read in the same turn as the save, so nothing can arrive between the two.
        QStringList rows;
        if (http) {
            live.showNetwork(true);
            rows = networkRows(*live.networkPanel());
        }
        const auto problem = live.saveSession(path);
        QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
        QCOMPARE(QFile::exists(EventsPanel::harPathFor(path)), http);

        const std::unique_ptr<SessionWindow> window(SessionWindow::open(path));
        QVERIFY(window);
        QTRY_VERIFY(window->isLoaded());
        QCOMPARE(window->problem(), QString());
        QVERIFY(window->events()->isReadOnly());
        QVERIFY(!window->events()->clearButton()->isVisible());
        QVERIFY(!window->events()->levelSelector()->isVisible());
        QCOMPARE(window->events()->networkToggle()->isVisible(), http);
        QTRY_COMPARE(eventRows(*window->events()), liveRows);

        // The search works on the saved records as on live ones.
        window->events()->setSearch("method:tools/call");
        int calls = 0;
        for (const EventRecord &r : window->events()->records())
            calls += r.method == "tools/call";
        QCOMPARE(window->events()->shownCount(), calls);
        QVERIFY(calls >= 3);
        window->events()->setSearch("error dir:out");
        QVERIFY(window->events()->shownCount() >= 1);
        QVERIFY(window->events()->shownCount() < calls);

        if (http) {
            window->events()->showNetwork(true);
            QVERIFY(rows.size() >= 4);
            QCOMPARE(networkRows(*window->events()->networkPanel()), rows);

            // Tools that nobody here wrote accept the HAR and read every exchange back.
            const NodeRun check = runNode({test::fixturePath("har-check.js"), EventsPanel::harPathFor(path)});
            QVERIFY2(check.exitCode == 0, check.output.constData());
            const auto summary = parseJson(check.output.trimmed().toStdString());
            QVERIFY2(summary, check.output.constData());
            qsizetype exchanges = 0;
            for (const NetworkRecord &r : window->networkLog()->records())
                exchanges += r.kind != NetworkKind::Reconnect;
            QCOMPARE(qsizetype((*summary)["entries"].get<int>()), exchanges);

            // The search row gives way to the network rows, and "Save session…" is there all the same.
            QVERIFY(!live.sessionButton()->isVisible());
            QToolButton *networkSession = live.networkPanel()->sessionButton();
            QVERIFY(networkSession->isVisible());
            QCOMPARE(networkSession->menu(), live.sessionMenu());
            const QString again = m_dir.filePath(transport + "-from-network.jsonl");
            setSessionFileChooser([&again](QWidget *, bool saving) { return saving ? again : QString(); });
            emit networkSession->menu()->aboutToShow();
            QAction *save = networkSession->menu()->findChild<QAction *>("saveSession");
            QVERIFY(save && save->isEnabled());
            save->trigger();
            setSessionFileChooser({});
            QVERIFY(QFile::exists(again));
            QVERIFY(QFile::exists(EventsPanel::harPathFor(again)));
            if (const QString shots = qEnvironmentVariable("CORVANTA_SHOTS"); !shots.isEmpty()) {
                QTreeView *list = live.networkPanel()->list();
                list->setCurrentIndex(list->model()->index(list->model()->rowCount() - 1, 0));
                for (const char *mode : {"light", "dark"}) {
                    ui::Theme::instance().setSetting(QString::fromLatin1(mode));
                    ui::Theme::instance().apply();
                    test::settle(100);
                    QVERIFY(live.grab().save(shots + QStringLiteral("/events-network-%1.png").arg(QString::fromLatin1(mode))));
                    // At the dock's usual width the actions stand below the filters.
                    live.resize(DockDrag::kDefaultWidth, 600);
                    test::settle(50);
                    QVERIFY(live.grab().save(shots + QStringLiteral("/events-network-docked-%1.png").arg(QString::fromLatin1(mode))));
                    live.resize(880, 600);
                    test::settle(50);
                }
                ui::Theme::instance().setSetting(QStringLiteral("light"));
                ui::Theme::instance().apply();
            }

            // 880×600 in both themes, for looking at (CORVANTA_SHOTS names the folder).
            if (const QString shots = qEnvironmentVariable("CORVANTA_SHOTS"); !shots.isEmpty()) {
                window->resize(880, 600);
                window->show();
                QTreeView *list = window->events()->networkPanel()->list();
                list->setCurrentIndex(list->model()->index(list->model()->rowCount() - 1, 0));
                for (const char *mode : {"light", "dark"}) {
                    ui::Theme::instance().setSetting(QString::fromLatin1(mode));
                    ui::Theme::instance().apply();
                    test::settle(100);
                    QCOMPARE(window->size(), QSize(880, 600));
                    QVERIFY(window->grab().save(shots + QStringLiteral("/session-network-%1.png").arg(QString::fromLatin1(mode))));
                }
                ui::Theme::instance().setSetting(QStringLiteral("light"));
                ui::Theme::instance().apply();
            }
        }
    }

    // A call that asked for input reads as the call with its rounds under it, live and saved, and
    // the rows of other calls stay as they were.
    void roundsAreDrawnUnderTheirCall()
    {
        ConnectorSettings settings;
        settings.serverRequests.elicitation = ElicitationPolicy::AcceptDefaults;
        test::StoreFixture f(std::move(settings));
        const QString id = f.addFixtureServer("Modern", "modern-server.mjs", "stdio serve");
        f.store->updateConfig(id, {{"protocol", "2026-07-28"}});
        QVERIFY(f.connect(id));
        call(f, {{"name", "echo"}, {"arguments", {{"message", "before"}}}});
        call(f, {{"name", "confirm"}, {"arguments", Json::object()}});
        call(f, {{"name", "echo"}, {"arguments", {{"message", "after"}}}});

        EventsPanel live(f.store.get(), f.requester.get());
        live.resize(880, 600);
        live.show();
        QTRY_VERIFY(live.isReady());
        live.flush();
        QTRY_COMPARE(live.rows().size(), std::min(live.recordCount(), EventsPanel::kPage));
        // The call is logged when its answer comes, after its rounds: it is drawn above them, and
        // the plain calls before and after keep their places around the group.
        const QList<EventRow *> rows = live.rows();
        QStringList drawn;
        int head = -1;
        for (int i = 0; i < rows.size(); ++i) {
            const EventRow::GroupPart part = rows[i]->groupPart();
            if (part == EventRow::GroupPart::Head) {
                QCOMPARE(head, -1);
                head = i;
            }
            if (part == EventRow::GroupPart::None)
                drawn << rows[i]->methodText();
            else
                drawn << QString(part == EventRow::GroupPart::Head ? "[" : "  ") + rows[i]->directionIcon() + ' ' + rows[i]->methodText();
            if (part == EventRow::GroupPart::Member) {
                QVERIFY(rows[i]->accessibleName().startsWith("in call: "));
                QCOMPARE(
                    rows[i]->layout()->contentsMargins().left(), rows[head]->layout()->contentsMargins().left() + EventRow::kGroupIndent);
            }
        }
        QVERIFY(head > 0);
        QCOMPARE(drawn.mid(head - 1, 6),
            (QStringList{"tools/call", "[arrow-up-right tools/call", "  arrow-down-left round 1 · tools/call",
                "  arrow-down-left round 1 · elicitation/create", "  arrow-up-right round 1 · elicitation/create", "tools/call"}));
        const QStringList all = eventRows(live);

        const QString path = m_dir.filePath("rounds.jsonl");
        QVERIFY(!live.saveSession(path));
        std::unique_ptr<SessionWindow> window(SessionWindow::open(path));
        QTRY_VERIFY(window->isLoaded());
        QTRY_COMPARE(eventRows(*window->events()), all);

        if (const QString shots = qEnvironmentVariable("CORVANTA_SHOTS"); !shots.isEmpty()) {
            // The call's request and answer folded by their toggles, as a user reading the rounds would.
            for (ui::JsonViewer *viewer : live.rows()[head]->viewers())
                QTest::mouseClick(viewer->toggleButton(), Qt::LeftButton);
            for (const char *mode : {"light", "dark"}) {
                ui::Theme::instance().setSetting(QString::fromLatin1(mode));
                ui::Theme::instance().apply();
                test::settle(100);
                // The end of the call's own row and its rounds below it.
                live.body()->verticalScrollBar()->setValue(live.rows()[head]->y() - 100);
                test::settle(50);
                QVERIFY(live.grab().save(shots + QStringLiteral("/events-rounds-%1.png").arg(QString::fromLatin1(mode))));
            }
            ui::Theme::instance().setSetting(QStringLiteral("light"));
            ui::Theme::instance().apply();
        }
    }

    // A call the server turned into a task has its polls under it.
    void taskPollsAreDrawnUnderTheirCall()
    {
        test::StoreFixture f;
        const QString id = f.addFixtureServer("Tasks", "tasks-server.mjs");
        f.store->updateConfig(id, {{"protocol", "2026-07-28"}});
        QVERIFY(f.connect(id));
        call(f, {{"name", "slow"}, {"arguments", {{"ms", 400}, {"poll", 100}}}});
        const auto connection = f.connector->find(*f.requester->connectionId());
        QVERIFY(connection && connection->tasks);
        QVERIFY(
            test::waitFor([&] { return connection->tasks->entries().size() == 1 && connection->tasks->entries().front().isFinished(); }));

        EventsPanel live(f.store.get(), f.requester.get());
        live.resize(880, 600);
        live.show();
        QTRY_VERIFY(live.isReady());
        live.flush();
        QTRY_COMPARE(live.rows().size(), std::min(live.recordCount(), EventsPanel::kPage));
        const QList<EventRow *> rows = live.rows();
        const auto head = std::find_if(rows.begin(), rows.end(), [](EventRow *r) { return r->groupPart() == EventRow::GroupPart::Head; });
        QVERIFY(head != rows.end());
        const QString task = (*head)->methodText().section(" · ", 0, 0);
        QCOMPARE((*head)->methodText(), task + " · tools/call");
        QStringList members;
        for (auto it = head + 1; it != rows.end() && (*it)->groupPart() == EventRow::GroupPart::Member; ++it)
            members << (*it)->methodText();
        QVERIFY2(!members.isEmpty() && members.filter(QRegularExpression("^" + QRegularExpression::escape(task) + " · tasks/")) == members,
            qPrintable(members.join(", ")));
        QVERIFY(members.contains(task + " · tasks/get"));
    }

    // Opened from the app by its keys, each bad file says what is wrong in the window, and the
    // window stays usable.
    void aBadFileSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("records");
        QTest::newRow("not json") << QByteArray("PK\x03\x04 zip bytes") << qint64(0) << SessionReader::notSessionText() << 0;
        QTest::newRow("cut short") << QByteArray::fromStdString(dumpJson(sessionHeader("x", "stdio")))
                + "\n{\"type\":\"event\",\"id\":1,\"ts\":5,\"direction\":\"incoming\",\"method\":\"ping\"}\n{\"type\":\"ev"
                                   << qint64(0) << SessionReader::truncatedText(1) << 1;
        // 500 MB without writing them: a sparse file.
        QTest::newRow("500 MB") << QByteArray::fromStdString(dumpJson(sessionHeader("x", "stdio"))) << (qint64(500) << 20)
                                << SessionReader::tooLargeText(qint64(500) << 20) << 0;
    }
    void aBadFileSaysWhy()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, size);
        QFETCH(QString, message);
        QFETCH(int, records);
        const QString path = m_dir.filePath(QString("bad-%1.jsonl").arg(QTest::currentDataTag()).replace(' ', '-'));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        if (size > 0)
            QVERIFY(file.resize(size));
        file.close();

        test::WindowFixture app;
        QVERIFY(app.start());
        setSessionFileChooser([&path](QWidget *, bool saving) { return saving ? QString() : path; });
        const auto sessionWindows = [] {
            QList<SessionWindow *> out;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *s = qobject_cast<SessionWindow *>(w); s && s->isVisible())
                    out << s;
            return out;
        };
        QCOMPARE(app.window->openSessionAction()->shortcut(), QKeySequence("Ctrl+O"));
        const auto closeAll = qScopeGuard([&sessionWindows] { qDeleteAll(sessionWindows()); });
        QTest::keyClick(app.window.get(), Qt::Key_O, Qt::ControlModifier);
        setSessionFileChooser({});
        QTRY_COMPARE(sessionWindows().size(), 1);
        SessionWindow *window = sessionWindows().first();
        QTRY_VERIFY(window->isLoaded());
        QCOMPARE(window->status()->text(), message);
        QTRY_COMPARE(window->events()->recordCount(), records);
        // Still answering: the search takes what is typed.
        QTest::keyClicks(window->events()->searchField(), "method:ping");
        QTRY_COMPARE(window->events()->search(), QString("method:ping"));
        QCOMPARE(window->events()->shownCount(), records);
        window->close();
        QTRY_VERIFY(sessionWindows().isEmpty());

        // The events panel's own "Open session…", and the one of a session window, open it as well.
        if (QString(QTest::currentDataTag()) != "not json")
            return;
        setSessionFileChooser([&path](QWidget *, bool saving) { return saving ? QString() : path; });
        const auto openFrom = [](EventsPanel *panel) {
            auto *action = panel->sessionMenu()->findChild<QAction *>("openSession");
            QVERIFY(action);
            action->trigger();
        };
        auto *live = app.window->findChild<EventsPanel *>();
        QVERIFY(live);
        openFrom(live);
        QTRY_COMPARE(sessionWindows().size(), 1);
        openFrom(sessionWindows().first()->events());
        QTRY_COMPARE(sessionWindows().size(), 2);
        setSessionFileChooser({});
    }
};

QTEST_MAIN(TestSessionWindow)
#include "tst_sessionwindow.moc"
