// The network panel offscreen at 880×600 over a log of N rows (default 10,000):
//   fill:   the rows taken into the panel at once, as when it opens on a busy connection;
//   scroll: top to bottom a page at a time, each step repainted at once; the longest step and
//           the longest GUI-thread stall (target < 16 ms);
//   filter: switching to the 4xx class and back;
//   live:   1,000 more rows appended one by one as the recorder does.
// Usage: bench_networkpanel [rows]

#include "StallMeter.h"

#include "connections/NetworkLog.h"
#include "ui/common/Theme.h"
#include "ui/workspace/NetworkPanel.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTreeView>

#include <algorithm>
#include <cstdio>

using namespace corvanta;

namespace {

NetworkRecord sample(int i)
{
    static const int statuses[] = {200, 200, 202, 200, 302, 401, 404, 500, 200, 204};
    NetworkRecord r;
    r.method = i % 7 == 0 ? QByteArray("GET") : QByteArray("POST");
    r.url = QStringLiteral("http://127.0.0.1:8931/mcp/endpoint/with/a/rather/long/path?call=%1").arg(i);
    r.status = statuses[i % 10];
    r.statusText = QStringLiteral("OK");
    r.durationMs = 3 + i % 400;
    r.requestHeaders = {{"content-type", "application/json"}, {"authorization", "Bearer [masked]"}};
    r.responseHeaders = {{"content-type", "application/json"}};
    r.requestBody = QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(i) + R"(,"method":"tools/call"})";
    r.requestBytes = r.requestBody.size();
    r.responseBody = QByteArray(400, 'x');
    r.responseBytes = r.responseBody.size();
    if (i % 97 == 0)
        r.kind = NetworkKind::Reconnect;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ui::Theme::instance().setSetting(QStringLiteral("light"));
    ui::Theme::instance().apply();
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;

    auto log = std::make_shared<NetworkLog>();
    for (int i = 0; i < rows; ++i)
        log->append(sample(i));

    NetworkPanel panel(nullptr, nullptr);
    panel.resize(880, 600);
    panel.show();
    QApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    panel.showLog(log);
    panel.list()->viewport()->repaint();
    std::printf("fill: %d rows shown in %.1f ms (log footprint %.1f MiB)\n", panel.model()->rowCount(), double(clock.nsecsElapsed()) / 1e6,
        double(log->footprint()) / (1 << 20));

    test::StallMeter meter;
    meter.start();
    QScrollBar *bar = panel.list()->verticalScrollBar();
    const int page = std::max(1, bar->pageStep());
    double longestStep = 0;
    int steps = 0;
    for (int value = 0; value <= bar->maximum(); value += page) {
        clock.restart();
        bar->setValue(value);
        panel.list()->viewport()->repaint();
        longestStep = std::max(longestStep, double(clock.nsecsElapsed()) / 1e6);
        ++steps;
        QApplication::processEvents();
    }
    meter.stop();
    std::printf("scroll: %d page steps, longest repaint %.2f ms, max GUI-thread stall %.1f ms over %d ticks (target < 16 ms)\n", steps,
        longestStep, meter.maxStall(), meter.ticks());

    clock.restart();
    panel.statusFilter()->setCurrentIndex(panel.statusFilter()->findData(4));
    panel.list()->viewport()->repaint();
    const double toClass = double(clock.nsecsElapsed()) / 1e6;
    const int shown = panel.filter()->rowCount();
    clock.restart();
    panel.statusFilter()->setCurrentIndex(0);
    panel.list()->viewport()->repaint();
    std::printf("filter: 4xx (%d rows) in %.1f ms, back to all in %.1f ms\n", shown, toClass, double(clock.nsecsElapsed()) / 1e6);

    meter.start();
    clock.restart();
    double longestAppend = 0;
    for (int i = 0; i < 1000; ++i) {
        QElapsedTimer one;
        one.start();
        log->append(sample(rows + i));
        longestAppend = std::max(longestAppend, double(one.nsecsElapsed()) / 1e6);
        if (i % 50 == 0)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    meter.stop();
    std::printf("live: 1000 rows appended in %.1f ms, longest %.2f ms, max stall %.1f ms; panel holds %d rows\n",
        double(clock.nsecsElapsed()) / 1e6, longestAppend, meter.maxStall(), panel.model()->rowCount());
    return panel.model()->rowCount() == std::min<int>(rows + 1000, int(NetworkLog::kCapacity)) ? 0 : 1;
}
