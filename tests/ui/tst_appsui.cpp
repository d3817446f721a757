#include "connections/AppBridge.h"
#include "connections/ConnectionRegistry.h"
#include "connections/ConnectionStore.h"
#include "ui/common/Theme.h"
#include "ui/features/AppPanel.h"
#include "ui/features/AppSurface.h"
#include "ui/features/ToolsView.h"
#include "ui/workspace/TopBar.h"

#include "TestSupport.h"
#include "WindowFixture.h"
#include "WindowHelpers.h"

#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <memory>

#include <unistd.h>

using namespace corvanta;

// MCP Apps as a user meets them, in a real web view under a real X server: the ext-apps example
// servers' apps render with their tool's result, call the server from inside, follow the theme;
// a hostile app of ours is held to its bridge.
class TestAppsUi : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::WindowFixture> m_fixture;

    QString active() const { return m_fixture->active(); }
    QString liveId() const { return m_fixture->store->runtime(active()).connectionId.value_or(QString()); }

    bool connectTo(const QString &script, const QString &args)
    {
        m_fixture->store->updateConfig(
            active(), {{"stdio", {{"command", "node"}, {"args", toStd("\"" + script + "\"" + args)}, {"env", Json::object()}}}});
        QTest::mouseClick(m_fixture->view()->topBar()->connectButton(), Qt::LeftButton);
        return QTest::qWaitFor(
            [this] { return m_fixture->store->runtime(active()).status == ConnectionStatus::Connected; }, test::kServerTimeout);
    }
    // Runs the tool, chooses its app and waits until the app has initialized; null when it does not.
    ui::AppPanel *openApp(const QString &tool)
    {
        ToolsView *tools = test::loadedTools(*m_fixture->window);
        if (!tools)
            return nullptr;
        tools->selectTool(tool);
        if (!QTest::qWaitFor([tools] { return tools->runButton() && tools->runButton()->isEnabled(); }, test::kServerTimeout))
            return nullptr;
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        QPushButton *appButton = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    appButton = tools->resultSection() ? tools->resultSection()->findChild<QPushButton *>("appViewButton") : nullptr;
                    return appButton != nullptr;
                },
                test::kServerTimeout))
            return nullptr;
        appButton->click();
        ui::AppPanel *panel = tools->appPanel();
        if (!panel || !QTest::qWaitFor([panel] { return panel->bridge() && panel->bridge()->isInitialized(); }, 3 * test::kServerTimeout)) {
            qWarning("app not initialized: %s", panel ? qPrintable(panel->statusLabel()->text()) : "no panel");
            return nullptr;
        }
        return panel;
    }
    // The value of an expression in the app's page.
    static QVariant evaluate(ui::AppPanel *panel, const QString &script)
    {
        auto value = std::make_shared<std::optional<QVariant>>();
        panel->surface()->runScript(script, [value](const QVariant &v) { *value = v; });
        (void)QTest::qWaitFor([value] { return value->has_value(); }, 10000);
        return value->value_or(QVariant());
    }
    static bool pageShows(ui::AppPanel *panel, const QString &script, const QString &expected, int timeoutMs = test::kServerTimeout)
    {
        return QTest::qWaitFor([&] { return evaluate(panel, script).toString() == expected; }, timeoutMs);
    }
    static QString logText(const AppLog &log)
    {
        QString out;
        for (const AppLog::Entry &e : log.entries())
            if (e.kind != AppLog::Kind::FromApp && e.kind != AppLog::Kind::ToApp)
                out += AppLog::kindText(e.kind) + ' ' + e.method + ' ' + e.text.left(300) + '\n';
        out += QStringLiteral("--- all\n");
        for (const AppLog::Entry &e : log.entries())
            out += AppLog::kindText(e.kind) + ' ' + e.method + ' ' + e.text.left(300) + '\n';
        return out;
    }

