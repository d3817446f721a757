// The collection runner's own cost: N echo calls sent bare through the request gateway, beside the
// same N calls run as a collection (tools listed, up to five assertions judged per call, a line per
// assertion formatted as `corvanta-cli run` prints it), on one live connection to bench-server.js,
// side by side in each round. Prints one JSON line; the overhead is the median of the rounds' ratios
// (each round runs both sides, in turns, so a drift of the machine's speed falls on both), and its
// target is at most 10 %.
// Usage: collection_bench [calls (1000)] [rounds (9)] [assertions per call, 1-5 (5)] [both|bare|runner (both)]
// One side alone runs just those calls (the other's figures are 0), so that two processes can be
// timed against each other from outside.
#include "cli/CliRunner.h"
#include "connections/CollectionRun.h"
#include "connections/Connector.h"
#include "connections/RequestGateway.h"
#include "host/ProcessLauncher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace corvanta;

namespace {

Collection echoCollection(int calls, int assertions)
{
    Collection collection;
    for (int i = 0; i < calls; ++i) {
        CollectionCall call;
        call.method = "tools/call";
        call.name = "echo";
        call.arguments = Json::object();
        call.arguments["text"] = "hello " + std::to_string(i);
        const auto add = [&call](AssertionKind kind, std::string path, Json expected) {
            CollectionAssertion assertion;
            assertion.kind = kind;
            assertion.path = std::move(path);
            assertion.expected = std::move(expected);
            call.assertions.push_back(std::move(assertion));
        };
        add(AssertionKind::Succeeds, {}, nullptr);
        add(AssertionKind::Equals, "/content/0/text", "hello " + std::to_string(i));
        add(AssertionKind::Matches, "/content/0/text", "^hello [0-9]+$");
        add(AssertionKind::Contains, {}, "hello");
        add(AssertionKind::Within, {}, 60000);
        call.assertions.resize(std::size_t(assertions));
        collection.calls.push_back(std::move(call));
    }
    return collection;
}

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

enum class Side { Both, Bare, Runner };

QCoro::Task<int> bench(int calls, int rounds, int assertions, Side side)
{
    Connector connector;
    cli::CliOptions options;
    options.command = QStringLiteral("node");
    options.args = {QStringLiteral(CORVANTA_BENCH_SERVER)};
    auto opening = connector.openLiveConnection(cli::cliConnectionConfig(options));
    const auto connection = co_await opening;
    const QString id = connection->id;
    const auto collection = std::make_shared<const Collection>(echoCollection(calls, assertions));
    // Warm up both paths.
    const auto warmUp = std::make_shared<const Collection>(echoCollection(100, assertions));
    auto warming = runCollection(connector.registry(), id, warmUp);
    co_await warming;

    std::vector<double> ratios;
    std::vector<double> bare;
    std::vector<double> runner;
    std::size_t failed = 0;
    double bareCpu = 0;
    double runnerCpu = 0;
    for (int round = 0; round < rounds; ++round) {
        double bareMs = 0;
        double runnerMs = 0;
        // Half the rounds start with the runner, so that neither side always comes second.
        for (int half = 0; half < 2; ++half) {
            QElapsedTimer clock;
            clock.start();
            const double cpuStart = cpuMs();
            const bool bareHalf = (half == 0) == (round % 2 == 0);
            if ((bareHalf && side == Side::Runner) || (!bareHalf && side == Side::Bare))
                continue;
            if (bareHalf) {
                for (const CollectionCall &call : collection->calls) {
                    Json params = Json::object();
                    params["name"] = call.name;
                    params["arguments"] = call.arguments;
                    auto request = gatewayRequest(connector.registry(), id, mcp::MethodId::CallTool, std::move(params));
                    co_await request;
                }
                bareMs = double(clock.nsecsElapsed()) / 1e6;
                bareCpu += cpuMs() - cpuStart;
            } else {
                QString printed;
                auto running = runCollection(
                    connector.registry(), id, collection,
                    [&](const CallRun &run) {
                        const QString call = QString::number(run.index + 1) + QLatin1Char(' ') + collection->calls[run.index].title();
                        for (const AssertionResult &result : run.results)
                            printed += (result.passed ? QStringLiteral("pass ") : QStringLiteral("FAIL ")) + call + QStringLiteral(": ")
                                + result.label + QLatin1Char('\n');
                    },
                    false);
                const CollectionRun run = co_await running;
                runnerMs = double(clock.nsecsElapsed()) / 1e6;
                runnerCpu += cpuMs() - cpuStart;
                failed += run.failedCount();
            }
        }
        bare.push_back(bareMs);
        runner.push_back(runnerMs);
        if (side == Side::Both)
            ratios.push_back(runnerMs / bareMs);
    }
    auto closing = connector.closeConnection(id);
    co_await closing;

    const double bareMs = median(bare);
    const double runnerMs = median(runner);
    // The fastest rounds alone swing by a third on a busy machine; the pairs' median holds.
    const double overhead = ratios.empty() ? 0.0 : median(ratios) - 1.0;
    Json report = Json::object();
    report["calls"] = calls;
    report["rounds"] = rounds;
    report["assertionsPerCall"] = assertions;
    report["bareMs"] = bareMs;
    report["runnerMs"] = runnerMs;
    report["bestBareMs"] = *std::min_element(bare.begin(), bare.end());
    report["bestRunnerMs"] = *std::min_element(runner.begin(), runner.end());
    report["medianRatio"] = ratios.empty() ? 0.0 : median(ratios);
    // Our process's own processor time per call, each side.
    report["bareCpuMicrosPerCall"] = bareCpu * 1e3 / double(calls * rounds);
    report["runnerCpuMicrosPerCall"] = runnerCpu * 1e3 / double(calls * rounds);
    report["overhead"] = overhead;
    report["target"] = 0.10;
    report["failedAssertions"] = failed;
    std::printf("%s\n", dumpJson(report).c_str());
    if (failed)
        co_return 1;
    // A smoke run's figures mean nothing.
    if (qEnvironmentVariableIsSet("CORVANTA_BENCH_SMOKE") || side != Side::Both)
        co_return 0;
    co_return overhead <= 0.10 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const int assertions = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 5) : 5;
    const std::string sideWord = argc > 4 ? argv[4] : "both";
    const Side side = sideWord == "bare" ? Side::Bare : sideWord == "runner" ? Side::Runner : Side::Both;
    host::ProcessLauncher::instance();
    int status = 1;
    QTimer::singleShot(0, &app, [&] {
        [](int calls, int rounds, int assertions, Side side, int &status) -> QCoro::Task<void> {
            try {
                auto task = bench(calls, rounds, assertions, side);
                status = co_await task;
            } catch (const std::exception &e) {
                std::fprintf(stderr, "collection_bench: %s\n", e.what());
            }
            QCoreApplication::quit();
        }(calls, rounds, assertions, side, status);
    });
    app.exec();
    return status;
}
