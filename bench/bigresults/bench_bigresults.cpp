// The main window at its minimum size with the events panel open, against the scripted tools
// server over stdio: three tool calls of 50 MB each (JSON text, prose, Markdown with inline code),
// then a 50 MB text resource read. For each step:
//  - first paint: from the answer's arrival (the gateway logging it) to the first painted frame
//    of its text (target 1 s);
//  - stall: the longest lateness of a 10 ms timer from the click until 1 s after that paint
//    (target 100 ms), and the GUI thread's longest busy stretch in CPU time (the stall without
//    the time spent waiting for a core on a loaded machine);
//  - RSS after the step and the process's peak RSS (target: peak <= 2 x the largest answer + 100 MiB).
// Usage: bench_bigresults [megabytes, default 50]
#include "StallMeter.h"
#include "StoreFixture.h"

#include "connections/CallHistory.h"
#include "connections/Connector.h"
#include "ui/common/Theme.h"
#include "host/AllocatorTuning.h"
#include "ui/render/CodeTextView.h"
#include "ui/features/FeatureArea.h"
#include "ui/render/MarkdownViewer.h"
#include "ui/features/ResourcesView.h"
#include "ui/features/ToolsView.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QTabBar>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace corvanta;
using corvanta::test::StallMeter;

namespace {

double statusMiB(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Notes the first paint of a text view (code or Markdown) inside `area` with text in it.
class FirstPaint : public QObject
{
public:
    FirstPaint() { qApp->installEventFilter(this); }
    void setArea(QWidget *area) { m_area = area; }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    bool painted() const { return m_at >= 0; }
    qint64 at() const { return m_at; }
    QElapsedTimer clock;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_at >= 0 || event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (!m_area || !m_area->isAncestorOf(w))
            return false;
        auto *code = qobject_cast<ui::CodeTextView *>(w->parentWidget());
        auto *markdown = qobject_cast<ui::MarkdownViewer *>(w->parentWidget());
        if ((code && !code->content().isEmpty()) || (markdown && !markdown->markdownText().isEmpty()))
            m_at = clock.elapsed();
        return false;
    }

private:
    QPointer<QWidget> m_area;
    qint64 m_at = -1;
};

struct Step
{
    const char *name;
    std::function<void()> start;
    std::function<QWidget *()> area; // where the answer is shown
};

// With BENCH_SHOTS=<folder>, the window is saved while a step's answer is being read and once shown.
void shoot(const char *step, const char *moment)
{
    const QString folder = qEnvironmentVariable("BENCH_SHOTS");
    if (folder.isEmpty())
        return;
    QString name = QString::fromLatin1(step) + QLatin1Char('-') + QLatin1String(moment);
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->inherits("corvanta::MainWindow"))
            w->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

double overallPeak = 0;

// The kernel's peak RSS starts again from the current RSS, so each step reports its own peak.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

bool measure(Connector &connector, const Step &step, const QString &liveId, const QString &method)
{
    resetPeak();
    StallMeter meter;
    meter.start();
    test::settle(50);
    qint64 arrival = -1;
    FirstPaint paint;
    QElapsedTimer clock;
    clock.start();
    paint.clock = clock;
    auto unsubscribe = connector.subscribeEvents(liveId, [&](const EventRecord &r) {
        if (r.method == method && r.response && arrival < 0)
            arrival = clock.elapsed();
    });
    // Records already kept are replayed at once: only later ones count.
    arrival = -1;
    step.start();
    bool shotWhileReading = false;
    bool ok = test::waitFor(
        [&] {
            QWidget *area = step.area();
            paint.setArea(area);
            if (area && !shotWhileReading && area->findChild<QWidget *>(QStringLiteral("textBodyPending"))) {
                shotWhileReading = true;
                shoot(step.name, "reading");
            }
            return paint.painted();
        },
        180000);
    const qint64 painted = paint.at();
    test::settle(1000);
    shoot(step.name, "shown");
    meter.stop();
    unsubscribe();
    const double peak = statusMiB("VmHWM:");
    overallPeak = std::max(overallPeak, peak);
    std::printf("%-30s first paint %6.0f ms  stall %6.1f ms (cpu %6.1f ms)  rss %5.0f MiB  peak %5.0f MiB%s\n", step.name,
        double(painted - arrival), meter.maxStall(), meter.maxBusyCpu(), statusMiB("VmRSS:"), peak, ok ? "" : "   (did not finish)");
    std::fflush(stdout);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("BENCH_DEFAULT_MALLOC"))
        host::returnLargeBlocksWhenFreed(); // as the app does
    test::TempHome home;
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ui::Theme::instance().setSetting(qEnvironmentVariable("BENCH_THEME", QStringLiteral("light")));
    ui::Theme::instance().apply();
    const int mb = argc > 1 ? std::atoi(argv[1]) : 50;

    test::StoreFixture fixture;
    const Json config = {{"bigResourceMb", mb},
        {"tools",
            Json::array({{{"name", "big"},
                {"inputSchema", {{"type", "object"}, {"properties", {{"mb", {{"type", "number"}}}, {"kind", {{"type", "string"}}}}}}}}})}};
    const QString id = fixture.addFixtureServer(
        QStringLiteral("Big"), QStringLiteral("tools-server.js"), QStringLiteral("'") + toQString(config.dump()) + QStringLiteral("'"));
    if (!fixture.connect(id))
        return 1;
    MainWindow window(fixture.store.get());
    window.storeReady();
    window.resize(MainWindow::kMinimumSize);
    window.show();
    window.mainView()->setEventsVisible(true);
    test::settle(500);
    std::printf("start: rss %.0f MiB\n", statusMiB("VmRSS:"));
    const QString live = fixture.liveId(id);

    FeatureArea *features = window.mainView()->featureArea();
    auto *tools = qobject_cast<ToolsView *>(features->currentView());
    if (!tools || !test::waitFor([&] { return !tools->model().tools().empty(); }, 10000))
        return 2;
    bool ok = true;
    for (const char *kind : {"json", "prose", "code"}) {
        const QByteArray name = QByteArray("tool result, ") + QByteArray::number(mb) + " MB " + kind;
        Step step{name.constData(),
            [&, kind] {
                CallRecord call;
                call.tool = QStringLiteral("big");
                call.arguments = {{"mb", mb}, {"kind", kind}};
                tools->rerun(call);
            },
            [&]() -> QWidget * { return tools->isRunning() ? nullptr : tools->resultSection(); }};
        ok = measure(*fixture.connector, step, live, QStringLiteral("tools/call")) && ok;
    }

    features->tabBar()->setCurrentIndex(1);
    test::settle(300);
    auto *resources = qobject_cast<ResourcesView *>(features->currentView());
    if (!resources)
        return 3;
    Step read{"resource, 50 MB prose",
        [&] {
            resources->uriInput()->setText(QStringLiteral("big://text"));
            auto task = resources->read(QStringLiteral("big://text"));
            Q_UNUSED(task);
        },
        [&]() -> QWidget * { return resources->model().isReading() ? nullptr : static_cast<QWidget *>(resources); }};
    ok = measure(*fixture.connector, read, live, QStringLiteral("resources/read")) && ok;
    std::printf("peak RSS %.0f MiB (target %d MiB)\n", std::max(overallPeak, statusMiB("VmHWM:")), 2 * mb + 100);
    return ok ? 0 : 4;
}
