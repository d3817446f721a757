#pragma once

// corvanta-cli run, snapshot and diff: a collection of saved calls run with its assertions, what a
// server offers written down, and two servers (or a server and a snapshot) compared.

#include "cli/CliOptions.h"
#include "connections/CollectionRun.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace corvanta {
class Connector;
}

namespace corvanta::cli {

// run: an assertion failed (the server answered, and not as the collection expects). Apart from 1,
// which says the run could not be judged at all, so that CI can tell a regression from a broken setup.
inline constexpr int kExitAssertionFailed = 4;

bool isSuiteOperation(const QString &operation);
// Takes --junit, --snapshot, --base-stdio or --base-url; `take` reads an option's value.
bool takeSuiteOption(CliOptions &options, const QString &argument, const std::function<std::optional<QString>(QLatin1String)> &take);
// The operands after run, snapshot or diff; throws UsageError.
void addSuiteOperands(CliOptions &options, const QStringList &operands);
// Throws UsageError when an operation other than these was given one of their options.
void checkSuiteOptions(const CliOptions &options);
QString suiteHelpText();

// The files the operation names, read before anything is started.
struct SuiteInput
{
    std::optional<Collection> collection;
    std::optional<Json> snapshot;
};
// Throws UsageError when a file cannot be read or is no collection / snapshot.
SuiteInput loadSuiteInput(const CliOptions &options);

// Runs the operation on the connected server and prints what it finds; the exit status.
// `serverStderr` hears the --base-* server's standard error. Throws when a request fails.
QCoro::Task<int> runSuiteOperation(
    Connector &connector, QString liveId, const CliOptions &options, SuiteInput input, std::function<void(const QString &)> serverStderr);

// The JUnit XML of a run: one test case per assertion, its failure saying expected and actual.
QByteArray junitXml(const QString &suiteName, const Collection &collection, const CollectionRun &run);

} // namespace corvanta::cli
