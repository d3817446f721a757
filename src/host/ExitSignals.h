#pragma once

#include <chrono>
#include <functional>

class QObject;

namespace corvanta::host {

// Turns SIGTERM, SIGINT and SIGHUP into a call of `handler(signal)` on the thread that owns
// `context`, from its event loop (the signal handler itself only writes a byte to a pipe).
// A failure of the handler is reported as a warning, never thrown back into the loop.
void watchExitSignals(QObject *context, std::function<void(int signal)> handler);

// After the main event loop has ended: runs the event loop's remaining work until `done` holds,
// no child process's end is still to be reported, no HTTP request is in flight and a pass finds
// nothing more to do, or until `timeout`. Coroutines that wait for a killed server or an aborted
// request end here instead of being left suspended when the process exits.
void finishPendingWork(const std::function<bool()> &done, std::chrono::milliseconds timeout);

} // namespace corvanta::host
