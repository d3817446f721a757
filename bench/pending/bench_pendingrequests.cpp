// The main window, offscreen, with the pending-requests panel open while a scripted server over
// stdio sends bad input. For each step the longest lateness of a 10 ms timer is reported (the GUI
// thread's longest stall; target below 100 ms) with the step's wall time:
//  - 1,000 sampling requests arriving at once;
//  - answering the first card (the next one takes its place);
//  - closing the connection, which drops the 999 left;
//  - one sampling request carrying 10 MB of messages, shown in its card.
// The GUI thread's own CPU time for the step is printed too: on a loaded machine the stall also
// counts time the thread waited for a core.
// Usage: bench_pendingrequests
#include "StallMeter.h"
#include "StoreFixture.h"

#include "connections/PendingRequests.h"
#include "connections/ServerRequests.h"
#include "mcp/McpClientSession.h"
#include "ui/common/Theme.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/PendingRequestCard.h"
#include "ui/workspace/PendingRequestsPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStyleFactory>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace corvanta;
using corvanta::test::StallMeter;

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Starts the step, waits until `done` holds (60 s at most) and prints the figures.
void measure(const char *name, const std::function<void()> &step, const std::function<bool()> &done)
{
    StallMeter meter;
    QElapsedTimer clock;
    meter.start();
    test::settle(50);
    clock.start();
    const double cpuBefore = threadCpuMs();
    step();
    const bool finished = test::waitFor(done, 60000);
    const double wall = double(clock.elapsed());
    const double cpu = threadCpuMs() - cpuBefore;
    test::settle(300);
    meter.stop();
    std::printf("%-40s stall %7.1f ms   wall %7.1f ms   gui cpu %7.1f ms%s\n", name, meter.maxStall(), wall, cpu,
        finished ? "" : "   (did not finish)");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    test::TempHome home;
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ui::Theme::instance().setSetting(QStringLiteral("light"));
    ui::Theme::instance().apply();

    test::StoreFixture fixture(test::askingSettings());
    const QString id = fixture.addFixtureServer(QStringLiteral("Requests"), QStringLiteral("server-requests.js"));
    if (!fixture.connect(id))
        return 1;
    MainWindow window(fixture.store.get());
    window.storeReady();
    window.resize(MainWindow::kMinimumSize);
    window.show();
    window.mainView()->setEventsVisible(!qEnvironmentVariableIsSet("BENCH_NO_EVENTS"));
    window.mainView()->setPendingVisible(true);
    test::settle(300);

    auto &pending = fixture.connector->pending();
    auto connection = fixture.connector->registry().find(fixture.liveId(id));
    const Json sampling = Json::parse(R"({"messages":[{"role":"user","content":{"type":"text","text":"Hello?"}}],"maxTokens":5})");
    std::optional<QCoro::Task<Json>> call;
    measure(
        "1,000 sampling requests arrive",
        [&] {
            call.emplace(connection->client->callTool(
                Json{{"name", "ask"}, {"arguments", {{"method", "sampling/createMessage"}, {"params", sampling}, {"count", 1000}}}}));
        },
        [&] { return pending.count() == 1000; });
    if (qEnvironmentVariableIsSet("BENCH_ARRIVAL_ONLY"))
        return 0;
    measure(
        "answer the first card",
        [&] {
            PendingRequestCard *card = window.mainView()->pendingPanel()->cards().value(0);
            pending.answer(card->requestId(), PendingRequestCard::samplingResult(QStringLiteral("ok"), QStringLiteral("m"), {}));
        },
        [&] { return pending.count() == 999; });
    measure(
        "close the connection, dropping 999", [&] { fixture.store->disconnect(); }, [&] { return pending.count() == 0; });

    if (!fixture.connect(id))
        return 1;
    window.mainView()->setPendingVisible(true);
    connection = fixture.connector->registry().find(fixture.liveId(id));
    measure(
        "10 MB sampling request shown",
        [&] {
            call.emplace(connection->client->callTool(Json{{"name", "ask"},
                {"arguments", {{"method", "sampling/createMessage"}, {"params", sampling}, {"padBytes", 10 * 1024 * 1024}}}}));
        },
        [&] { return pending.count() == 1 && window.mainView()->pendingPanel()->cards().size() == 1; });
    measure(
        "answer it",
        [&] {
            pending.answer(pending.items().front().id, PendingRequestCard::samplingResult(QStringLiteral("ok"), QStringLiteral("m"), {}));
        },
        [&] { return pending.count() == 0; });
    return 0;
}
