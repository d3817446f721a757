// The Tools view against the scripted fixture server over stdio, offscreen:
//  1. a server with 1,200 tools in pages of 300: time from the last page's arrival to the first
//     painted frame of the complete list (target: 200 ms);
//  2. a tool whose result is one text block of 10 MB JSON: time from the result's arrival to the
//     JSON viewer's first painted frame (target: 1 s), then paging through it while a 2 ms timer
//     measures the longest GUI-thread stall (target: 50 ms);
//  3. a server with 10,000 tools: each keystroke typed into the list filter and deleted again,
//     from the changed text to the repainted list (target: 16 ms).
// "Arrival" is the moment the request gateway records the answer in the connection's event log,
// just before the view receives it.   Usage: bench_toolsview [rounds] [megabytes]
#include "TestSupport.h"

#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/render/CodeTextView.h"
#include "ui/render/JsonViewer.h"
#include "ui/features/ListFilter.h"
#include "ui/features/ToolGroup.h"
#include "ui/features/ToolsView.h"

#include <QApplication>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

QElapsedTimer g_clock;
double nowMs() { return g_clock.nsecsElapsed() / 1e6; }

// Calls `onPaint` for every paint event of a widget.
class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget *widget, std::function<void()> onPaint) : m_widget(widget), m_onPaint(std::move(onPaint))
    {
        widget->installEventFilter(this);
    }
    ~PaintWatch() override
    {
        if (m_widget)
            m_widget->removeEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_onPaint();
        return false;
    }

private:
    QPointer<QWidget> m_widget;
    std::function<void()> m_onPaint;
};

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

// Pages the body down `steps` times, one step per 16 ms frame; returns the longest gap between 2 ms ticks.
double pageThrough(ui::CodeTextView *body, int steps)
{
    double worst = 0;
    double last = nowMs();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = nowMs();
        worst = std::max(worst, now - last);
        last = now;
    });
    probe.start(2);
    int done = 0;
    QTimer driver;
    driver.setTimerType(Qt::PreciseTimer);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        body->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        body->viewport()->repaint();
        if (++done == steps)
            driver.stop();
    });
    driver.start(16);
    while (driver.isActive())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    probe.stop();
    return worst;
}

