/*
 * Moves SIGTERM, SIGINT and SIGHUP from signal context into the event loop through a pipe, and
 * drains the loop before exit. The signal handler writes the number, a socket notifier reads it
 * back and calls the handler as ordinary code. The draining half runs on the calling thread's
 * dispatcher and stops at its deadline.
 */
#include "host/ExitSignals.h"

#include "host/HostHttpClient.h"
#include "host/ProcessLauncher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

namespace corvanta::host {

namespace {

// Read end first, then write end; -1 until created. Global because a signal handler receives
// nothing but the number.
int g_pipe[2] = {-1, -1};

extern "C" void noteSignal(int signal)
{
    // write() may change errno while the interrupted code is about to read it.
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void watchExitSignals(QObject *context, std::function<void(int signal)> handler)
{
    // A later call reuses the pipe. O_NONBLOCK ends the read loop below once the pipe is empty and
    // keeps noteSignal() from hanging on a full one.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("signals: cannot create the signal pipe: %s", strerror(errno));
        return;
    }
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
        char byte = 0;
        // Several signals may share one activation.
        while (::read(g_pipe[0], &byte, 1) == 1) {
            try {
                handler(int(byte));
            } catch (const std::exception &e) {
                qWarning("signals: ending the application failed: %s", e.what());
            } catch (...) {
                qWarning("signals: ending the application failed");
            }
        }
    });
    struct sigaction action
    {
    };
    // Installed last, so the pipe already exists when noteSignal() runs.
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void finishPendingWork(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return;
    const QDeadlineTimer deadline(timeout);
    const auto busy = [&] {
        // An empty `done` counts as fulfilled.
        return (done && !done()) || ProcessLauncher::instance().liveChildren() > 0 || HostHttpClient::requestsInFlight() > 0;
    };
    {
        QTimer tick; // wakes the wait below, so the deadline is seen
        tick.start(20);
        while (busy() && !deadline.hasExpired())
            dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    }
    // What is ready now (resumptions queued for the next turn, 0 ms timers) still runs.
    while (!deadline.hasExpired() && dispatcher->processEvents(QEventLoop::AllEvents)) { }
    // Runs after a timeout too, so objects given to deleteLater() are still destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace corvanta::host