private slots:
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("setTabOrder")));
        m_fixture = std::make_unique<test::WindowFixture>();
        QVERIFY(m_fixture->start());
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        m_fixture->window->resize(1280, 1000);
    }
    void cleanup() { m_fixture.reset(); }

    // As root, the engine's sandbox cannot start and the engine would end the process: the app
    // panel says so instead, unless the user turned the sandbox off.
    void rootWithoutSandboxIsTold()
    {
        if (::geteuid() != 0)
            QSKIP("only as root");
        const QByteArray kept = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        const auto restore = qScopeGuard([kept] { qputenv("QTWEBENGINE_DISABLE_SANDBOX", kept); });
        QVERIFY(connectTo(test::fixturePath("hostile-app-server.js"), QString()));
        ToolsView *tools = test::loadedTools(*m_fixture->window);
        QVERIFY(tools);
        tools->selectTool(QStringLiteral("hostile"));
        QVERIFY(QTest::qWaitFor([tools] { return tools->runButton() && tools->runButton()->isEnabled(); }, test::kServerTimeout));
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        QVERIFY(
            QTest::qWaitFor([tools] { return tools->resultSection() && tools->resultSection()->findChild<QPushButton *>("appViewButton"); },
                test::kServerTimeout));
        tools->resultSection()->findChild<QPushButton *>("appViewButton")->click();
        ui::AppPanel *panel = tools->appPanel();
        QVERIFY(panel);
        QVERIFY(QTest::qWaitFor([panel] { return panel->statusLabel()->text().startsWith("Apps cannot run while Corvanta runs as root"); },
            test::kServerTimeout));
        QVERIFY(!panel->surface());
    }

    // The vanilla JS example: the app shows the tool's result, its "Get Server Time" button calls
    // the server through Corvanta (logged as the app's), the new time reaches the app, and the
    // theme switch reaches it too.
    void basicAppCallsTheServerAndFollowsTheTheme()
    {
        QVERIFY(connectTo(test::nodeModulePath("@modelcontextprotocol/server-basic-vanillajs/dist/index.js"), " --stdio"));
        ui::AppPanel *panel = openApp(QStringLiteral("get-time"));
        QVERIFY(panel);
        AppLog &log = panel->bridge()->log();
        QVERIFY(log.count(AppLog::Kind::FromApp, "ui/initialize") == 1);
        QVERIFY(log.count(AppLog::Kind::ToApp, "ui/notifications/tool-result") == 1);
        const QString timeScript = QStringLiteral("document.getElementById('server-time').textContent");
        QVERIFY2(QTest::qWaitFor([&] { return evaluate(panel, timeScript).toString().contains('T'); }, test::kServerTimeout),
            qPrintable(logText(log)));
        const QString first = evaluate(panel, timeScript).toString();

        const int before = test::countLogged(*m_fixture->connector, liveId(), "outgoing", "tools/call");
        evaluate(panel, QStringLiteral("document.getElementById('get-time-btn').click(), true"));
        QVERIFY2(QTest::qWaitFor([&] { return evaluate(panel, timeScript).toString() != first; }, test::kServerTimeout),
            qPrintable(logText(log)));
        QCOMPARE(log.count(AppLog::Kind::FromApp, "tools/call"), 1);
        QCOMPARE(test::countLogged(*m_fixture->connector, liveId(), "outgoing", "tools/call"), before + 1);
        const auto records = m_fixture->connector->snapshotEvents(liveId());
        const bool fromApp = std::any_of(records.begin(), records.end(),
            [](const EventRecord &r) { return r.method == "tools/call" && r.origin == QStringLiteral("app") && r.response; });
        QVERIFY(fromApp);

        const QString themeScript = QStringLiteral("document.documentElement.getAttribute('data-theme')");
        QVERIFY(pageShows(panel, themeScript, "light"));
        ui::Theme::instance().setSetting(QStringLiteral("dark"));
        QVERIFY2(pageShows(panel, themeScript, "dark"), qPrintable(logText(log)));
        QVERIFY(log.count(AppLog::Kind::ToApp, "ui/notifications/host-context-changed") >= 1);
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        QVERIFY(pageShows(panel, themeScript, "light"));
    }

    // Before its view goes, on a disconnect here, the app is asked to wind down and its answer
    // is waited for; then the view is gone.
    void appWindsDownBeforeItsViewGoes()
    {
        QVERIFY(connectTo(test::nodeModulePath("@modelcontextprotocol/server-basic-vanillajs/dist/index.js"), " --stdio"));
        QPointer<ui::AppPanel> panel = openApp(QStringLiteral("get-time"));
        QVERIFY(panel);
        AppBridge *bridge = panel->bridge();
        QSignalSpy tornDown(bridge, &AppBridge::tornDown);
        bool asked = false;
        bool answered = false;
        connect(&bridge->log(), &QAbstractItemModel::rowsInserted, this, [&, bridge](const QModelIndex &, int first, int last) {
            for (int i = first; i <= last; ++i) {
                const AppLog::Entry &e = bridge->log().entries()[std::size_t(i)];
                asked |= e.kind == AppLog::Kind::ToApp && e.method == QLatin1String("ui/resource-teardown");
                answered |= asked && e.kind == AppLog::Kind::FromApp && e.method == QLatin1String("response");
            }
        });
        QTest::mouseClick(m_fixture->view()->topBar()->connectButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !tornDown.isEmpty(); }, test::kServerTimeout));
        QVERIFY(asked);
        QVERIFY(answered);
        QCOMPARE(tornDown.at(0).at(0).toBool(), true);
        QVERIFY(QTest::qWaitFor([&] { return panel.isNull(); }, test::kServerTimeout));
    }

    // A second example, with a large bundled page: the budget allocator draws its sliders from
    // the tool's structured result.
    void budgetAllocatorRendersItsResult()
    {
        QVERIFY(connectTo(test::nodeModulePath("@modelcontextprotocol/server-budget-allocator/dist/index.js"), " --stdio"));
        ui::AppPanel *panel = openApp(QStringLiteral("get-budget-data"));
        QVERIFY(panel);
        QVERIFY2(pageShows(panel, QStringLiteral("String(document.querySelectorAll('#sliders-container input').length > 0)"), "true"),
            qPrintable(logText(panel->bridge()->log())));
        // It sized itself through the bridge.
        QVERIFY(panel->bridge()->log().count(AppLog::Kind::FromApp, "ui/notifications/size-changed") >= 1);
    }

    // Our hostile app: each thing it tries is refused or answered with an error, and the App log
    // shows it; the page stays where it was.
    void hostileAppIsHeldToItsBridge()
    {
        QVERIFY(connectTo(test::fixturePath("hostile-app-server.js"), QString()));
        ui::AppPanel *panel = openApp(QStringLiteral("hostile"));
        QVERIFY(panel);
        AppLog &log = panel->bridge()->log();
        QVERIFY2(pageShows(panel, QStringLiteral("document.body.dataset.done || ''"), "yes", 120000), qPrintable(logText(log)));
        const auto data = [&](const char *key) { return evaluate(panel, QStringLiteral("document.body.dataset.%1").arg(key)).toString(); };
        QCOMPARE(data("init"), QStringLiteral("ok"));
        QCOMPARE(data("fetch"), QStringLiteral("refused"));
        QCOMPARE(data("open"), QStringLiteral("refused"));
        QCOMPARE(data("missing"), QStringLiteral("error"));
        QCOMPARE(data("big"), QStringLiteral("error"));
        QCOMPARE(data("floodAnswered").toInt() + data("floodRefused").toInt(), 10000);
        QVERIFY(data("floodRefused").toInt() > 0);

        const QString text = logText(log);
        QVERIFY2(text.contains("127.0.0.1:9/steal"), qPrintable(text)); // the refused fetch
        QVERIFY2(log.count(AppLog::Kind::Page, "window") == 1, qPrintable(text));
        QVERIFY2(log.count(AppLog::Kind::Refused, "The message is larger than 4 MiB.") == 1, qPrintable(text));
        QVERIFY2(log.count(AppLog::Kind::Refused, "Too many messages from the app.") > 0, qPrintable(text));
        QVERIFY(text.contains("no-such-tool"));
        // The missing tool reached the server, which answered with its error.
        const auto records = m_fixture->connector->snapshotEvents(liveId());
        QVERIFY(std::any_of(records.begin(), records.end(), [](const EventRecord &r) {
            return r.method == "tools/call" && r.origin == QStringLiteral("app") && r.error && r.request
                && r.request->value("name", std::string()) == "no-such-tool";
        }));
        // The navigations to file:/// and to another site were refused and the app's page is still there.
        QVERIFY2(QTest::qWaitFor([&] { return log.count(AppLog::Kind::Page, "navigation") == 1; }, test::kServerTimeout),
            qPrintable(logText(log).section("--- all", 0, 0)));
        QVERIFY(log.count(AppLog::Kind::Page, "file:///etc/passwd") == 1);
        QVERIFY(log.count(AppLog::Kind::Page, "127.0.0.1:9/away") == 1);
        QCOMPARE(evaluate(panel, QStringLiteral("location.href")).toString(), QStringLiteral("corvanta-app://app/index.html"));
        // The window still answers.
        QVERIFY(panel->logToggle()->isEnabled());
        panel->logToggle()->click();
        QVERIFY(QTest::qWaitFor([panel] { return panel->logView()->isVisible(); }));
    }
};

QTEST_MAIN(TestAppsUi)
#include "tst_appsui.moc"
