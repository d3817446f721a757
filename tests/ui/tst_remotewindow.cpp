// The main window connected over HTTP: a user edits the active configuration to a remote
// server, connects, and the views and the events panel work as over stdio.
#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/features/ToolsView.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/ConnectionsDialog.h"
#include "ui/workspace/EventsPanel.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/TopBar.h"

#include "TestSupport.h"
#include "WindowFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

using namespace corvanta;
using corvanta::test::waitTask;

class TestRemoteWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::WindowFixture> m_fixture;
    test::ServerProcess m_server;

    MainView *view() const { return m_fixture->view(); }
    TopBar *bar() const { return view()->topBar(); }
    QString active() const { return m_fixture->active(); }
    void useRemote(const QString &transport, const QString &url)
    {
        m_fixture->store->updateConfig(active(),
            {{"transport", toStd(transport)},
                {"http", {{"url", toStd(url)}, {"headers", Json::object()}, {"authMode", "bearer"}, {"bearerToken", " t "}}}});
    }

private slots:
    void initTestCase()
    {
        m_fixture = std::make_unique<test::WindowFixture>();
        QVERIFY(m_fixture->start());
    }
    void cleanupTestCase() { m_fixture.reset(); }

    void viewsOverStreamableHttp()
    {
        const QString url = test::startEverythingServer(m_server, "streamableHttp");
        QVERIFY2(!url.isEmpty(), qPrintable(m_server.output()));
        useRemote("streamable-http", url);
        QTest::mouseClick(bar()->connectButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->store->runtime(active()).status, ConnectionStatus::Connected, 30000);
        QCOMPARE(bar()->serverName()->text(), QString("Everything Reference Server"));

        // The Tools view lists over HTTP while the GUI keeps painting.
        auto *tools = m_fixture->window->findChild<ToolsView *>();
        QVERIFY(tools);
        QTRY_VERIFY_WITH_TIMEOUT(!tools->model().isLoading() && !tools->model().tools().empty(), 30000);
        QVERIFY(!tools->model().listError());

        PingControl *ping = bar()->pingControl();
        QVERIFY(ping);
        QTest::mouseClick(ping->findChild<QPushButton *>("PingButton"), Qt::LeftButton);
        QTRY_VERIFY(ping->latency().has_value());
        QVERIFY(!ping->failed());

        // The events panel shows the traffic of this connection.
        auto *events = m_fixture->window->findChild<EventsPanel *>();
        QVERIFY(events);
        QTRY_VERIFY(
            std::any_of(events->records().begin(), events->records().end(), [](const EventRecord &r) { return r.method == "tools/list"; }));

        QTest::mouseClick(bar()->connectButton(), Qt::LeftButton);
        QTRY_COMPARE(m_fixture->store->runtime(active()).status, ConnectionStatus::Disconnected);
        m_server.stop();
    }

    void unreachableServerShowsTheBanner()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1/sse").arg(test::freePort());
        useRemote("sse", url);
        QTest::mouseClick(bar()->connectButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->store->runtime(active()).status, ConnectionStatus::Error, 10000);
        QVERIFY(view()->errorBanner()->isVisible());
        QCOMPARE(view()->errorBanner()->text(),
            QString("SSE error: error sending request for url (%1): connection refused: nothing listens at "
                    "127.0.0.1:%2")
                .arg(url)
                .arg(QUrl(url).port()));
        QCOMPARE(view()->errorBanner()->hint(), QString());
        QVERIFY(bar()->connectButton()->isEnabled());
    }

    // An SSE server's URL spoken to as Streamable HTTP: the banner and the editor's test box say
    // what failed in one line and what to switch in the next.
    void errorBoxesOfferTheNextStep()
    {
        test::ServerProcess sse;
        const QString url = test::startEverythingServer(sse, "sse");
        QVERIFY2(!url.isEmpty(), qPrintable(sse.output()));
        useRemote("streamable-http", url);
        QTest::mouseClick(bar()->connectButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->store->runtime(active()).status, ConnectionStatus::Error, 10000);
        const QString error = "Streamable HTTP error: Error POSTing to endpoint: HTTP 404 Not Found: Cannot POST /sse";
        const QString hint = "This looks like an SSE endpoint: switch the transport";
        QCOMPARE(view()->errorBanner()->text(), error);
        QCOMPARE(view()->errorBanner()->hint(), hint);
        QVERIFY(view()->errorBanner()->findChild<QLabel *>("NoticeHint")->isVisible());

        QTest::mouseClick(m_fixture->window->findChild<QToolButton *>("ConnectionsButton"), Qt::LeftButton);
        ConnectionEditor *editor = m_fixture->window->connectionsDialog()->editor();
        QSignalSpy finished(editor, &ConnectionEditor::testFinished);
        QTest::mouseClick(editor->testButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(editor->testMessage(), error);
        auto *testHint = editor->findChild<QLabel *>("TestMessageHint");
        QCOMPARE(testHint->text(), hint);
        QVERIFY(testHint->isVisible());
        m_fixture->window->connectionsDialog()->close();

        // Switched as told, it connects and the hint is gone.
        useRemote("sse", url);
        QTest::mouseClick(bar()->connectButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->store->runtime(active()).status, ConnectionStatus::Connected, 20000);
        QVERIFY(!view()->errorBanner()->isVisible());
        QCOMPARE(view()->errorBanner()->hint(), QString());
        QTest::mouseClick(bar()->connectButton(), Qt::LeftButton);
        QTRY_COMPARE(m_fixture->store->runtime(active()).status, ConnectionStatus::Disconnected);
    }
};

QTEST_MAIN(TestRemoteWindow)
#include "tst_remotewindow.moc"
