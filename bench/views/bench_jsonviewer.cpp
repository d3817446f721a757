// A tool result whose text block holds 10 MB of JSON: time to the JSON viewer's first painted frame,
// then paging through it while a 2 ms timer measures how long the GUI thread is kept busy.
// Targets: first frame <= 1000 ms, longest stall <= 50 ms.   Usage: bench_jsonviewer [megabytes]
#include "ui/common/Theme.h"
#include "ui/render/CodeTextView.h"
#include "ui/render/ContentBlockView.h"
#include "ui/render/JsonText.h"
#include "ui/render/JsonViewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace corvanta;
using namespace corvanta::ui;

namespace {

// Records in the shape tools tend to return: ids, names, flags, numbers, nested objects, prose.
std::string recordsJson(size_t bytes, size_t longStringEvery = 0)
{
    // The size is checked before a record is added, so the text ends up somewhat longer than
    // `bytes`. With 0 bytes the result is "[]".
    std::string out = "[";
    for (size_t i = 0; out.size() < bytes; ++i) {
        if (i)
            out += ',';
        Json record = {{"id", i}, {"name", "item-" + std::to_string(i)}, {"active", i % 2 == 0}, {"score", double(i) * 0.37},
            {"tags", {"alpha", "beta", "gamma"}},
            {"owner", {{"login", "user" + std::to_string(i % 97)}, {"url", "https://example.com/u/" + std::to_string(i)}}},
            {"description", "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor \u00e9t\u00e9."},
            {"parent", nullptr}};
        // 0 means no long strings, and testing it first also avoids a modulo by zero. With 50,
        // records 0, 50, 100 and so on get a 200,000-character value.
        if (longStringEvery && i % longStringEvery == 0)
            record["blob"] = std::string(200000, 'A');
        // dump() without an indent writes the record on one line, so line breaks in the viewer
        // have to come from its own formatting.
        out += record.dump();
    }
    out += "]";
    return out;
}

// Watches every code view's viewport for its first paint. Installed on the application before the
// window shows: the body may be created and painted within one turn of the event loop.
struct FirstPaint : QObject
{
    CodeTextView *painted = nullptr;
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (!painted && e->type() == QEvent::Paint) {
            if (auto *view = qobject_cast<CodeTextView *>(watched->parent()); view && view->viewport() == watched)
                painted = view;
        }
        return false;
    }
};

// Shows `make()`'s widget and returns the milliseconds until the JSON body has painted once. Large
// texts are read off the GUI thread, so the body appears some turns after the widget does.
double firstFrame(const std::function<QWidget *()> &make, QWidget *&window, CodeTextView *&body)
{
    FirstPaint watch;
    qApp->installEventFilter(&watch);
    QElapsedTimer t;
    t.start();
    window = new QWidget;
    window->resize(1000, 800);
    auto *layout = new QVBoxLayout(window);
    QWidget *content = make();
    content->setParent(window);
    layout->addWidget(content);
    layout->addStretch();
    window->show();
    while (!watch.painted) {
        if (t.elapsed() > 60000) {
            std::fprintf(stderr, "no JSON body painted within 60 s\n");
            std::exit(1);
        }
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    QApplication::processEvents(); // the paint event itself has run when this returns
    qApp->removeEventFilter(&watch);
    body = watch.painted;
    return t.nsecsElapsed() / 1e6;
}

// Pages down (or right) `steps` times, one step per 16 ms frame; returns the longest gap between 2 ms ticks.
double pageThrough(CodeTextView *body, int steps, double *slowestStep, Qt::Orientation direction = Qt::Vertical)
{
    // Both timers below run on this one thread. While a page step is working the probe can't tick,
    // so a step that takes 30 ms shows up as a gap of at least 30 ms.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double worst = 0;
    QTimer probe;
    // A coarse timer may shift its ticks, and that shift would be counted as a stall.
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, (now - last) / 1e6);
        last = now;
    });
    probe.start(2);
    // The lambdas hold references to these locals. The timers are declared after what they use, so
    // they are destroyed first.
    int done = 0;
    *slowestStep = 0;
    QTimer driver;
    driver.setTimerType(Qt::PreciseTimer);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QElapsedTimer step;
        step.start();
        QScrollBar *bar = direction == Qt::Vertical ? body->verticalScrollBar() : body->horizontalScrollBar();
        // At the end of the range the bar stays at its maximum, and the remaining steps repaint
        // the same place.
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        // repaint() paints before it returns, so the step's time includes the drawing. update()
        // would leave it for later, outside the measurement.
        body->viewport()->repaint();
        *slowestStep = std::max(*slowestStep, step.nsecsElapsed() / 1e6);
        // Stopping the driver is also what ends the wait loop below. `steps` must be at least 1,
        // since the count is compared after it is raised.
        if (++done == steps)
            driver.stop();
    });
    driver.start(16);
    while (driver.isActive())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    probe.stop();
    return worst;
}

