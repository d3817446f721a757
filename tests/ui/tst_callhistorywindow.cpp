// The call history in the real window, against the reference server over stdio: it outlives a
// restart and turns into a command line that runs, and opening it while a call runs leaves the
// call to end on its own.
#include "StoreFixture.h"
#include "WindowHelpers.h"

#include "connections/CallHistory.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/features/ArgumentCompleter.h"
#include "ui/features/CallHistoryView.h"
#include "ui/features/CallProgress.h"
#include "ui/render/CodeTextView.h"
#include "ui/render/ContentBlockView.h"
#include "ui/features/FeatureArea.h"
#include "ui/render/JsonViewer.h"
#include "ui/features/ListFilter.h"
#include "ui/render/MediaViews.h"
#include "ui/features/PromptsView.h"
#include "ui/features/ResourcesView.h"
#include "ui/features/SchemaForm.h"
#include "ui/features/ToolGroup.h"
#include "ui/features/ToolsView.h"
#include "ui/features/ListDetailColumns.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/TopBar.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QClipboard>
#include <QToolButton>
#include <QtTest>

using namespace corvanta;
using test::countLogged;
using test::firstText;
using test::firstTextField;
using test::kServerTimeout;
using test::loadedTools;
using test::longRunningToolReady;

class TestCallHistoryWindow : public QObject
{
    Q_OBJECT

    test::EverythingSession m_session;
    std::unique_ptr<test::StoreFixture> &m_fixture = m_session.fixture;
    QString &m_everything = m_session.everything;

    std::unique_ptr<MainWindow> openEverything() { return m_session.open(); }

private slots:
    void initTestCase() { QVERIFY(m_session.start()); }
    void cleanupTestCase() { m_fixture.reset(); }

