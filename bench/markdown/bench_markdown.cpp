// A text just under the Markdown limit (120 KiB by default), shown by the Markdown viewer in a
// window: the longest GUI-thread stall from creating the viewer until 500 ms after its first paint
// (a 10 ms timer's lateness, and the thread's own CPU time of that stretch), then while the window
// is resized (every paragraph is laid out again). Prose, and prose with inline code in every
// sentence. Target: stall <= 100 ms; exit code 1 above it (not judged with CORVANTA_BENCH_SMOKE).
//   bench_markdown [KiB]
#include "StallMeter.h"

#include "ui/common/Theme.h"
#include "ui/render/MarkdownViewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

using namespace corvanta;
using corvanta::test::StallMeter;

namespace {

// Paragraphs of twelve sentences, as a tool describing files or a search result writes them.
QString document(int kib, bool inlineCode)
{
    const QString sentence = inlineCode
        ? QStringLiteral("Call `read_file` with `path` set, then `grep` the `output` for `TODO` markers. ")
        : QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt. ");
    QString text;
    for (int i = 0; text.size() < kib * 1024; ++i)
        text += i % 12 == 11 ? sentence + QStringLiteral("\n\n") : sentence;
    return text;
}

struct FirstPaint : QObject
{
    QWidget *viewport = nullptr;
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (watched == viewport && e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

int g_failures = 0;

void run(const char *name, const QString &text)
{
    // In a scroll area, as the result section shows it.
    QScrollArea window;
    window.setWidgetResizable(true);
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    window.setWidget(page);
    window.resize(760, 900);
    window.show();
    QTest::qWait(100);

    StallMeter meter;
    meter.start();
    QTest::qWait(30);
    QElapsedTimer clock;
    clock.start();
    auto *viewer = new ui::MarkdownViewer(text, page);
    const double built = double(clock.nsecsElapsed()) / 1e6;
    FirstPaint paint;
    paint.viewport = viewer->viewport();
    viewer->viewport()->installEventFilter(&paint);
    column->addWidget(viewer);
    while (!paint.painted && clock.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double shown = double(clock.nsecsElapsed()) / 1e6;
    QTest::qWait(500);
    const double stall = meter.maxStall();
    const double cpu = meter.maxBusyCpu();

    meter.start();
    for (int width : {700, 640, 760})
        window.resize(width, 900), QTest::qWait(100);
    meter.stop();
    std::printf("%-12s %4lld KiB  built %7.1f ms  first paint %7.1f ms  stall %7.1f ms (cpu %7.1f ms, %.2f ms/KiB)  resize stall %7.1f ms "
                "(cpu %7.1f)\n",
        name, (long long)(text.toUtf8().size() / 1024), built, shown, stall, cpu, cpu / (double(text.toUtf8().size()) / 1024.0),
        meter.maxStall(), meter.maxBusyCpu());
    std::fflush(stdout);
    if (std::max(stall, meter.maxStall()) > 100)
        ++g_failures;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ui::Theme::instance().setSetting(QStringLiteral("light"));
    ui::Theme::instance().apply();
    const int kib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    run("prose", document(kib, false));
    run("inline code", document(kib, true));
    return g_failures && !std::getenv("CORVANTA_BENCH_SMOKE") ? 1 : 0;
}
