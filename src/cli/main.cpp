#include "cli/CliOptions.h"
#include "cli/CliRunner.h"
#include "host/AppPaths.h"
#include "host/ExitSignals.h"
#include "host/HostHttpClient.h"
#include "host/ProcessLauncher.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>

using namespace corvanta;

namespace {

bool g_runEnded = false;

QCoro::Task<void> runAndQuit(cli::CliOptions options)
{
    int status = cli::kExitFailed;
    const bool json = options.jsonErrors;
    try {
        auto task = cli::runCli(std::move(options));
        status = co_await task;
    } catch (const std::exception &e) {
        cli::reportFailure({QStringLiteral("request"), std::nullopt, QString::fromUtf8(e.what()), {}, {}}, json);
    }
    g_runEnded = true;
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QString::fromLatin1(host::kProductName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(host::kAppVersion));
    QCoreApplication app(argc, argv);

    cli::CliOptions options;
    const QStringList arguments = app.arguments().mid(1);
    try {
        options = cli::parseCommandLine(arguments, qEnvironmentVariable("MCP_CONFORMANCE_SCENARIO"),
            qEnvironmentVariable("MCP_CONFORMANCE_PROTOCOL_VERSION"), qEnvironmentVariable("MCP_CONFORMANCE_CONTEXT"));
    } catch (const cli::UsageError &e) {
        cli::reportFailure({QStringLiteral("usage"), std::nullopt, QString::fromUtf8(e.what()), {}, {}}, cli::wantsJsonErrors(arguments));
        return cli::kExitUsage;
    }
    if (options.help) {
        std::fputs(cli::helpText().toUtf8().constData(), stdout);
        return cli::kExitOk;
    }
    if (options.version) {
        std::printf("corvanta-cli %s\n", host::kAppVersion);
        return cli::kExitOk;
    }

    // Children are killed on the way out, as in the app.
    host::ProcessLauncher::instance();
    // SIGINT, SIGTERM and SIGHUP end the run the normal way out, so the server's process group is
    // killed too (it runs in a session of its own and would outlive us otherwise); a request that
    // runs is cancelled at the server first.
    host::watchExitSignals(&app, [](int signal) { cli::interruptRun(signal); });
    // exit() only counts once the loop runs.
    QTimer::singleShot(0, &app, [options = std::move(options)]() mutable { runAndQuit(std::move(options)); });
    const int code = app.exec();
    if (!g_runEnded) {
        // A signal ended the loop before the run got far enough to cancel anything (connecting,
        // authorizing): its servers are killed and its requests aborted, and the run ends on that.
        host::ProcessLauncher::instance().killAll();
        host::HostHttpClient::abortAll();
    }
    // Killed servers are reaped and ended requests unwind before the exit, so nothing is left
    // running or waiting.
    host::finishPendingWork([] { return g_runEnded; }, std::chrono::seconds(2));
    return code;
}
