// The events panel in the main window, offscreen, against the fixture server over stdio:
//  1. flood: the server writes N log notifications (default 100,000) as fast as the pipe takes
//     them while the panel is open. A 10 ms timer measures the GUI thread's longest stall
//     (target: below 100 ms); resident memory is read before and after; the panel must end on
//     the newest record.
//  2. opening: a connection whose log holds 500 records; the time from opening the panel to the
//     painted frame that shows all of its 50 drawn rows (target: 200 ms), for the docked panel of
//     the main window and for a newly created panel. A stall meter runs here too.
// Usage: bench_eventspanel [notifications] [rounds]
#include "StallMeter.h"
#include "TestSupport.h"

#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/render/JsonViewer.h"
#include "ui/workspace/EventsPanel.h"
#include "ui/workspace/EventsPanelDock.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace corvanta;
using corvanta::test::StallMeter;
using corvanta::test::waitTask;

namespace {

// The one time base for all figures here, including the paint times. main starts it before
// anything calls nowMs.
QElapsedTimer g_clock;
double nowMs() { return g_clock.nsecsElapsed() / 1e6; }

// Resident set size in MiB.
double rssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The kernel gives this value in kB, so a line with 204800 yields 200. A file that cannot be
    // opened or has no such line yields -1.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Tests the condition before the first batch of events and again after each one, so a condition
// already met returns at once. A timeout aborts the process, so that no figure is printed for a
// state that was never reached.
void spinUntil(const std::function<bool()> &done, int timeoutMs = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            qFatal("timed out");
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
}

// Reports the time of the first paint of an event row once the panel has all 50 rows.
class RowPaintWatch : public QObject
{
public:
    // A function and not a pointer, because a new panel does not exist yet when its watch is
    // installed; it is asked again at each row paint, and null means not yet.
    std::function<EventsPanel *()> panel;
    explicit RowPaintWatch(std::function<EventsPanel *()> p) : panel(std::move(p)) { qApp->installEventFilter(this); }
    ~RowPaintWatch() override { qApp->removeEventFilter(this); }
    double paintedAt = -1;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // An application-wide filter sees the event before the row does, so this is the moment the
        // paint begins. Paints with fewer than a full page of rows are passed over, and the first
        // match is kept. Returning false lets the row paint as usual.
        if (paintedAt < 0 && event->type() == QEvent::Paint && qobject_cast<EventRow *>(watched) && panel()
            && panel()->rows().size() == std::size_t(EventsPanel::kPage))
            paintedAt = nowMs();
        return false;
    }
};

// Searches from the newest row backwards and skips other methods, such as the tools/call that ends
// a flood. The first message row found decides: without a viewer it gives an empty string, and
// older rows are not tried.
QString lastMessageOf(EventsPanel *panel)
{
    const QList<EventRow *> rows = panel->rows();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if ((*it)->methodText() == QLatin1String("notifications/message"))
            return (*it)->viewers().isEmpty() ? QString() : (*it)->viewers()[0]->displayText();
    return {};
}

