#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "connections/PendingRequests.h"
#include "connections/RequestGateway.h"
#include "mcp/ProtocolEra.h"
#include "ui/features/ListDetailColumns.h"
#include "ui/features/ToolGroup.h"
#include "ui/features/ToolsView.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/ConnectionsDialog.h"
#include "ui/workspace/DeprecatedBadge.h"
#include "ui/workspace/EventsPanel.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/PendingRequestCard.h"
#include "ui/workspace/RootsEditor.h"
#include "ui/workspace/TopBar.h"

#include "TestSupport.h"
#include "WindowFixture.h"
#include "WindowHelpers.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>

using namespace corvanta;
using corvanta::test::countLogged;
using corvanta::test::waitTask;

// The protocol revision as the window shows it, against a 2025 server (server-everything) and a
// 2026-07-28 one (the SDK v2 fixture), both over stdio.
class TestProtocolEra : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::WindowFixture> m_fixture;

    MainView *view() const { return m_fixture->view(); }
    TopBar *bar() const { return view()->topBar(); }
    QString active() const { return m_fixture->active(); }
    ConnectionEditor *editor() const { return m_fixture->window->connectionsDialog()->editor(); }
    QString liveId() const { return m_fixture->store->runtime(active()).connectionId.value_or(QString()); }

    void useServer(const QString &server, const QString &protocol, const QString &options = {})
    {
        const QString args = server == "everything" ? "\"" + test::everythingServerScript() + "\" stdio"
                                                    : "\"" + test::fixturePath("modern-server.mjs") + "\" stdio serve " + options;
        m_fixture->store->updateConfig(
            active(), {{"stdio", {{"command", "node"}, {"args", toStd(args)}, {"env", Json::object()}}}, {"protocol", toStd(protocol)}});
    }
    bool connectNow()
    {
        QTest::mouseClick(bar()->connectButton(), Qt::LeftButton);
        return QTest::qWaitFor(
            [this] { return m_fixture->store->runtime(active()).status == ConnectionStatus::Connected; }, test::kServerTimeout);
    }
    void pickProtocol(const QString &text)
    {
        QComboBox *box = editor()->protocolBox();
        const int index = box->findText(text);
        QVERIFY(index >= 0);
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

private slots:
    void init()
    {
        m_fixture = std::make_unique<test::WindowFixture>();
        QVERIFY(m_fixture->start());
    }
    void cleanup() { m_fixture.reset(); }

    // The choice is stored at once under `protocol`, survives a restart, and an absent key shows
    // the default choice.
    void editorChoiceRoundTrips()
    {
        const QString id = active();
        m_fixture->window->connectionsDialog()->open();
        QComboBox *box = editor()->protocolBox();
        QCOMPARE(box->count(), 3);
        QCOMPARE(box->itemText(0), QString("Auto"));
        QCOMPARE(box->itemText(1), QString("2025-11-25"));
        QCOMPARE(box->itemText(2), QString("2026-07-28"));
        QVERIFY(!m_fixture->store->config(id)->json.contains("protocol"));
        QCOMPARE(box->currentData().toString(), QString::fromLatin1(mcp::eraChoiceName(kDefaultProtocolEra)));

        for (const QString choice : {"2026-07-28", "Auto", "2025-11-25", "2026-07-28"}) {
            pickProtocol(choice);
            const mcp::EraChoice expected = *mcp::parseEraChoice(choice == "Auto" ? "auto" : toStd(choice));
            QCOMPARE(m_fixture->store->config(id)->protocolEra(), expected);
        }
        QVERIFY(editor()->rootsEditor()->modernNote()->isVisibleTo(editor())); // chosen 2026: roots are not announced
        QCOMPARE(editor()->rootsEditor()->deprecatedBadge()->toolTip(), deprecationText(Deprecated::Roots));

        m_fixture->stop();
        QVERIFY(m_fixture->start());
        m_fixture->window->connectionsDialog()->open();
        QCOMPARE(m_fixture->store->config(id)->json["protocol"], Json("2026-07-28"));
        QCOMPARE(editor()->protocolBox()->currentText(), QString("2026-07-28"));
        pickProtocol("2025-11-25");
        QVERIFY(!editor()->rootsEditor()->modernNote()->isVisibleTo(editor()));

        // SSE carries its mark wherever it is chosen; the other transports do not.
        QVERIFY(!editor()->sseDeprecatedBadge()->isVisibleTo(editor()));
        const int sse = editor()->transportBox()->findData("sse");
        editor()->transportBox()->setCurrentIndex(sse);
        emit editor()->transportBox()->activated(sse);
        QVERIFY(editor()->sseDeprecatedBadge()->isVisibleTo(editor()));
        QCOMPARE(editor()->sseDeprecatedBadge()->toolTip(), deprecationText(Deprecated::SseTransport));
        QCOMPARE(editor()->protocolBox()->currentText(), QString("2025-11-25")); // the transport leaves it alone
    }

    void negotiatedRevisionShown_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("revision");
        QTest::newRow("2025 server, 2025-11-25") << "everything"
                                                 << "2025-11-25"
                                                 << "2025-11-25";
        QTest::newRow("2025 server, auto") << "everything"
                                           << "auto"
                                           << "2025-11-25";
        QTest::newRow("2026 server, auto") << "modern"
                                           << "auto"
                                           << "2026-07-28";
    }
    // The top bar and the info block name the revision; ping and the marks of what 2026-07-28
    // deprecates follow it.
    void negotiatedRevisionShown()
    {
        QFETCH(QString, server);
        QFETCH(QString, protocol);
        QFETCH(QString, revision);
        const bool modern = revision == "2026-07-28";
        useServer(server, protocol, "--logging");
        QVERIFY(connectNow());
        QVERIFY(bar()->protocolBadge()->isVisible());
        QCOMPARE(bar()->protocolBadge()->text(), revision);
        QCOMPARE(bar()->versionBadge()->text(), QString("v2.0.0"));
        m_fixture->window->connectionsDialog()->open();
        QCOMPARE(editor()->infoBlock()->protocolVersion(), revision);
        QCOMPARE(editor()->infoBlock()->findChild<QLabel *>("InfoProtocolBadge")->text(), revision);
        QCOMPARE(editor()->rootsEditor()->modernNote()->isVisibleTo(editor()), modern);
        QCOMPARE(editor()->rootsEditor()->modernNote()->text(), RootsEditor::modernNoteText());
        m_fixture->window->connectionsDialog()->close();

        PingControl *ping = bar()->pingControl();
        QVERIFY(ping);
        QPushButton *button = ping->findChild<QPushButton *>("PingButton");
        QCOMPARE(button->isEnabled(), !modern);
        QCOMPARE(button->toolTip(),
            modern ? QString("Ping is not part of the 2026-07-28 revision") : TopBar::withKeys("Ping", TopBar::pingKeys()));
        if (modern) {
            // Neither the button nor its shortcut sends a request the revision does not have.
            QTest::keySequence(m_fixture->window.get(), TopBar::pingKeys());
            QCOMPARE(countLogged(*m_fixture->connector, liveId(), "outgoing", "ping"), 0);
        }

        // Both servers offer logging; only the 2026 connection marks it deprecated.
        view()->setEventsVisible(true);
        auto *events = m_fixture->window->findChild<EventsPanel *>();
        QVERIFY(events);
        QTRY_VERIFY(events->levelSelector()->isVisibleTo(events));
        QCOMPARE(events->levelDeprecatedBadge()->isVisibleTo(events), modern);
        QCOMPARE(events->levelDeprecatedBadge()->toolTip(), deprecationText(Deprecated::Logging));
    }

    // A stateless server names itself on each result: the top bar follows what it last said.
    void serverInfoFollowsResults()
    {
        useServer("modern", "2026-07-28", "--counting-version");
        QVERIFY(connectNow());
        QCOMPARE(bar()->versionBadge()->text(), QString("v2.0.0"));
        const Json call = {{"name", "echo"}, {"arguments", {{"message", "hi"}}}};
        waitTask(gatewayRequest(m_fixture->connector->registry(), liveId(), mcp::MethodId::CallTool, call));
        QTRY_COMPARE(bar()->versionBadge()->text(), QString("v2.0.1"));
        QCOMPARE(m_fixture->store->runtime(active()).serverInfo["version"], Json("2.0.1"));
        QCOMPARE((*m_fixture->store->config(active())->info())["serverInfo"]["version"], Json("2.0.1"));
    }

    // A list the server calls fresh for a minute is answered from the cache until Refresh forces
    // a request; the header says which it shows.
    void cachedListWithinItsTtl()
    {
        useServer("modern", "2026-07-28", "--tools-ttl 60000");
        QVERIFY(connectNow());
        auto *tools = test::loadedTools(*m_fixture->window);
        QVERIFY(tools);
        const auto listed = [this] { return countLogged(*m_fixture->connector, liveId(), "outgoing", "tools/list"); };
        QCOMPARE(listed(), 1);
        auto *marker = tools->findChild<QLabel *>("cacheMarker");
        QVERIFY(marker);
        QCOMPARE(marker->text(), QString("fresh 60s · public"));

        tools->reload(); // as when the view is shown again
        QTRY_VERIFY(!tools->model().isLoading());
        QCOMPARE(listed(), 1);
        QVERIFY2(marker->text().startsWith("cached ") && marker->text().endsWith("s ago · public"), qPrintable(marker->text()));
        QCOMPARE(tools->model().tools().size(), std::size_t(3));

        QTest::mouseClick(tools->findChild<QToolButton *>("refreshButton"), Qt::LeftButton);
        QTRY_COMPARE(listed(), 2);
        QTRY_VERIFY(!tools->model().isLoading());
        QCOMPARE(marker->text(), QString("fresh 60s · public"));
    }

    // Without caching hints (a 2025 server) every load asks the server and nothing is marked.
    void listWithoutHintsIsNotCached()
    {
        useServer("everything", "2025-11-25");
        QVERIFY(connectNow());
        auto *tools = test::loadedTools(*m_fixture->window);
        QVERIFY(tools);
        tools->reload();
        QTRY_COMPARE(countLogged(*m_fixture->connector, liveId(), "outgoing", "tools/list"), 2);
        QTRY_VERIFY(!tools->model().isLoading());
        QVERIFY(!tools->findChild<QLabel *>("cacheMarker")->isVisibleTo(tools));
    }

    // A revision the server refuses is explained in words, in the test message and the window.
    void refusedRevisionExplained()
    {
        const QString words = "the server does not support the protocol revision 2025-11-25 that this request used. It "
                              "supports 2026-07-28: choose one of those (or Auto) for the connection.";
        m_fixture->store->updateConfig(active(),
            {{"stdio",
                 {{"command", "node"}, {"args", toStd("\"" + test::fixturePath("modern-server.mjs") + "\" stdio reject")},
                     {"env", Json::object()}}},
                {"protocol", "2025-11-25"}});
        m_fixture->window->connectionsDialog()->open();
        QSignalSpy finished(editor(), &ConnectionEditor::testFinished);
        QTest::mouseClick(editor()->testButton(), Qt::LeftButton);
        QVERIFY(finished.wait(test::kServerTimeout));
        QCOMPARE(editor()->testState(), ConnectionEditor::TestState::Error);
        QVERIFY2(editor()->testMessage().contains("MCP error -32022") && editor()->testMessage().contains(words),
            qPrintable(editor()->testMessage()));
        m_fixture->window->connectionsDialog()->close();

        QTest::mouseClick(bar()->connectButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->store->runtime(active()).status, ConnectionStatus::Error, test::kServerTimeout);
        QVERIFY(view()->errorBanner()->isVisible());
        QVERIFY2(view()->errorBanner()->text().contains(words), qPrintable(view()->errorBanner()->text()));
    }

    // A tool whose header declarations are invalid is listed struck through with the reason in
    // its tooltip, its page says why it cannot be run, and nothing runs it; the others run.
    void invalidHeaderToolStruckThrough_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("stdio") << "stdio";
        QTest::newRow("streamable http") << "http";
    }
    void invalidHeaderToolStruckThrough()
    {
        QFETCH(QString, transport);
        test::ServerProcess server;
        if (transport == "stdio") {
            useServer("modern", "2026-07-28", "--bad-headers");
        } else {
            const quint16 port = test::freePort();
            QVERIFY2(server.start("node",
                         {test::fixturePath("modern-server.mjs"), "http", QString::number(port), "stateless", "--bad-headers"}, port),
                qPrintable(server.output()));
            m_fixture->store->updateConfig(active(),
                {{"transport", "streamable-http"},
                    {"http", {{"url", QString("http://127.0.0.1:%1/mcp").arg(port).toStdString()}, {"headers", Json::object()}}},
                    {"protocol", "2026-07-28"}});
        }
        QVERIFY(connectNow());
        auto *tools = test::loadedTools(*m_fixture->window);
        QVERIFY(tools);
        ui::ToolItemList *list = tools->writeGroup()->list();
        int route = -1;
        int echo = -1;
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row).name == "route")
                route = row;
            if (list->item(row).name == "echo")
                echo = row;
        }
        QVERIFY(route >= 0 && echo >= 0);
        const QString reason = "x-mcp-header \"Bad Region\" of parameter \"region\" is not a header name (letters, digits and "
                               "!#$%&'*+-.^_`|~ only)";
        QCOMPARE(list->item(route).problem, reason);
        QVERIFY(list->item(echo).problem.isEmpty());

        const QRect routeRect = list->itemRect(route);
        QHelpEvent help(QEvent::ToolTip, routeRect.center(), list->mapToGlobal(routeRect.center()));
        QApplication::sendEvent(list, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), "Cannot be run: its " + reason);
        QVERIFY(list->rowAccessible(route)->text(QAccessible::Description).contains(reason));

        // Struck through: the row draws otherwise than the same row of a tool that can run.
        const QImage struck = list->grab(routeRect).toImage();
        std::vector<ui::ToolListItem> items;
        for (int row = 0; row < list->count(); ++row)
            items.push_back({list->item(row).label, list->item(row).name, QString()});
        QTest::mouseClick(list, Qt::LeftButton, {}, routeRect.center());
        QTRY_COMPARE(tools->model().selectedName(), std::optional<QString>("route"));
        auto *box = tools->findChild<QFrame *>("toolProblemBox");
        QVERIFY(box && box->isVisibleTo(tools));
        QVERIFY2(box->findChild<QLabel *>("toolProblemText")->text().startsWith("This tool cannot be run: its " + reason + ". "),
            qPrintable(box->findChild<QLabel *>("toolProblemText")->text()));
        auto *run = tools->findChild<QPushButton *>("runToolButton");
        tools->model().setValues({{"region", "eu-west"}});
        QVERIFY(tools->model().missingRequired().isEmpty());
        QVERIFY(!tools->model().canRun());
        QVERIFY(!tools->model().runSelected());
        QVERIFY(!run->isEnabled());
        QCOMPARE(run->toolTip(), "Cannot be run: its " + reason);

        tools->selectTool("echo");
        QTRY_VERIFY(!tools->findChild<QFrame *>("toolProblemBox"));
        tools->model().setValues({{"message", "hi"}});
        QVERIFY(tools->model().canRun());
        QCOMPARE(countLogged(*m_fixture->connector, liveId(), "outgoing", "tools/call"), 0);

        list->setItems(std::move(items));
        QVERIFY(list->grab(routeRect).toImage() != struck);
    }

    // A sampling card carries the 2026 mark only for a connection speaking 2026-07-28; the
    // includeContext values are marked whatever the revision.
    void samplingCardMarks()
    {
        PendingRequests requests;
        PendingRequest request;
        request.id = 1;
        request.method = "sampling/createMessage";
        request.params = {{"messages", Json::array()}, {"maxTokens", 10}};
        PendingRequestCard plain(requests, request);
        QVERIFY(plain.deprecatedBadge());
        QVERIFY(!plain.deprecatedBadge()->isVisibleTo(&plain));
        plain.setModern(true);
        QVERIFY(plain.deprecatedBadge()->isVisibleTo(&plain));
        QCOMPARE(plain.deprecatedBadge()->toolTip(), deprecationText(Deprecated::Sampling));
        QVERIFY(!plain.findChild<QLabel *>("IncludeContextDeprecated"));

        request.params["includeContext"] = "thisServer";
        PendingRequestCard context(requests, request);
        QVERIFY(context.findChild<QLabel *>("IncludeContextDeprecated"));
        request.params["includeContext"] = "none";
        PendingRequestCard none(requests, request);
        QVERIFY(!none.findChild<QLabel *>("IncludeContextDeprecated"));

        request.method = "elicitation/create";
        PendingRequestCard elicitation(requests, request);
        QVERIFY(!elicitation.deprecatedBadge());
    }
};

QTEST_MAIN(TestProtocolEra)
#include "tst_protocolera.moc"
