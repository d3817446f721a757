#pragma once

#include "cli/CliOptions.h"
#include "connections/ConnectionConfig.h"

#include <QCoro/QCoroTask>

namespace corvanta {
class ConnectionRegistry;
}

namespace corvanta::cli {

// Reads --task, --ttl MS, --extension NAME and --no-extension NAME at arguments[index] (moving the
// index past a value); false when the argument is none of them.
bool takeTaskOption(CliOptions &options, const QStringList &arguments, qsizetype &index);
// The operands of tasks/get ID, tasks/result ID, tasks/cancel ID and tasks/update ID key=value...
void addTaskOperands(CliOptions &options, const QStringList &operands);
// Whether the task options fit the operation; throws UsageError otherwise.
void checkTaskOptions(const CliOptions &options);
QString taskHelpText();

// The command line's extension switches, over the configuration's.
void applyExtensionOptions(ConnectionConfig &config, const CliOptions &options);

// tools/call --task: starts the task, tells each change of its status on standard error and
// yields the tool's result once it ended; a task that failed, was cancelled or whose state became
// unknown fails the run.
// SIGINT and the like while tools/call --task follows a task: the task is cancelled at the server,
// then the run exits with 128 + signal. False when no task is being followed.
bool interruptTask(int signal);

QCoro::Task<Json> runTaskCall(const ConnectionRegistry &registry, QString liveId, CliOptions options);

} // namespace corvanta::cli