// Works on its own copy, so the caller's order stays. With an even count it takes the upper of the
// two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    g_clock.start();
    test::TempHome home;
    const int notifications = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    ui::Theme::instance().setSetting(QStringLiteral("light"));

    host::KeyValueStore storage(home.path() + "/store");
    ConnectionStore store(&storage, nullptr);
    waitTask(store.load());
    Connector connector;
    connector.attach(store);
    const auto addFixture = [&](const QString &name) {
        const QString id = store.addConfig(name);
        const QString args = "\"" + test::fixturePath(QStringLiteral("panels-server.js")) + "\"";
        const Json caps = {{"tools", Json::object()}, {"logging", Json::object()}};
        store.updateConfig(id, {{"stdio", {{"command", "node"}, {"args", toStd(args)}, {"env", {{"PANELS_CAPS", caps.dump()}}}}}});
        return id;
    };
    const QString floodId = addFixture(QStringLiteral("flood"));

    MainWindow window(&store);
    window.storeReady();
    window.resize(MainWindow::kInitialSize);
    window.show();
    waitTask(store.connect(floodId));
    MainView *view = window.mainView();
    view->setEventsVisible(true);
    auto *dock = view->findChild<EventsPanelDock *>();
    EventsPanel *panel = dock->panel();
    spinUntil([&] { return panel->isReady() && !panel->rows().isEmpty(); });
    spinFor(500);

    // ---- 1. flood, twice: the second shows whether memory keeps growing ----
    malloc_trim(0);
    const double rssStart = rssMiB();
    std::printf("flood: RSS before the first flood %.1f MiB (the panel holds %d events)\n", rssStart, panel->recordCount());
    for (int pass = 1; pass <= 2; ++pass) {
        StallMeter meter;
        const double started = nowMs();
        meter.start();
        {
            auto task =
                view->requester()->request(mcp::MethodId::CallTool, Json{{"name", "flood"}, {"arguments", {{"count", notifications}}}});
            waitTask(std::move(task), 600000);
        }
        const double answered = nowMs();
        const QString newest = QStringLiteral("message %1 of %1").arg(notifications);
        spinUntil(
            [&] { return panel->rows().last()->methodText() == QLatin1String("tools/call") && lastMessageOf(panel).contains(newest); });
        const double drawnNewest = nowMs();
        meter.stop();
        const double rssEnd = rssMiB();
        spinFor(1000);
        malloc_trim(0);
        const double rssAfter = rssMiB();
        std::printf("flood %d: %d log notifications in %.0f ms (%.0f/s); newest drawn %.0f ms after the answer\n", pass, notifications,
            answered - started, notifications / ((answered - started) / 1000.0), drawnNewest - answered);
        std::printf("flood %d: max GUI-thread stall %.1f ms over %d ticks of a 10 ms timer (target < 100 ms)\n", pass, meter.maxStall(),
            meter.ticks());
        std::printf("flood %d: panel holds %d events, %d rows drawn, newest row %s\n", pass, panel->recordCount(),
            int(panel->rows().size()), qPrintable(panel->rows().last()->methodText()));
        std::printf("flood %d: RSS at the end %.1f MiB, 1 s later (after malloc_trim) %.1f MiB\n", pass, rssEnd, rssAfter);
    }

    // ---- 2. opening with 500 events ----
    std::vector<double> dockOpen, freshOpen;
    double openStall = 0;
    for (int round = 0; round < rounds; ++round) {
        view->setEventsVisible(false);
        spinFor(100);
        {
            auto task = view->requester()->request(mcp::MethodId::CallTool, Json{{"name", "flood"}, {"arguments", {{"count", 600}}}});
            waitTask(std::move(task));
        }
        spinFor(200);
        {
            RowPaintWatch watch([panel] { return panel; });
            const double t0 = nowMs();
            view->setEventsVisible(true);
            spinUntil([&] { return watch.paintedAt >= 0; });
            dockOpen.push_back(watch.paintedAt - t0);
        }
        if (panel->rows().size() != 50 || panel->hiddenCount() != 450)
            qFatal("expected 50 drawn and 450 hidden, got %d and %d", int(panel->rows().size()), panel->hiddenCount());
        {
            QWidget host;
            host.resize(440, 780);
            auto *layout = new QVBoxLayout(&host);
            EventsPanel *fresh = nullptr;
            RowPaintWatch watch([&fresh] { return fresh; });
            StallMeter meter;
            meter.start();
            const double t0 = nowMs();
            fresh = new EventsPanel(&store, view->requester(), {}, &host);
            layout->addWidget(fresh);
            host.show();
            spinUntil([&] { return watch.paintedAt >= 0; });
            freshOpen.push_back(watch.paintedAt - t0);
            meter.stop();
            openStall = std::max(openStall, meter.maxStall());
            if (fresh->rows().size() != 50 || fresh->recordCount() != 500)
                qFatal("fresh panel: expected 50 of 500, got %d of %d", int(fresh->rows().size()), fresh->recordCount());
        }
    }
    std::printf("open: 500 events, 50 drawn: docked panel shown %.1f ms (median of %d, max %.1f); new panel %.1f ms (max %.1f) "
                "(target < 200 ms); longest stall while a new panel fills %.1f ms\n",
        median(dockOpen), rounds, *std::max_element(dockOpen.begin(), dockOpen.end()), median(freshOpen),
        *std::max_element(freshOpen.begin(), freshOpen.end()), openStall);

    for (const QString &live : connector.registry().ids())
        waitTask(connector.closeConnection(live));
    return 0;
}
