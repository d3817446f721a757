// MCP Apps in the window, under a real X server (run it with xvfb-run):
//  1. idle: the window with a connected server and no app has not mapped the web engine; its PSS;
//  2. first app: from the click on "App" (the engine loads then) to the app's initialization
//     answered, and from a later result's arrival to the app shown again (target: 1.5 s);
//  3. PSS of Corvanta and of its web engine processes with one app open;
//  4. the hostile fixture's flood of 10,000 bridge messages and its 50 MB message, while a 2 ms
//     timer measures the longest GUI-thread stall (target: 100 ms).
// Usage: bench_apps [rounds] [screenshot folder]   (the folder gets the app at 880×600 in both themes)
#include "TestSupport.h"
#include "WindowFixture.h"
#include "WindowHelpers.h"

#include "connections/AppBridge.h"
#include "connections/ConnectionStore.h"
#include "ui/common/Theme.h"
#include "ui/features/AppPanel.h"
#include "ui/features/AppSurface.h"
#include "ui/features/ToolsView.h"
#include "ui/workspace/TopBar.h"

#include <QApplication>
#include <QEventLoop>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvanta;

namespace {

QElapsedTimer g_clock;
double nowMs() { return double(g_clock.nsecsElapsed()) / 1e6; }

// Proportional set size in KiB of one process.
long pssKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLong();
    return -1;
}

qint64 parentOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return rest.value(1).toLongLong();
}

QString nameOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

// The web engine's processes under this one.
std::vector<qint64> engineProcesses()
{
    std::vector<qint64> out;
    const qint64 self = QCoreApplication::applicationPid();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        for (qint64 p = parentOf(pid), depth = 0; p > 1 && depth < 4; p = parentOf(p), ++depth)
            if (p == self && nameOf(pid).startsWith(QLatin1String("QtWebEngine"))) {
                out.push_back(pid);
                break;
            }
    }
    return out;
}

bool engineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

