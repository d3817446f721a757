// The call history on disk: newest first, at most 100 per configuration, damaged entries left
// out; and its command lines, split by a real shell and read by the CLI's own parser.
#include "TestSupport.h"

#include "cli/CliOptions.h"
#include "connections/CallHistory.h"
#include "connections/ConnectionStore.h"
#include "host/KeyValueStore.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanta;

namespace {

CallRecord callOf(const QString &tool, const Json &arguments)
{
    CallRecord call;
    call.tool = tool;
    call.arguments = arguments;
    call.time = QDateTime::currentDateTimeUtc();
    call.durationMs = 7;
    return call;
}

// The words a POSIX shell makes of the line.
QStringList shellWords(const QString &line)
{
    QProcess sh;
    sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\0' ") + line});
    if (!sh.waitForFinished(10000))
        return {};
    QStringList words = QString::fromUtf8(sh.readAllStandardOutput()).split(QChar(0));
    words.removeLast(); // after the last terminator
    return words;
}

} // namespace

class TestCallHistory : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheNewestHundredPerConfiguration()
    {
        QTemporaryDir dir;
        host::KeyValueStore storage(dir.path());
        ConnectionStore store(&storage, nullptr);
        test::waitTask(store.load());
        const QString a = store.addConfig(QStringLiteral("a"));
        const QString b = store.addConfig(QStringLiteral("b"));
        {
            CallHistory history(&store, dir.path());
            for (int i = 0; i < CallHistory::kLimit + 5; ++i)
                history.record(a, callOf(QStringLiteral("t%1").arg(i), {{"i", i}}));
            CallRecord failed = callOf(QStringLiteral("broken"), Json::object());
            failed.outcome = CallRecord::Outcome::Failed;
            failed.error = QStringLiteral("MCP error -32001: tool exploded");
            history.record(b, failed);
            QCOMPARE(history.lastError(), QString());
        }
        CallHistory again(&store, dir.path());
        const QList<CallRecord> calls = again.calls(a);
        QCOMPARE(calls.size(), CallHistory::kLimit);
        QCOMPARE(calls.front().tool, QStringLiteral("t104"));
        QCOMPARE(calls.back().tool, QStringLiteral("t5"));
        QCOMPARE(calls.front().arguments, Json({{"i", 104}}));
        QCOMPARE(calls.front().durationMs, 7);
        QCOMPARE(again.calls(b).front().outcome, CallRecord::Outcome::Failed);
        QCOMPARE(again.calls(b).front().error, QStringLiteral("MCP error -32001: tool exploded"));
    }

    void damagedEntriesAreLeftOut()
    {
        QTemporaryDir dir;
        host::KeyValueStore storage(dir.path());
        ConnectionStore store(&storage, nullptr);
        test::waitTask(store.load());
        const QString a = store.addConfig(QStringLiteral("a"));
        const QString b = store.addConfig(QStringLiteral("b"));
        {
            host::KeyValueStore file(dir.path(), QString::fromLatin1(CallHistory::kFileName));
            const Json calls = Json::array({Json{{"tool", "ok"}, {"time", "2026-01-02T03:04:05.000Z"}, {"outcome", "isError"}},
                Json{{"tool", "no time"}, {"outcome", "ok"}}, Json{{"tool", "bad time"}, {"time", "yesterday"}, {"outcome", "ok"}},
                Json(42)});
            QVERIFY(file.set(a, toQString(calls.dump())));
            QVERIFY(file.set(b, QStringLiteral("{not json")));
        }
        CallHistory history(&store, dir.path());
        QCOMPARE(history.calls(a).size(), 1);
        QCOMPARE(history.calls(a).front().outcome, CallRecord::Outcome::ToolError);
        QCOMPARE(history.calls(a).front().arguments, Json::object());
        QVERIFY(history.calls(b).isEmpty());
    }

    // A copied command names the connection as the user knows it, unless another one shares the
    // name, and a CLI that is not on PATH by the path where it lies.
    void commandLineNamesConnectionAndProgram()
    {
        QTemporaryDir dir;
        host::KeyValueStore storage(dir.path());
        ConnectionStore store(&storage, nullptr);
        test::waitTask(store.load());
        const QString alone = store.addConfig(QStringLiteral("Local files"));
        const QString twin = store.addConfig(QStringLiteral("Twin"));
        store.addConfig(QStringLiteral("Twin"));
        const QString unnamed = store.addConfig(QString());
        store.updateConfig(unnamed, {{"name", ""}});
        CallHistory history(&store, dir.path());
        const CallRecord call = callOf(QStringLiteral("echo"), {{"message", "hi"}});

        QTemporaryDir bin;
        QFile program(bin.filePath(QStringLiteral("corvanta-cli")));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.close();
        const QString noCli = QDir(dir.path()).filePath(QStringLiteral("empty"));
        // The words of the command made with PATH set to `searchPath` (read back with the real PATH).
        const auto words = [&](const QString &searchPath, const QString &id, const QString &programDir) {
            const QByteArray path = qgetenv("PATH");
            qputenv("PATH", QFile::encodeName(searchPath));
            const QString line = history.commandLine(id, call, programDir);
            qputenv("PATH", path);
            return shellWords(line);
        };
        QCOMPARE(words(dir.path(), alone, noCli).mid(0, 3), QStringList({"corvanta-cli", "--config", "Local files"}));
        QCOMPARE(words(dir.path(), twin, noCli).value(2), twin);
        QCOMPARE(words(dir.path(), unnamed, noCli).value(2), unnamed);
        // Not executable: nothing to point at.
        QCOMPARE(words(dir.path(), alone, bin.path()).value(0), QStringLiteral("corvanta-cli"));
        QVERIFY(program.setPermissions(program.permissions() | QFile::ExeOwner));
        QCOMPARE(words(dir.path(), alone, bin.path()).value(0), program.fileName());
        // On PATH, the name is enough.
        QCOMPARE(words(bin.path(), alone, bin.path()).value(0), QStringLiteral("corvanta-cli"));
    }

    void commandLinesReadBackAsTheSameCall_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("arguments");
        QTest::newRow("none") << "get-env"
                              << "{}";
        QTest::newRow("plain text") << "echo"
                                    << "{\"message\":\"hi\"}";
        QTest::newRow("text that looks like a number") << "echo"
                                                       << "{\"message\":\"123\"}";
        QTest::newRow("quotes, spaces, dollars") << "echo"
                                                 << "{\"message\":\"it's \\\"quoted\\\" $HOME `x` \\\\ end\"}";
        QTest::newRow("line break and unicode") << "echo"
                                                << "{\"message\":\"two\\nlines · ünï\"}";
        QTest::newRow("empty text") << "echo"
                                    << "{\"message\":\"\"}";
        QTest::newRow("numbers, booleans, null") << "get-sum"
                                                 << "{\"a\":1,\"b\":2.5,\"flag\":false,\"none\":null}";
        QTest::newRow("nested") << "t"
                                << "{\"obj\":{\"k\":[1,\"two\",{\"x\":null}]}}";
        QTest::newRow("tool name with a space") << "my tool"
                                                << "{\"a\":\"b\"}";
    }
    void commandLinesReadBackAsTheSameCall()
    {
        QFETCH(QString, tool);
        QFETCH(QString, arguments);
        const Json args = *parseJson(toStd(arguments));
        const QString line = CallHistory::cliCommand(QStringLiteral("cfg-1"), callOf(tool, args));
        const QStringList words = shellWords(line);
        QCOMPARE(words.value(0), QStringLiteral("corvanta-cli"));
        const cli::CliOptions options = cli::parseCommandLine(words.mid(1));
        QCOMPARE(options.configName, QStringLiteral("cfg-1"));
        QCOMPARE(options.operation, QStringLiteral("tools/call"));
        QCOMPARE(options.params["name"], Json(toStd(tool)));
        QCOMPARE(options.params["arguments"], args);
    }
};

QTEST_GUILESS_MAIN(TestCallHistory)
#include "tst_callhistory.moc"
