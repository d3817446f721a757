#include "cli/CliOptions.h"
#include "cli/CliRunner.h"
#include "host/AppPaths.h"
#include "host/ExitSignals.h"
#include "host/HostHttpClient.h"
#include "host/ProcessLauncher.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdio>

using namespace corvanta;

namespace {

QCoro::Task<void> runAndQuit(cli::CliOptions options)
{
    int status = cli::kExitFailed;
    try {
        auto task = cli::runCli(std::move(options));
        status = co_await task;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "corvanta-cli: %s\n", e.what());
    }
    // A killed server is reaped before the exit, so no process object is destroyed while it runs,
    // and aborted HTTP requests end, so no coroutine is left waiting for a turn that never comes.
    // (Polled: the launcher deletes a process object when it ends, which an awaiter would not survive.)
    const auto running = [] {
        if (host::HostHttpClient::requestsInFlight() > 0)
            return true;
        for (QProcess *process : host::ProcessLauncher::instance().findChildren<QProcess *>())
            if (process->state() != QProcess::NotRunning)
                return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (running() && std::chrono::steady_clock::now() < deadline) {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(2));
        co_await pause;
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QString::fromLatin1(host::kProductName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(host::kAppVersion));
    QCoreApplication app(argc, argv);

    cli::CliOptions options;
    try {
        options = cli::parseCommandLine(app.arguments().mid(1), qEnvironmentVariable("MCP_CONFORMANCE_SCENARIO"));
    } catch (const cli::UsageError &e) {
        std::fprintf(stderr, "corvanta-cli: %s\nTry 'corvanta-cli --help'.\n", e.what());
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
    return app.exec();
}
