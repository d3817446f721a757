// Opening a saved session of N MB (default 100) in its window, offscreen at 880×600:
//   first rows: from opening to the first event rows drawn (target ≤ 1 s);
//   loaded:     to the whole file read;
//   stall:      the longest GUI-thread stall from the first rows on, while the rest is read
//               (target ≤ 100 ms).
// The file holds tool calls with answers of a few KB to 200 KB and HTTP rows, as a busy
// connection's --record would. Usage: bench_sessionopen [megabytes]

#include "StallMeter.h"

#include "connections/SessionFile.h"
#include "ui/common/Theme.h"
#include "ui/workspace/EventsPanel.h"
#include "ui/workspace/SessionWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace corvanta;

namespace {

EventRecord call(int i)
{
    EventRecord r;
    r.id = i;
    r.ts = 1700000000000 + i * 10;
    r.direction = EventDirection::Outgoing;
    r.method = QStringLiteral("tools/call");
    r.request = Json{{"name", "fetch"}, {"arguments", {{"page", i}}}};
    const std::size_t size = i % 50 == 0 ? 200000 : 2000 + std::size_t(i % 7) * 1000;
    r.response = Json{{"content", Json::array({{{"type", "text"}, {"text", std::string(size, char('a' + i % 26))}}})}};
    r.durationMs = 5 + i % 300;
    return r;
}

NetworkRecord row(int i)
{
    NetworkRecord r;
    r.id = i;
    r.method = "POST";
    r.url = QStringLiteral("http://127.0.0.1:8931/mcp");
    r.status = 200;
    r.statusText = QStringLiteral("OK");
    r.startedMs = 1700000000000 + i * 10;
    r.durationMs = 4;
    r.requestHeaders = {{"content-type", "application/json"}};
    r.responseHeaders = {{"content-type", "text/event-stream"}};
    r.requestBody = QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(i) + R"(,"method":"tools/call"})";
    r.requestBytes = r.requestBody.size();
    r.responseBody = QByteArray(3000, 'y');
    r.responseBytes = r.responseBody.size();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ui::Theme::instance().setSetting(QStringLiteral("light"));
    ui::Theme::instance().apply();
    const qint64 megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.jsonl"));
    qint64 written = 0;
    int lines = 0;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        const auto put = [&file, &written, &lines](const Json &line) {
            const std::string text = dumpJson(line) + "\n";
            written += file.write(text.data(), qint64(text.size()));
            ++lines;
        };
        put(sessionHeader(QStringLiteral("bench"), QStringLiteral("streamable-http")));
        for (int i = 1; written < megabytes << 20; ++i) {
            put(eventLine(call(i)));
            put(networkLine(row(i)));
        }
    }
    std::printf("file: %.1f MB, %d lines\n", double(written) / (1 << 20), lines);

    // Stalls are measured once the first rows are drawn: making and painting the window the first
    // time is what "first rows" measures.
    test::StallMeter meter;
    QElapsedTimer clock;
    clock.start();
    SessionWindow window(path);
    window.show();
    double firstRows = -1;
    while (!window.isLoaded() || firstRows < 0) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (firstRows < 0 && !window.events()->rows().isEmpty()) {
            firstRows = double(clock.nsecsElapsed()) / 1e6;
            meter.start();
        }
        if (clock.elapsed() > 300000)
            break;
    }
    const double loaded = double(clock.nsecsElapsed()) / 1e6;
    meter.stop();
    std::printf("first rows: %.0f ms (target ≤ 1000 ms); loaded: %.0f ms, %d events kept; max GUI-thread stall %.1f ms, longest busy "
                "stretch %.1f ms CPU (target ≤ 100 ms)\n",
        firstRows, loaded, window.events()->recordCount(), meter.maxStall(), meter.maxBusyCpu());
    if (!window.problem().isEmpty())
        std::printf("problem: %s\n", qPrintable(window.problem()));
    return window.isLoaded() && window.problem().isEmpty() && firstRows >= 0 ? 0 : 1;
}
