#pragma once

#include "cli/CliOptions.h"
#include "connections/ConnectionConfig.h"

#include <QCoro/QCoroTask>

namespace corvanta::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitToolError = 3;

// A failure as standard error reports it: text for people, or with --json-errors one line
// {"error":{"kind":…,"code":…,"message":…}} for scripts.
struct CliFailure
{
    QString kind; // "usage", "connect", "request", "tool" or "interrupted"
    std::optional<qint64> code; // the MCP error code or HTTP status, when there is one
    QString message;
    QString hint; // the obvious next step, when there is one
    QStringList serverStderr; // the server's last lines, when they explain the failure
};
void reportFailure(const CliFailure &failure, bool json);

// Connects, runs the operation (or the conformance scenario), prints, closes. Never throws:
// every failure is printed to standard error and turned into the exit status.
QCoro::Task<int> runCli(CliOptions options);

// SIGINT, SIGTERM or SIGHUP: a request that is running is cancelled at the server first (the run
// then ends with 128 + signal); otherwise the application exits with that status at once.
void interruptRun(int signal);

// The connection configuration of the command line's server (a program or a URL).
ConnectionConfig cliConnectionConfig(const CliOptions &options);

// The stdio settings' argument line that splits back into exactly these words; nullopt when
// one word holds white space and both kinds of quote.
std::optional<QString> joinArgs(const QStringList &words);

} // namespace corvanta::cli