struct Stats
{
    double median = 0, worst = 0;
};
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    g_clock.start();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    ui::Theme::instance().setSetting(QStringLiteral("light"));

    QTemporaryDir dir;
    host::KeyValueStore storage(dir.path() + "/store");
    ConnectionStore store(&storage, nullptr);
    waitTask(store.load());
    Connector connector;
    connector.attach(store);
    ActiveRequester requester(&store);

    const Json script = {{"pageSize", 300}, {"pages", 4}};
    const QString id = store.addConfig(QStringLiteral("bench"));
    const QString args = "\"" + test::fixturePath("tools-server.js") + "\" '" + toQString(script.dump()) + "'";
    store.updateConfig(id, {{"stdio", {{"command", "node"}, {"args", toStd(args)}, {"env", Json::object()}}}});
    waitTask(store.connect(id));
    const auto liveId = store.runtime(id).connectionId;
    if (!liveId)
        qFatal("could not connect: %s", qPrintable(store.runtime(id).error.value_or("")));

    // When the gateway last recorded an answer to each method.
    double lastListAnswer = 0, lastCallAnswer = 0;
    auto unsubscribe = connector.subscribeEvents(*liveId, [&](const EventRecord &r) {
        if (r.direction == EventDirection::Outgoing && r.method == QLatin1String("tools/list"))
            lastListAnswer = nowMs();
        if (r.direction == EventDirection::Outgoing && r.method == QLatin1String("tools/call"))
            lastCallAnswer = nowMs();
    });

    ToolsView view(&requester);
    view.resize(1280, 800);
    view.show();

    // 1. The list of 1,200 tools.
    std::vector<double> listTimes;
    for (int round = 0; round < rounds; ++round) {
        if (round > 0)
            view.refreshButton()->click();
        double shown = 0;
        PaintWatch watch(view.writeGroup()->list(), [&] {
            if (!shown && !view.model().isLoading() && view.writeGroup()->list()->count() == 1200)
                shown = nowMs();
        });
        spinUntil([&] { return shown > 0; });
        listTimes.push_back(shown - lastListAnswer);
    }
    const Stats list = stats(listTimes);
    std::printf("list of %zu tools (4 pages of 300): last page -> painted list: median %.1f ms, worst %.1f ms %s\n",
        view.model().tools().size(), list.median, list.worst, list.worst <= 200 ? "(ok)" : "(OVER 200)");

    // 2. A 10 MB JSON result, from a second server that lists only the "big" tool.
    const Json bigScript = {{"tools", {{{"name", "big"}, {"inputSchema", {{"type", "object"}}}}}}, {"bigMb", megabytes}};
    const QString bigId = store.addConfig(QStringLiteral("bench big"));
    const QString bigArgs = "\"" + test::fixturePath("tools-server.js") + "\" '" + toQString(bigScript.dump()) + "'";
    store.updateConfig(bigId, {{"stdio", {{"command", "node"}, {"args", toStd(bigArgs)}, {"env", Json::object()}}}});
    waitTask(store.connect(bigId)); // becomes the active connection: the view lists its tools
    const auto bigLiveId = store.runtime(bigId).connectionId;
    if (!bigLiveId)
        qFatal("could not connect: %s", qPrintable(store.runtime(bigId).error.value_or("")));
    auto unsubscribeBig = connector.subscribeEvents(*bigLiveId, [&](const EventRecord &r) {
        if (r.direction == EventDirection::Outgoing && r.method == QLatin1String("tools/call"))
            lastCallAnswer = nowMs();
    });
    spinUntil([&] { return !view.model().isLoading() && view.model().tools().size() == 1; });
    view.selectTool(QStringLiteral("big"));

    // The first paint of the result's JSON body, wherever it happens.
    ui::CodeTextView *body = nullptr;
    double painted = 0;
    struct AnyPaint : QObject
    {
        std::function<void(QObject *)> onPaint;
        bool eventFilter(QObject *object, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                onPaint(object);
            return false;
        }
    } anyPaint;
    anyPaint.onPaint = [&](QObject *object) {
        auto *code = object->parent() ? qobject_cast<ui::CodeTextView *>(object->parent()) : nullptr;
        if (!painted && code && view.resultSection() && view.resultSection()->isAncestorOf(code)) {
            painted = nowMs();
            body = code;
        }
    };
    app.installEventFilter(&anyPaint);

    std::vector<double> frameTimes, stalls;
    for (int round = 0; round < rounds; ++round) {
        painted = 0;
        body = nullptr;
        view.runButton()->click();
        spinUntil([&] { return painted > 0; });
        frameTimes.push_back(painted - lastCallAnswer);
        stalls.push_back(pageThrough(body, 200));
        if (round == 0)
            std::printf("result: %d lines of JSON in the viewer\n", body->lineCount());
    }
    app.removeEventFilter(&anyPaint);
    const Stats frame = stats(frameTimes);
    const Stats stall = stats(stalls);
    std::printf("%d MB JSON result -> first painted frame: median %.1f ms, worst %.1f ms %s\n", megabytes, frame.median, frame.worst,
        frame.worst <= 1000 ? "(ok)" : "(OVER 1000)");
    std::printf("paging through it (200 pages): longest stall median %.1f ms, worst %.1f ms %s\n", stall.median, stall.worst,
        stall.worst <= 50 ? "(ok)" : "(OVER 50)");

    // 3. Filtering 10,000 tools as the user types.
    const Json manyScript = {{"pageSize", 10000}, {"pages", 1}};
    const QString manyId = store.addConfig(QStringLiteral("bench many"));
    const QString manyArgs = "\"" + test::fixturePath("tools-server.js") + "\" '" + toQString(manyScript.dump()) + "'";
    store.updateConfig(manyId, {{"stdio", {{"command", "node"}, {"args", toStd(manyArgs)}, {"env", Json::object()}}}});
    waitTask(store.connect(manyId));
    spinUntil([&] { return !view.model().isLoading() && view.model().tools().size() == 10000; });
    QApplication::processEvents();
    QLineEdit *filter = view.filter()->edit();
    std::vector<double> keystrokes;
    for (int round = 0; round < rounds; ++round) {
        // "tool-9999" typed a character at a time, then deleted the same way: every step changes what shows.
        const QString typed = QStringLiteral("tool-9999");
        std::vector<QString> steps;
        for (int n = 1; n <= typed.size(); ++n)
            steps.push_back(typed.left(n));
        for (int n = typed.size() - 1; n >= 0; --n)
            steps.push_back(typed.left(n));
        for (const QString &text : steps) {
            const double start = nowMs();
            filter->setText(text);
            QApplication::processEvents(); // layout of the shorter or longer list
            view.repaint();
            keystrokes.push_back(nowMs() - start);
        }
    }
    const Stats keys = stats(keystrokes);
    std::printf("filter over %zu tools: keystroke -> repainted list: median %.2f ms, worst %.2f ms over %zu keystrokes %s\n",
        view.model().tools().size(), keys.median, keys.worst, keystrokes.size(), keys.worst <= 16 ? "(ok)" : "(OVER 16)");

    unsubscribe();
    unsubscribeBig();
    for (const QString &live : connector.registry().ids())
        waitTask(connector.closeConnection(live));
    return 0;
}
