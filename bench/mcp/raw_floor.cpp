// The fastest a client can go against bench-server.js: blocking writes and reads on bare pipes,
// no parsing. Gives the round-trip ceiling that the fixture itself sets. With --era 2026-07-28,
// the same against modern-bench-server.mjs, each request carrying the `_meta` of that revision.
// Usage: mcp_bench_raw [--era 2026-07-28] [n]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const bool modern = argc > 2 && std::strcmp(argv[1], "--era") == 0 && std::strcmp(argv[2], "2026-07-28") == 0;
    if (modern)
        argv += 2, argc -= 2;
    const long n = argc > 1 ? std::atol(argv[1]) : 20000;
    const std::string meta = modern ? ",\"_meta\":{\"io.modelcontextprotocol/protocolVersion\":\"2026-07-28\","
                                      "\"io.modelcontextprotocol/clientInfo\":{\"name\":\"raw\",\"version\":\"0\"},"
                                      "\"io.modelcontextprotocol/clientCapabilities\":{}}"
                                    : "";
    int toServer[2], fromServer[2];
    if (pipe(toServer) != 0 || pipe(fromServer) != 0)
        return 1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toServer[0], 0);
        dup2(fromServer[1], 1);
        close(toServer[1]);
        close(fromServer[0]);
        if (modern)
            execlp("node", "node", CORVANTA_MODERN_BENCH_SERVER, "stdio", static_cast<char *>(nullptr));
        else
            execlp("node", "node", CORVANTA_BENCH_SERVER, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(toServer[0]);
    close(fromServer[1]);
    char buffer[65536];
    auto started = std::chrono::steady_clock::now();
    rusage cpuStarted{};
    for (long i = -200; i < n; ++i) {
        if (i == 0) {
            started = std::chrono::steady_clock::now();
            getrusage(RUSAGE_SELF, &cpuStarted);
        }
        const std::string request = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i + 1000)
            + ",\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":{\"text\":\"hello\"}" + meta + "}}\n";
        if (write(toServer[1], request.data(), request.size()) != ssize_t(request.size()))
            return 1;
        for (;;) {
            const ssize_t got = read(fromServer[0], buffer, sizeof buffer);
            if (got <= 0)
                return 1;
            if (buffer[got - 1] == '\n')
                break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rusage cpu{};
    getrusage(RUSAGE_SELF, &cpu);
    const auto micros = [](const timeval &a, const timeval &b) {
        return double(a.tv_sec - b.tv_sec) * 1e6 + double(a.tv_usec - b.tv_usec);
    };
    const double system = micros(cpu.ru_stime, cpuStarted.ru_stime), user = micros(cpu.ru_utime, cpuStarted.ru_utime);
    std::printf("{\"impl\":\"raw\",%s\"workload\":\"roundtrips\",\"n\":%ld,\"seconds\":%.6f,\"rate\":%.1f,"
                "\"cpuMicrosPerCall\":%.2f,\"systemMicrosPerCall\":%.2f}\n",
        modern ? "\"era\":\"2026-07-28\"," : "", n, seconds, double(n) / seconds, (user + system) / double(n), system / double(n));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 0;
}
