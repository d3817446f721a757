#pragma once

#include <functional>

class QObject;

namespace corvanta::host {

// Turns SIGTERM, SIGINT and SIGHUP into a call of `handler(signal)` on the thread that owns
// `context`, from its event loop (the signal handler itself only writes a byte to a pipe).
// A failure of the handler is reported as a warning, never thrown back into the loop.
void watchExitSignals(QObject *context, std::function<void(int signal)> handler);

} // namespace corvanta::host
