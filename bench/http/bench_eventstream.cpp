// Event-stream parsing throughput on typical MCP traffic and on one huge event, fed in the
// 16 KiB pieces a network read delivers. Exit code 1 when a case is below 200 MB/s (not judged when
// CORVANTA_BENCH_SMOKE is set: the test run only checks that it still runs).
//   bench_eventstream [MiB per case; default 48, and 64 MB (61 MiB) for the huge event, below the
//   parser's bound of 64 MiB]
#include "mcp/EventStreamParser.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace corvanta::mcp;

namespace {

int g_failures = 0;

void run(const char *name, const std::string &input, std::size_t piece, int rounds)
{
    std::size_t events = 0, bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    for (int r = 0; r < rounds; ++r) {
        EventStreamParser parser;
        parser.onevent = [&](StreamEvent &e) {
            ++events;
            bytes += e.data.size();
        };
        for (std::size_t i = 0; i < input.size(); i += piece)
            parser.feed(std::string_view(input).substr(i, std::min(piece, input.size() - i)));
        parser.finish();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double wallMbps = double(input.size()) * rounds / seconds / 1e6;
    // Our own CPU time: on a shared machine the wall clock also counts other processes' turns.
    const double mbps = double(input.size()) * rounds / cpu / 1e6;
    std::printf("%-28s %8.1f MB/s CPU  %8.1f MB/s wall  (%zu events, %zu data bytes)\n", name, mbps, wallMbps, events / std::size_t(rounds),
        bytes / std::size_t(rounds));
    if (mbps < 200)
        ++g_failures;
}

} // namespace

int main(int argc, char **argv)
{
    const std::size_t size = std::size_t(argc > 1 ? std::max(1, std::atoi(argv[1])) : 48) * 1024 * 1024;
    // Small JSON-RPC messages with ids, as a Streamable HTTP server sends them.
    std::string small;
    for (int i = 0; small.size() < size; ++i)
        small += "id: " + std::to_string(i)
            + "\nevent: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\","
              "\"params\":{\"level\":\"info\",\"data\":\"line "
            + std::to_string(i) + " of the log\"}}\n\n";
    run("small messages, LF", small, 16384, 3);

    std::string crlf;
    for (int i = 0; crlf.size() < size; ++i)
        crlf += "id: " + std::to_string(i) + "\r\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"result\":{}}\r\n\r\n";
    run("small messages, CRLF", crlf, 16384, 3);

    // One huge tool result in a single data line.
    const std::size_t hugeSize = argc > 1 ? size : std::size_t(64'000'000);
    const std::string big = "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"text\":\"" + std::string(hugeSize, 'x') + "\"}}\n\n";
    run("one huge event", big, 16384, 3);

    return g_failures && !std::getenv("CORVANTA_BENCH_SMOKE") ? 1 : 0;
}