// Only the first frame and the longest stall are held against targets, and a value equal to the
// target passes. The slowest step is printed for information.
void report(const char *name, double frame, double stall, double step, const CodeTextView *body)
{
    std::printf("%-34s first frame %7.1f ms %s | paging: longest stall %5.1f ms %s, slowest step %5.1f ms | %d lines\n", name, frame,
        frame <= 1000 ? "(ok)" : "(OVER 1000)", stall, stall <= 50 ? "(ok)" : "(OVER 50)", step, body->lineCount());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Theme::instance().setSetting(QStringLiteral("dark"));
    // An argument that isn't a number reads as 0, which gives empty arrays as test data.
    const size_t mb = argc > 1 ? size_t(std::atoi(argv[1])) : 10;
    const size_t bytes = mb * 1024 * 1024;

    struct Case
    {
        const char *name;
        // A factory and not a finished widget, so that construction falls within firstFrame()'s
        // clock.
        std::function<QWidget *()> make;
    };
    // The block arrives already parsed (the session parsed the message); rendering starts here.
    const Json records = Json{{"type", "text"}, {"text", recordsJson(bytes)}};
    const Json longLines = Json{{"type", "text"}, {"text", recordsJson(bytes, 50)}};
    // Parsed ahead of time, so the structured case measures only work done on a ready value.
    const Json structured = Json::parse(recordsJson(bytes));
    std::printf("text block %.1f MB, long-line block %.1f MB\n", records["text"].get_ref<const std::string &>().size() / 1048576.0,
        longLines["text"].get_ref<const std::string &>().size() / 1048576.0);
    {
        // Times the making of the display text alone, without a widget, to show how much of the
        // first frame it may account for.
        QElapsedTimer t;
        t.start();
        const TextBlockReading reading = readTextBlock(records["text"].get_ref<const std::string &>());
        const double textMs = t.nsecsElapsed() / 1e6;
        t.restart();
        const std::string valueText = jsonDisplayText(structured);
        std::printf("display text: from the text block %.1f ms (%lld bytes), from the value %.1f ms\n", textMs,
            static_cast<long long>(reading.displayText.size()), t.nsecsElapsed() / 1e6);
    }
    // The lambdas refer to the JSON values above, which outlive this array. Each widget starts
    // without a parent and gets one in firstFrame().
    const Case cases[] = {
        {"text block with 10 MB JSON", [&] { return new ContentBlockView(records); }},
        {"text block, 200 kB lines", [&] { return new ContentBlockView(longLines); }},
        {"structuredContent value", [&] { return new JsonViewer(structured, QStringLiteral("structuredContent")); }},
    };
    for (const Case &c : cases) {
        QWidget *window = nullptr;
        CodeTextView *body = nullptr;
        const double frame = firstFrame(c.make, window, body);
        double step = 0;
        const double stall = pageThrough(body, 300, &step);
        report(c.name, frame, stall, step, body);
        // A maximum of 0 means that no line is wider than the view, so there is nothing to page
        // through sideways.
        if (body->horizontalScrollBar()->maximum() > 0) {
            double sideStep = 0;
            const double sideStall = pageThrough(body, 100, &sideStep, Qt::Horizontal);
            std::printf("%-34s paging right: longest stall %5.1f ms %s, slowest step %5.1f ms\n", "", sideStall,
                sideStall <= 50 ? "(ok)" : "(OVER 50)", sideStep);
        }
        // Frees this case's viewer and its text before the next case is timed.
        delete window;
    }
    return 0;
}
