#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/features/FeatureArea.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/TopBar.h"

#include "TestSupport.h"
#include "WindowFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QtTest>

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

// Keeps the tab order, so one comparison covers both which tabs exist and how they are arranged. A
// bar without tabs gives an empty list.
QStringList tabLabels(QTabBar *tabs)
{
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i)
        out.append(tabs->tabText(i));
    return out;
}

} // namespace

// The main window as a user meets it: a real store, real servers, rendered offscreen.
class TestMainWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::WindowFixture> m_fixture;

    MainView *view() const { return m_fixture->view(); }
    TopBar *bar() const { return view()->topBar(); }
    QString active() const { return m_fixture->active(); }

    void useStdio(const QString &command, const QString &args)
    {
        m_fixture->store->updateConfig(
            active(), {{"stdio", {{"command", toStd(command)}, {"args", toStd(args)}, {"env", Json::object()}}}});
    }
    void useEverything() { useStdio("node", "\"" + test::everythingServerScript() + "\" stdio"); }
    void clickConnect()
    {
        QVERIFY(bar()->connectButton()->isEnabled());
        QTest::mouseClick(bar()->connectButton(), Qt::LeftButton);
    }

private slots:
    void init()
    {
        m_fixture = std::make_unique<test::WindowFixture>();
        QVERIFY(m_fixture->start());
    }
    void cleanup() { m_fixture.reset(); }

    void firstStart()
    {
        QCOMPARE(m_fixture->window->windowTitle(), QString("Corvanta"));
        QCOMPARE(m_fixture->window->size(), QSize(1280, 832));
        QCOMPARE(m_fixture->window->minimumSize(), QSize(880, 600));
        QCOMPARE(m_fixture->store->configs().size(), 1);
        QCOMPARE(bar()->selector()->closedText(), QString("New connection"));
        QVERIFY(bar()->connectButton()->isEnabled());
        QVERIFY(!view()->placeholder()->isVisible());
        QVERIFY(!bar()->pingControl());
        QVERIFY(!view()->errorBanner()->isVisible());
        QVERIFY(m_fixture->window->findChild<QWidget *>("NotConnectedState")->isVisible());
    }

    void connectPingDisconnect()
    {
        useEverything();
        clickConnect();
        QTRY_VERIFY(!bar()->connectButton()->isEnabled()); // busy while connecting
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->store->runtime(active()).status, ConnectionStatus::Connected, 30000);
        QCOMPARE(bar()->serverName()->text(), QString("Everything Reference Server")); // the title wins
        QVERIFY(bar()->versionBadge()->isVisible());
        QCOMPARE(bar()->versionBadge()->text(), QString("v2.0.0"));
        QCOMPARE(tabLabels(view()->featureArea()->tabBar()), (QStringList{"Tools", "Resources", "Prompts", "Tasks", "Collections"}));
        QCOMPARE(bar()->connectButton()->text(), QString("Disconnect"));

        PingControl *ping = bar()->pingControl();
        QVERIFY(ping && ping->isVisible());
        QVERIFY(!ping->latency());
        QTest::mouseClick(ping->findChild<QPushButton *>("PingButton"), Qt::LeftButton);
        QTRY_VERIFY(ping->latency().has_value());
        QVERIFY(!ping->failed());
        const QLabel *latency = ping->findChildren<QLabel *>().first();
        QCOMPARE(latency->text(), QString::number(*ping->latency()) + " ms");

        QTest::mouseClick(bar()->connectButton(), Qt::LeftButton);
        QTRY_COMPARE(m_fixture->store->runtime(active()).status, ConnectionStatus::Disconnected);
        QVERIFY(!bar()->pingControl());
        QVERIFY(!bar()->serverName()->isVisible());
        QVERIFY(m_fixture->connector->registry().ids().isEmpty());
        QVERIFY(m_fixture->window->findChild<QWidget *>("NotConnectedState")->isVisible());
    }

    void missingProgramShowsTheBanner()
    {
        useStdio("corvanta-no-such-program", "--stdio");
        clickConnect();
        QTRY_COMPARE(m_fixture->store->runtime(active()).status, ConnectionStatus::Error);
        QVERIFY(view()->errorBanner()->isVisible());
        QCOMPARE(view()->errorBanner()->text(), QString("program not found: corvanta-no-such-program"));
        QVERIFY(bar()->connectButton()->isEnabled()); // the user can retry
    }

    void serverThatExitsShowsTheError()
    {
        useStdio("node", "\"" + test::fixturePath("mcp-crash-after-init.js") + "\"");
        clickConnect();
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->store->runtime(active()).status, ConnectionStatus::Error, 20000);
        QCOMPARE(view()->errorBanner()->text(), QString(kServerClosedMessage));
        const auto records = m_fixture->connector->snapshotEvents(*m_fixture->store->runtime(active()).connectionId);
        QVERIFY(std::any_of(records.begin(), records.end(), [](const EventRecord &r) { return r.method == "stderr"; }));
    }

    void twoConnectionsFollowTheSelection()
    {
        useEverything();
        const QString first = active();
        clickConnect();
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->store->runtime(first).status, ConnectionStatus::Connected, 30000);
        const QString second = m_fixture->store->addConfig("Second");
        useEverything();
        QCOMPARE(bar()->selector()->closedText(), QString("Second"));
        QVERIFY(!bar()->pingControl()); // the second one is not connected
        clickConnect();
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->store->runtime(second).status, ConnectionStatus::Connected, 30000);
        // The selector's list marks every live connection, not only the active one.
        QVERIFY(bar()->selector()->isMarkedLive(0) && bar()->selector()->isMarkedLive(1));
        QTest::mouseClick(bar()->connectButton(), Qt::LeftButton); // disconnects the second only
        QTRY_COMPARE(m_fixture->store->runtime(second).status, ConnectionStatus::Disconnected);
        QCOMPARE(m_fixture->store->runtime(first).status, ConnectionStatus::Connected);
        QVERIFY(bar()->selector()->isMarkedLive(0));
        QVERIFY(!bar()->selector()->isMarkedLive(1));
        bar()->selector()->setCurrentIndex(0);
        emit bar()->selector()->activated(0);
        QCOMPARE(active(), first);
        QVERIFY(bar()->pingControl());
        QCOMPARE(bar()->connectButton()->text(), QString("Disconnect"));
    }

    // The data folder replaced by a file while the app runs: picking another connection keeps
    // the app alive, the choice applies, and a lasting notice says why nothing is saved.
    void unwritableDataFolderShowsALastingNotice()
    {
        const QString first = active();
        m_fixture->store->addConfig("Second");
        const QString folder = QFileInfo(m_fixture->storage->filePath()).path();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QVERIFY(!view()->saveNotice()->isVisible());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^storage: cannot write"));
        bar()->selector()->setCurrentIndex(0);
        emit bar()->selector()->activated(0);
        QCOMPARE(active(), first);
        QTRY_VERIFY(view()->saveNotice()->isVisible());
        QVERIFY2(view()->saveNotice()->text().startsWith("Changes cannot be saved: cannot write " + m_fixture->storage->filePath() + ": "),
            qPrintable(view()->saveNotice()->text()));
        QVERIFY(bar()->connectButton()->isEnabled());

        // Once the folder is back, the next change is saved and the notice goes.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        bar()->selector()->setCurrentIndex(1);
        emit bar()->selector()->activated(1);
        QTRY_VERIFY(!view()->saveNotice()->isVisible());
        QVERIFY(QFile::exists(m_fixture->storage->filePath()));
    }

    // A storage file that cannot be loaded is kept aside, and the window says where, not only
    // the diagnostic output.
    void unloadableStorageIsNamedInTheWindow_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("file not JSON") << QByteArray("{\"corvanta-connections\": ") << "storage.unloadable-*";
        QTest::newRow("state not an object") << QByteArray("{\"corvanta-connections\": \"{\\\"state\\\": [], \\\"version\\\": 0}\"}")
                                             << "corvanta-connections.unloadable-*";
    }
    void unloadableStorageIsNamedInTheWindow()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, pattern);
        QVERIFY(!view()->saveNotice()->isVisible());
        const QString path = m_fixture->storage->filePath();
        m_fixture->stop();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("kept as"));
        // A restart in the same home.
        QVERIFY(m_fixture->start());
        const QStringList aside = QFileInfo(path).dir().entryList({pattern});
        QCOMPARE(aside.size(), 1);
        QVERIFY(view()->saveNotice()->isVisible());
        const QString text = view()->saveNotice()->text();
        QVERIFY2(text.endsWith("kept as " + QFileInfo(path).dir().filePath(aside.first())), qPrintable(text));
    }

    void selectorTexts()
    {
        m_fixture->store->updateConfig(active(), {{"name", ""}});
        QCOMPARE(bar()->selector()->closedText(), QString("Select a connection"));
        QCOMPARE(bar()->selector()->toolTip(), QString("Untitled"));
        QCOMPARE(bar()->selector()->itemText(0), QString("Untitled"));
        QCOMPARE(bar()->selector()->itemData(0, Qt::UserRole + 1).toString(), QString("STDIO"));
        m_fixture->store->setActiveConfig("nothing-by-this-id");
        QCOMPARE(bar()->selector()->closedText(), QString("Select a connection"));
        QVERIFY(view()->placeholder()->isVisible());
        // Removing the last configuration brings a fresh default one, active.
        const QString only = m_fixture->store->configs().first().id();
        m_fixture->store->removeConfig(only);
        QCOMPARE(m_fixture->store->configs().size(), 1);
        QCOMPARE(m_fixture->store->activeConfig()->name(), QString("New connection"));
    }

    void themeToggleStoresTheOpposite()
    {
        auto &theme = ui::Theme::instance();
        theme.setSystemPreference(1);
        QVERIFY(!m_fixture->storage->get("theme"));
        theme.apply();
        QVERIFY(theme.isDark());
        QToolButton *toggle = view()->leftRail()->themeToggle();
        QCOMPARE(toggle->accessibleName(), QString("Toggle theme"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(m_fixture->storage->get("theme"), std::optional<QString>("light"));
        QVERIFY(!theme.isDark());
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(m_fixture->storage->get("theme"), std::optional<QString>("dark"));
        theme.setSetting("system");
        theme.setSystemPreference(-1);
    }

    void latencyRounding_data()
    {
        QTest::addColumn<double>("measured");
        QTest::addColumn<int>("shown");
        QTest::newRow("12.6") << 12.6 << 13;
        QTest::newRow("12.4") << 12.4 << 12;
        // Rounding goes to the nearest whole number, so anything under half a millisecond shows as
        // 0.
        QTest::newRow("0.2") << 0.2 << 0;
    }
    void latencyRounding()
    {
        QFETCH(double, measured);
        QFETCH(int, shown);
        QCOMPARE(PingControl::roundLatency(measured), shown);
    }

    void availableFeatures_data()
    {
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QStringList>("features");
        QTest::newRow("all") << R"({"prompts":{},"tools":{"listChanged":true},"resources":{}})"
                             << QStringList{"tools", "resources", "prompts", "collections"};
        QTest::newRow("prompts only") << R"({"prompts":{}})" << QStringList{"prompts", "collections"};
        QTest::newRow("none of the three") << R"({"logging":{}})" << QStringList{};
        QTest::newRow("null member counts") << R"({"tools":null})" << QStringList{"tools", "collections"};
        QTest::newRow("no capabilities") << "null" << QStringList{};
        QTest::newRow("2025 tasks") << R"({"tools":{},"tasks":{"list":{}}})" << QStringList{"tools", "tasks", "collections"};
        QTest::newRow("tasks extension") << R"({"tools":{},"extensions":{"io.modelcontextprotocol/tasks":{}}})"
                                         << QStringList{"tools", "tasks", "collections"};
        QTest::newRow("another extension") << R"({"extensions":{"example/other":{}}})" << QStringList{};
    }
    void availableFeatures()
    {
        QFETCH(QString, capabilities);
        QFETCH(QStringList, features);
        QCOMPARE(FeatureArea::availableFeatures(Json::parse(capabilities.toStdString())), features);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
