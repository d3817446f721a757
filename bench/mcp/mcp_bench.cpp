// Our client over the real launcher and stdio transport, against bench-server.js; with
// --era 2026-07-28, stateless requests against the v2 SDK server modern-bench-server.mjs (round trips only).
// Usage: mcp_bench [--era 2026-07-28] <roundtrips|big|flood> <n>; prints one JSON line.
#include "mcp/McpClientSession.h"
#include "mcp/StdioTransport.h"

#include <QCoreApplication>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string_view>

using namespace corvanta;
using namespace corvanta::mcp;

namespace {

struct CpuSeconds
{
    double user = 0;
    double system = 0;
};

CpuSeconds cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

long long peakRssBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (long long)usage.ru_maxrss * 1024;
}

// Arguments are built outside co_await expressions: g++ 12 rejects braced lists inside them.
// Members are set one by one: a braced list builds each pair as an array first, which would
// time the JSON library's constructors rather than the client.
QCoro::Task<Json> callTool(McpClientSession &session, const char *name, Json arguments)
{
    Json params(Json::value_t::object);
    params["name"] = name;
    params["arguments"] = std::move(arguments);
    return session.callTool(std::move(params));
}

QCoro::Task<Json> run(EraChoice era, std::string workload, long long n)
{
    const bool modern = era == EraChoice::Modern;
    StdioOptions options;
    options.command = QStringLiteral("node");
    if (modern)
        options.args = {QStringLiteral(CORVANTA_MODERN_BENCH_SERVER), QStringLiteral("stdio")};
    else
        options.args = {QStringLiteral(CORVANTA_BENCH_SERVER)};
    auto transport = std::make_shared<StdioTransport>(options);
    McpClientSession session(Json{{"name", "corvanta-bench"}, {"version", "0.1.0"}}, Json::object());
    session.setEraChoice(era);
    long long notifications = 0;
    session.fallbackNotificationHandler = [&notifications](const Json &) { ++notifications; };
    session.setRequestTimeout(std::chrono::minutes(10));
    co_await session.connect(transport);
    const Json warmUp{{"text", "warm-up"}};
    for (int i = 0; i < 200; ++i)
        co_await callTool(session, "echo", warmUp);

    Json report{{"impl", "corvanta"}, {"workload", workload}, {"n", n}};
    if (modern)
        report["era"] = std::string(kModernProtocolVersion);
    const auto started = std::chrono::steady_clock::now();
    const CpuSeconds cpuStarted = cpuSeconds();
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    if (workload == "roundtrips") {
        const Json hello{{"text", "hello"}};
        for (long long i = 0; i < n; ++i)
            co_await callTool(session, "echo", hello);
        report["seconds"] = seconds();
        report["rate"] = double(n) / report["seconds"].get<double>();
        // Our own share of each round trip; the rest is the server and the pipes.
        const CpuSeconds cpu = cpuSeconds();
        report["cpuMicrosPerCall"] = (cpu.user + cpu.system - cpuStarted.user - cpuStarted.system) * 1e6 / double(n);
        report["systemMicrosPerCall"] = (cpu.system - cpuStarted.system) * 1e6 / double(n);
    } else if (modern) {
        throw Error("the 2026-07-28 server offers round trips only, not " + workload);
    } else if (workload == "big") {
        const Json args{{"bytes", n}};
        const Json result = co_await callTool(session, "big", args);
        report["seconds"] = seconds();
        if ((long long)result["content"][0]["text"].get_ref<const std::string &>().size() != n)
            throw Error(std::string("short result"));
        report["peakRssBytes"] = peakRssBytes();
    } else if (workload == "flood") {
        const Json args{{"count", n}};
        co_await callTool(session, "flood", args);
        // Notification handlers run in arrival order, before the result is handed back.
        report["seconds"] = seconds();
        if (notifications != n)
            throw Error("saw " + std::to_string(notifications) + " notifications");
        report["rate"] = double(n) / report["seconds"].get<double>();
    } else {
        throw Error("unknown workload " + workload);
    }
    co_await session.close();
    co_return report;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EraChoice era = EraChoice::Legacy;
    int first = 1;
    if (argc > 2 && std::string_view(argv[1]) == "--era") {
        const auto choice = parseEraChoice(argv[2]);
        if (!choice || *choice == EraChoice::Auto) {
            std::cerr << "mcp_bench: --era takes 2025-11-25 or 2026-07-28\n";
            return 2;
        }
        era = *choice;
        first = 3;
    }
    if (argc < first + 2) {
        std::cerr << "usage: mcp_bench [--era 2026-07-28] <roundtrips|big|flood> <n>\n";
        return 2;
    }
    const std::string workload = argv[first];
    const long long n = std::atoll(argv[first + 1]);
    QTimer::singleShot(0, [&] {
        [](EraChoice era, std::string workload, long long n) -> QCoro::Task<void> {
            try {
                const Json report = co_await run(era, workload, n);
                std::cout << report.dump() << std::endl;
                QCoreApplication::exit(0);
            } catch (const std::exception &e) {
                std::cerr << "mcp_bench: " << e.what() << std::endl;
                QCoreApplication::exit(1);
            }
        }(era, workload, n);
    });
    return app.exec();
}
