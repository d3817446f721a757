#include "cli/SuiteCommands.h"

#include "cli/CliRunner.h"
#include "connections/Connector.h"
#include "connections/ServerSnapshot.h"
#include "mcp/StdioTransport.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <cstdio>

namespace corvanta::cli {

namespace {

[[noreturn]] void fail(const QString &message) { throw UsageError(message.toStdString()); }

void writeLine(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes += '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
}

// "pass 3 tools/call echo: succeeds"; `call` is "3 tools/call echo".
QString assertionLine(const QString &call, const AssertionResult &result)
{
    QString line = (result.passed ? QStringLiteral("pass ") : QStringLiteral("FAIL ")) + call + QStringLiteral(": ") + result.label;
    if (!result.passed)
        line += QStringLiteral(" — expected ") + result.expected + QStringLiteral(", got ") + result.actual;
    return line;
}

QCoro::Task<int> runCollectionCommand(Connector &connector, QString liveId, const CliOptions &options, Collection collection)
{
    const auto shared = std::make_shared<const Collection>(std::move(collection));
    auto running = runCollection(
        connector.registry(), liveId, shared,
        [shared](const CallRun &run) {
            const QString call = QString::number(run.index + 1) + QLatin1Char(' ') + shared->calls[run.index].title();
            for (const AssertionResult &result : run.results)
                writeLine(assertionLine(call, result));
        },
        false);
    const CollectionRun run = co_await running;
    const std::size_t failed = run.failedCount();
    const std::size_t count = run.assertionCount();
    writeLine(QStringLiteral("%1 of %2 assertions passed in %3 calls (%4 ms)")
                  .arg(count - failed)
                  .arg(count)
                  .arg(run.calls.size())
                  .arg(run.elapsedMs));
    std::fflush(stdout);
    if (options.junitFile) {
        const QByteArray xml = junitXml(QFileInfo(options.collectionFile).fileName(), *shared, run);
        QSaveFile file(*options.junitFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size() || !file.commit())
            throw Error(QStringLiteral("cannot write %1: %2").arg(*options.junitFile, file.errorString()));
    }
    co_return failed == 0 ? kExitOk : kExitAssertionFailed;
}

QCoro::Task<Json> baseSnapshot(Connector &connector, const CliOptions &options, std::function<void(const QString &)> serverStderr)
{
    CliOptions base;
    base.command = options.baseCommand;
    base.args = options.baseArgs;
    base.url = options.baseUrl;
    base.requestTimeout = options.requestTimeout;
    base.resetTimeoutOnProgress = options.resetTimeoutOnProgress;
    base.maxTotalTimeout = options.maxTotalTimeout;
    base.protocol = options.protocol;
    ConnectionConfig config = cliConnectionConfig(base);
    auto opening = connector.openLiveConnection(config, nullptr, std::move(serverStderr));
    const auto connection = co_await opening;
    const QString id = connection->id;
    std::exception_ptr failure;
    Json snapshot;
    try {
        auto taking = takeSnapshot(connector.registry(), id);
        snapshot = co_await taking;
    } catch (...) {
        failure = std::current_exception();
    }
    auto closing = connector.closeConnection(id);
    co_await closing;
    if (failure)
        std::rethrow_exception(failure);
    co_return snapshot;
}

QCoro::Task<int> diffCommand(Connector &connector, QString liveId, const CliOptions &options, std::optional<Json> snapshot,
    std::function<void(const QString &)> serverStderr)
{
    if (!snapshot) {
        auto taking = baseSnapshot(connector, options, std::move(serverStderr));
        snapshot = co_await taking;
    }
    auto current = takeSnapshot(connector.registry(), liveId);
    const Json now = co_await current;
    const std::vector<ServerChange> changes = diffSnapshots(*snapshot, now);
    int breaking = 0;
    for (const ServerChange &change : changes) {
        writeLine(changeLine(change));
        breaking += change.breaking.isEmpty() ? 0 : 1;
    }
    if (changes.empty())
        writeLine(QStringLiteral("no changes"));
    else
        writeLine(QStringLiteral("%1 changes, %2 breaking").arg(changes.size()).arg(breaking));
    std::fflush(stdout);
    co_return breaking ? kExitFailed : kExitOk;
}

} // namespace

bool isSuiteOperation(const QString &operation)
{
    return operation == QLatin1String("run") || operation == QLatin1String("snapshot") || operation == QLatin1String("diff");
}

bool takeSuiteOption(CliOptions &options, const QString &argument, const std::function<std::optional<QString>(QLatin1String)> &take)
{
    if (auto v = take(QLatin1String("--junit"))) {
        options.junitFile = *v;
    } else if (auto v = take(QLatin1String("--snapshot"))) {
        options.snapshotFile = *v;
    } else if (auto v = take(QLatin1String("--base-stdio"))) {
        const QStringList words = mcp::tokenizeArgs(*v);
        if (words.isEmpty())
            fail(QStringLiteral("--base-stdio needs a command"));
        options.baseCommand = words.front();
        options.baseArgs = words.mid(1);
    } else if (auto v = take(QLatin1String("--base-url"))) {
        if (!v->startsWith(QLatin1String("http://"), Qt::CaseInsensitive) && !v->startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            fail(QStringLiteral("not an http(s) URL: ") + *v);
        options.baseUrl = *v;
    } else {
        return false;
    }
    Q_UNUSED(argument);
    return true;
}

void addSuiteOperands(CliOptions &options, const QStringList &operands)
{
    const QString &operation = options.operation;
    const bool hasBase = !options.baseCommand.isEmpty() || !options.baseUrl.isEmpty();
    if (operation == QLatin1String("run")) {
        if (operands.size() != 1)
            fail(QStringLiteral("run takes one argument: the collection file"));
        options.collectionFile = operands.front();
    } else if (!operands.isEmpty()) {
        fail(QStringLiteral("%1 takes no arguments").arg(operation));
    }
    if (options.junitFile && operation != QLatin1String("run"))
        fail(QStringLiteral("--junit applies to run"));
    if (operation == QLatin1String("diff")) {
        if (int(options.snapshotFile.has_value()) + int(!options.baseCommand.isEmpty()) + int(!options.baseUrl.isEmpty()) != 1)
            fail(QStringLiteral("diff compares with one of --snapshot FILE, --base-stdio \"COMMAND ARGS\" or --base-url URL"));
    } else if (options.snapshotFile || hasBase) {
        fail(QStringLiteral("--snapshot, --base-stdio and --base-url apply to diff"));
    }
}

void checkSuiteOptions(const CliOptions &options)
{
    if (isSuiteOperation(options.operation))
        return;
    if (options.junitFile)
        fail(QStringLiteral("--junit applies to run"));
    if (options.snapshotFile || !options.baseCommand.isEmpty() || !options.baseUrl.isEmpty())
        fail(QStringLiteral("--snapshot, --base-stdio and --base-url apply to diff"));
}

QString suiteHelpText()
{
    return QStringLiteral("Collections, snapshots and comparisons:\n"
                          "  run COLLECTION.json         run the collection's calls in order, one line per assertion\n"
                          "  --junit FILE                with run: also write the results as JUnit XML\n"
                          "  snapshot                    print what the server offers (tools, resources,\n"
                          "                              templates, prompts) as JSON, to compare with later\n"
                          "  diff --snapshot FILE        compare the server with a saved snapshot\n"
                          "  diff --base-stdio \"COMMAND ARGS\" | --base-url URL\n"
                          "                              compare the server with another (the base, taken as older)\n");
}

SuiteInput loadSuiteInput(const CliOptions &options)
{
    SuiteInput input;
    try {
        if (!options.collectionFile.isEmpty())
            input.collection = loadCollection(options.collectionFile);
        if (options.snapshotFile)
            input.snapshot = loadSnapshot(*options.snapshotFile);
    } catch (const Error &e) {
        throw UsageError(e.what());
    }
    return input;
}

QCoro::Task<int> runSuiteOperation(
    Connector &connector, QString liveId, const CliOptions &options, SuiteInput input, std::function<void(const QString &)> serverStderr)
{
    if (options.operation == QLatin1String("run")) {
        auto task = runCollectionCommand(connector, liveId, options, std::move(*input.collection));
        co_return co_await task;
    }
    if (options.operation == QLatin1String("snapshot")) {
        auto taking = takeSnapshot(connector.registry(), liveId);
        const Json snapshot = co_await taking;
        std::string text = dumpJson(snapshot, options.compact ? -1 : 2);
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        co_return kExitOk;
    }
    auto task = diffCommand(connector, liveId, options, std::move(input.snapshot), std::move(serverStderr));
    co_return co_await task;
}

QByteArray junitXml(const QString &suiteName, const Collection &collection, const CollectionRun &run)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), suiteName);
    xml.writeAttribute(QStringLiteral("tests"), QString::number(run.assertionCount()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(run.failedCount()));
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"), QString::number(double(run.elapsedMs) / 1000.0, 'f', 3));
    for (const CallRun &call : run.calls) {
        const CollectionCall &saved = collection.calls[call.index];
        const QString className = suiteName + QStringLiteral(".call ") + QString::number(call.index + 1) + QLatin1Char(' ') + saved.title();
        for (const AssertionResult &result : call.results) {
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("classname"), className);
            xml.writeAttribute(QStringLiteral("name"), result.label);
            xml.writeAttribute(QStringLiteral("time"), QString::number(double(call.answer.elapsedMs) / 1000.0, 'f', 3));
            if (!result.passed) {
                xml.writeStartElement(QStringLiteral("failure"));
                xml.writeAttribute(
                    QStringLiteral("message"), QStringLiteral("expected ") + result.expected + QStringLiteral(", got ") + result.actual);
                xml.writeAttribute(QStringLiteral("type"), QStringLiteral("assertion"));
                xml.writeCharacters(
                    QStringLiteral("expected: ") + result.expected + QStringLiteral("\nactual: ") + result.actual + QLatin1Char('\n'));
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

} // namespace corvanta::cli
