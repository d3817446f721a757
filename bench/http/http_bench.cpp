// Our client over the Streamable HTTP transport and the host HTTP client, against
// bench-http-server.js; with --era 2026-07-28, stateless requests against the v2 SDK server
// bench/mcp/modern-bench-server.mjs (round trips only).
// Usage: http_bench [--era 2026-07-28] <url> <roundtrips|big> <n>; prints one JSON line.
#include "mcp/McpClientSession.h"
#include "mcp/StreamableHttpTransport.h"

#include <QCoreApplication>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <string_view>

using namespace corvanta;
using namespace corvanta::mcp;

namespace {

// User and system time of the whole process, in seconds. Whole seconds and microseconds are summed
// apart: 1 s + 2 s and 300,000 + 200,000 us give 3.5.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QCoro::Task<Json> callTool(McpClientSession &session, const char *name, Json arguments)
{
    Json params{{"name", name}, {"arguments", std::move(arguments)}};
    return session.callTool(std::move(params));
}

QCoro::Task<Json> run(EraChoice era, QString url, std::string workload, long long n)
{
    auto transport = std::make_shared<StreamableHttpTransport>(url, HttpTransportOptions{});
    McpClientSession session(Json{{"name", "corvanta-bench"}, {"version", "0.1.0"}}, Json::object());
    session.setEraChoice(era);
    session.setRequestTimeout(std::chrono::minutes(10));
    session.onerror = [](const Error &e) { std::cerr << "error: " << e.what() << std::endl; };
    co_await session.connect(transport);
    const Json warmUp{{"text", "warm-up"}};
    for (int i = 0; i < 200; ++i)
        co_await callTool(session, "echo", warmUp);

    Json report{{"impl", "corvanta"}, {"workload", workload}, {"n", n}};
    if (era == EraChoice::Modern)
        report["era"] = std::string(kModernProtocolVersion);
    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = cpuSeconds();
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    if (workload == "roundtrips") {
        const Json hello{{"text", "hello"}};
        for (long long i = 0; i < n; ++i)
            co_await callTool(session, "echo", hello);
        report["seconds"] = seconds();
        report["rate"] = double(n) / report["seconds"].get<double>();
        report["cpuMicrosPerCall"] = (cpuSeconds() - cpuStarted) * 1e6 / double(n);
    } else if (era == EraChoice::Modern) {
        throw Error("the 2026-07-28 server offers round trips only, not " + workload);
    } else if (workload == "big") {
        const Json args{{"bytes", n}};
        const Json result = co_await callTool(session, "big", args);
        report["seconds"] = seconds();
        if ((long long)result["content"][0]["text"].get_ref<const std::string &>().size() != n)
            throw Error(std::string("short result"));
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
            std::cerr << "http_bench: --era takes 2025-11-25 or 2026-07-28\n";
            return 2;
        }
        era = *choice;
        first = 3;
    }
    if (argc < first + 3) {
        std::cerr << "usage: http_bench [--era 2026-07-28] <url> <roundtrips|big> <n>\n";
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[first]);
    const std::string workload = argv[first + 1];
    const long long n = std::atoll(argv[first + 2]);
    QTimer::singleShot(0, [&] {
        [](EraChoice era, QString url, std::string workload, long long n) -> QCoro::Task<void> {
            try {
                const Json report = co_await run(era, url, workload, n);
                std::cout << report.dump() << std::endl;
                QCoreApplication::exit(0);
            } catch (const std::exception &e) {
                std::cerr << "http_bench: " << e.what() << std::endl;
                QCoreApplication::exit(1);
            }
        }(era, url, workload, n);
    });
    return app.exec();
}