    // Calls made, the window and store closed, opened again over the same data folder: the calls
    // are listed and one of them runs again; its command line runs too.
    void historyOutlivesARestart()
    {
        test::TempHome home;
        QString configId;
        QString command;
        const auto runEcho = [](ToolsView *tools, const QString &text) {
            tools->selectTool(QStringLiteral("echo"));
            QLineEdit *field = firstTextField(tools->form());
            field->clear();
            QTest::keyClicks(field, text);
            tools->runTool();
            return test::waitFor([&] { return !tools->isRunning() && tools->model().result(); }, kServerTimeout);
        };
        {
            host::KeyValueStore storage;
            ConnectionStore store(&storage, nullptr);
            test::waitTask(store.load());
            Connector connector;
            connector.attach(store);
            configId = store.addConfig(QStringLiteral("Everything"));
            store.updateConfig(configId,
                {{"stdio",
                    {{"command", "node"}, {"args", "\"" + toStd(test::everythingServerScript()) + "\" stdio"}, {"env", Json::object()}}}});
            store.setActiveConfig(configId);
            test::waitTask(store.connect(configId));
            auto window = test::openSmallestWindow(&store);
            ToolsView *tools = loadedTools(*window);
            QVERIFY(tools);
            QVERIFY(runEcho(tools, QStringLiteral("first call")));
            QVERIFY(runEcho(tools, QStringLiteral("it's second")));
            QTest::mouseClick(tools->historyButton(), Qt::LeftButton);
            QTRY_VERIFY(tools->historyView());
            const QList<QWidget *> rows = tools->historyView()->rows();
            QCOMPARE(rows.size(), 2);
            QCOMPARE(
                rows[0]->findChild<QLabel *>(QStringLiteral("historyArguments"))->text(), QStringLiteral("{\"message\":\"it's second\"}"));
            QCOMPARE(rows[0]->findChild<QLabel *>(QStringLiteral("historyOutcome"))->text(), QStringLiteral("ok"));
            QVERIFY(rows[0]->findChild<QLabel *>(QStringLiteral("historyWhen"))->text().endsWith(QStringLiteral(" ms")));
            QTest::mouseClick(rows[0]->findChild<QPushButton *>(QStringLiteral("historyCopyCli")), Qt::LeftButton);
            command = QApplication::clipboard()->text();
            // The connection by its name, the program by its name: it is not beside the test.
            QVERIFY2(command.startsWith("corvanta-cli --config Everything tools/call echo "), qPrintable(command));

            // Beside the store's file, private as the store is.
            const QFileInfo file(QFileInfo(storage.filePath()).dir().filePath(QString::fromLatin1(CallHistory::kFileName)));
            QVERIFY(file.exists());
            QCOMPARE(
                file.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
            window.reset();
            test::waitTask(connector.closeConnection(*store.runtime(configId).connectionId));
        }

        // The copied command line runs as it stands.
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", test::binaryDir() + "/bin:" + env.value("PATH"));
        shell.setProcessEnvironment(env);
        shell.start("sh", {"-c", command});
        QVERIFY(shell.waitForFinished(60000));
        QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
        QVERIFY2(shell.readAllStandardOutput().contains("Echo: it's second"), qPrintable(command));

        host::KeyValueStore storage;
        ConnectionStore store(&storage, nullptr);
        test::waitTask(store.load());
        Connector connector;
        connector.attach(store);
        store.setActiveConfig(configId);
        test::waitTask(store.connect(configId));
        auto window = test::openSmallestWindow(&store);
        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);
        tools->showHistory();
        QTRY_VERIFY(tools->historyView());
        QTRY_COMPARE(tools->historyView()->rows().size(), 2); // the file is read off the GUI thread
        QList<QWidget *> rows = tools->historyView()->rows();
        QTest::mouseClick(rows[1]->findChild<QPushButton *>(QStringLiteral("historyRerun")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!tools->isShowingHistory() && !tools->isRunning() && tools->model().result(), kServerTimeout);
        QCOMPARE(firstText(tools->model().result()), QStringLiteral("Echo: first call"));
        QCOMPARE(firstTextField(tools->form())->text(), QStringLiteral("first call"));
        CallHistory *history = CallHistory::of(&store);
        QCOMPARE(history->calls(configId).size(), 3);
        QCOMPARE(history->calls(configId).front().arguments, Json({{"message", "first call"}}));

        // Turned off: what was written goes, and nothing more is written; the run's calls stay listed.
        tools->showHistory();
        QTRY_VERIFY(tools->historyView());
        tools->historyView()->keepBox()->setChecked(false);
        QVERIFY(!host::KeyValueStore({}, QString::fromLatin1(CallHistory::kFileName)).contains(configId));
        QVERIFY(runEcho(tools, QStringLiteral("unkept")));
        QVERIFY(!host::KeyValueStore({}, QString::fromLatin1(CallHistory::kFileName)).contains(configId));
        QCOMPARE(history->calls(configId).size(), 4);
        tools->showHistory();
        QTRY_VERIFY(tools->historyView());
        QVERIFY(!tools->historyView()->keepBox()->isChecked());
        tools->historyView()->keepBox()->setChecked(true);
        QVERIFY(host::KeyValueStore({}, QString::fromLatin1(CallHistory::kFileName)).contains(configId));

        // Removed with its configuration.
        window.reset();
        test::waitTask(connector.closeConnection(*store.runtime(configId).connectionId));
        store.removeConfig(configId);
        QVERIFY(history->calls(configId).isEmpty());
        QVERIFY(!host::KeyValueStore({}, QString::fromLatin1(CallHistory::kFileName)).contains(configId));
    }

    // Opening the history while a call runs replaces the tool page: its progress goes with it,
    // and the call's later progress and end must not reach the page that is gone.
    void historyWhileACallRuns()
    {
        auto window = openEverything();
        const QString liveId = m_fixture->liveId(m_everything);
        ToolsView *tools = longRunningToolReady(*window);
        QVERIFY(tools);
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        QVERIFY(tools->isRunning());
        tools->showHistory();
        QVERIFY(tools->isShowingHistory());
        QVERIFY(!tools->callProgress());
        const int progressBefore =
            countLogged(*m_fixture->connector, liveId, QStringLiteral("incoming"), QStringLiteral("notifications/progress"));
        QTRY_VERIFY_WITH_TIMEOUT(
            countLogged(*m_fixture->connector, liveId, QStringLiteral("incoming"), QStringLiteral("notifications/progress"))
                > progressBefore,
            8000);
        QTRY_VERIFY_WITH_TIMEOUT(!tools->isRunning(), 15000);
    }
};

QTEST_MAIN(TestCallHistoryWindow)
#include "tst_callhistorywindow.moc"