// Runs the event loop as the application does (QTest's waits sleep between rounds, which holds
// back the web engine's work on this thread) until the condition holds; false on the timeout.
bool spin(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    bool ok = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if ((ok = done()) || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(1);
    if (!(ok = done()))
        loop.exec();
    return ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Session
{
    test::WindowFixture fixture;
    ToolsView *tools = nullptr;

    bool start(const QString &script, const QString &args, const QString &tool)
    {
        if (!fixture.start())
            return false;
        fixture.window->resize(880, 600);
        fixture.store->updateConfig(
            fixture.active(), {{"stdio", {{"command", "node"}, {"args", toStd("\"" + script + "\"" + args)}, {"env", Json::object()}}}});
        fixture.view()->topBar()->connectButton()->click();
        if (!spin([this] { return fixture.store->runtime(fixture.active()).status == ConnectionStatus::Connected; }, 30000))
            return false;
        tools = test::loadedTools(*fixture.window);
        if (!tools)
            return false;
        tools->selectTool(tool);
        return spin([this] { return tools->runButton() && tools->runButton()->isEnabled(); }, 30000);
    }
    // Runs the tool; the time its result arrived.
    double run()
    {
        double arrived = 0;
        auto c = QObject::connect(&tools->model(), &ToolsModel::callFinished, [&arrived](bool) { arrived = nowMs(); });
        tools->runButton()->click();
        spin([&] { return arrived > 0; }, 30000);
        QObject::disconnect(c);
        return arrived;
    }
    QPushButton *appButton() const
    {
        return tools->resultSection() ? tools->resultSection()->findChild<QPushButton *>(QStringLiteral("appViewButton")) : nullptr;
    }
    // Waits for the shown app to answer its initialization; the time it did.
    double shown()
    {
        double at = 0;
        spin(
            [&] {
                ui::AppPanel *panel = tools->appPanel();
                if (panel && panel->bridge() && panel->bridge()->isInitialized() && at == 0)
                    at = nowMs();
                return at > 0;
            },
            60000);
        return at;
    }
};

QVariant evaluate(ui::AppPanel *panel, const QString &script)
{
    auto value = std::make_shared<std::optional<QVariant>>();
    panel->surface()->runScript(script, [value](const QVariant &v) { *value = v; });
    spin([value] { return value->has_value(); }, 10000);
    return value->value_or(QVariant());
}

void screenshot(Session &s, const QString &folder, const QString &theme)
{
    ui::Theme::instance().setSetting(theme);
    ui::AppPanel *panel = s.tools->appPanel();
    // The app has applied the theme once its page says so; then the page is given a frame to paint.
    spin([&] { return evaluate(panel, QStringLiteral("document.documentElement.getAttribute('data-theme')")).toString() == theme; }, 10000);
    if (auto *scroll = s.tools->findChild<QScrollArea *>(QStringLiteral("toolDetailScroll")))
        scroll->ensureWidgetVisible(s.tools->resultSection(), 0, 0);
    QTest::qWait(500);
    const QString path = folder + QStringLiteral("/app-%1.png").arg(theme);
    s.fixture.window->screen()->grabWindow(s.fixture.window->winId()).save(path);
    std::printf("screenshot: %s\n", qPrintable(path));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    g_clock.start();
    const bool smoke = qEnvironmentVariableIsSet("CORVANTA_BENCH_SMOKE");
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString shots = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    ui::Theme::instance().setSetting(QStringLiteral("light"));

    {
        Session s;
        if (!s.start(test::nodeModulePath(QStringLiteral("@modelcontextprotocol/server-basic-vanillajs/dist/index.js")),
                QStringLiteral(" --stdio"), QStringLiteral("get-time"))) {
            std::fprintf(stderr, "bench_apps: the example server did not connect\n");
            return 1;
        }
        s.run();
        if (!s.appButton())
            return 1;
        std::printf("idle, connected, result shown: web engine mapped: %s, PSS %ld KiB\n", engineMapped() ? "yes" : "no",
            pssKiB(QCoreApplication::applicationPid()));

        const double clicked = nowMs();
        ui::appSurfaceFactory();
        const double loaded = nowMs();
        s.appButton()->click();
        double created = 0;
        spin([&] { return s.tools->appPanel() && s.tools->appPanel()->surface() && (created = nowMs()) > 0; }, 30000);
        const double first = s.shown() - clicked;
        std::printf("first app, from the click on App to the app initialized: %.0f ms (plugin loaded in %.0f ms, resource read and "
                    "view made in %.0f ms, the rest is the engine starting and the page)\n",
            first, loaded - clicked, created - loaded);

        // The app stays open: a new result reaches it as its next tool result, which it shows.
        std::vector<double> again;
        for (int i = 0; i < rounds; ++i) {
            const double arrived = s.run();
            const Json *structured = s.tools->model().result() ? member(*s.tools->model().result(), "structuredContent") : nullptr;
            const QString time = structured ? toQString(structured->value("time", std::string())) : QString();
            ui::AppPanel *panel = s.tools->appPanel();
            spin([&] { return evaluate(panel, QStringLiteral("document.getElementById('server-time').textContent")).toString() == time; },
                30000);
            again.push_back(nowMs() - arrived);
        }
        std::printf("a later result shown by the open app, from its arrival, median of %d: %.0f ms (target 1500)\n", rounds, median(again));

        QTest::qWait(smoke ? 100 : 1000);
        long engines = 0;
        const std::vector<qint64> children = engineProcesses();
        for (qint64 pid : children)
            engines += std::max(0L, pssKiB(pid));
        std::printf("one app open: PSS of Corvanta %ld KiB, of its %zu web engine processes %ld KiB\n",
            pssKiB(QCoreApplication::applicationPid()), children.size(), engines);
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            screenshot(s, shots, QStringLiteral("light"));
            screenshot(s, shots, QStringLiteral("dark"));
            ui::Theme::instance().setSetting(QStringLiteral("light"));
        }
    }

    {
        Session s;
        if (!s.start(test::fixturePath(QStringLiteral("hostile-app-server.js")), QString(), QStringLiteral("hostile")))
            return 1;
        s.run();
        double longest = 0;
        double last = nowMs();
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const double now = nowMs();
            longest = std::max(longest, now - last);
            last = now;
        });
        tick.start(2);
        const double clicked = nowMs();
        s.appButton()->click();
        std::printf("another app, the engine running: from the click on App to the app initialized: %.0f ms\n", s.shown() - clicked);
        // Counted from the app's start: the engine's own loading is the first measurement's.
        longest = 0;
        last = nowMs();
        const double started = nowMs();
        ui::AppPanel *panel = s.tools->appPanel();
        spin(
            [&] { return evaluate(panel, QStringLiteral("document.body.dataset.done || ''")).toString() == QLatin1String("yes"); }, 120000);
        std::printf("hostile app (fetch, window.open, 50 MB message, 10,000 messages): %.0f ms, longest GUI stall %.1f ms (target 100)\n",
            nowMs() - started, longest);
    }
    return 0;
}
