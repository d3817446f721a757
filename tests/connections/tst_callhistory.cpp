// The call history on disk: newest first, at most 100 per configuration, read off the GUI thread;
// whatever of the file cannot be read is kept aside before anything is written, and the history
// view says where. And its command lines, split by a real shell and read by the CLI's own parser.
#include "TestSupport.h"

#include "cli/CliOptions.h"
#include "connections/CallHistory.h"
#include "connections/ConnectionStore.h"
#include "host/KeyValueStore.h"
#include "ui/features/CallHistoryView.h"

#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanta;

namespace {

// Outcome and error keep their defaults, so a test that needs a failure sets them afterwards. The
// time must be filled in, because an entry without a valid time is dropped when the history is
// loaded again.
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
    // The line is pasted behind printf's format, so sh itself does the splitting and unquoting.
    // printf repeats its format for each word and ends it with a NUL byte, which no argument can
    // contain, so blanks and line breaks inside a word survive.
    sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\0' ") + line});
    // A shell that doesn't finish within ten seconds gives an empty list. The caller reads the
    // first word with value(0), which is then an empty text, so the comparison fails instead of
    // reading out of range.
    if (!sh.waitForFinished(10000))
        return {};
    QStringList words = QString::fromUtf8(sh.readAllStandardOutput()).split(QChar(0));
    words.removeLast(); // after the last terminator
    return words;
}

bool waitLoaded(const CallHistory &history)
{
    return test::waitFor([&] { return history.isLoaded(); }, 10000);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
            QVERIFY(waitLoaded(history));
            for (int i = 0; i < CallHistory::kLimit + 5; ++i)
                history.record(a, callOf(QStringLiteral("t%1").arg(i), {{"i", i}}));
            CallRecord failed = callOf(QStringLiteral("broken"), Json::object());
            failed.outcome = CallRecord::Outcome::Failed;
            failed.error = QStringLiteral("MCP error -32001: tool exploded");
            history.record(b, failed);
            QCOMPARE(history.lastError(), QString());
        }
        CallHistory again(&store, dir.path());
        QVERIFY(waitLoaded(again));
        QCOMPARE(again.loadNotice(), QString());
        const QList<CallRecord> calls = again.calls(a);
        QCOMPARE(calls.size(), CallHistory::kLimit);
        QCOMPARE(calls.front().tool, QStringLiteral("t104"));
        QCOMPARE(calls.back().tool, QStringLiteral("t5"));
        QCOMPARE(calls.front().arguments, Json({{"i", 104}}));
        QCOMPARE(calls.front().durationMs, 7);
        QCOMPARE(again.calls(b).front().outcome, CallRecord::Outcome::Failed);
        QCOMPARE(again.calls(b).front().error, QStringLiteral("MCP error -32001: tool exploded"));
    }

    // Each file below has something that cannot be read ("A" and "B" stand for the two
    // configurations' ids). Whatever can be read is listed; the file as it was is kept aside
    // (moved when none of it could be read, copied otherwise) and the next call overwrites
    // nothing that was not kept; the history view says where the file went.
    void unreadableFilesAreKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("readCalls"); // of A
        QTest::addColumn<bool>("moved");
        const QByteArray good = R"([{"tool":"ok","time":"2026-01-02T03:04:05.000Z","outcome":"isError"}])";
        const QByteArray goodText = QByteArray::fromStdString(Json(good.toStdString()).dump());
        QTest::newRow("calls a number") << "{\"A\": " + goodText + ", \"B\": 42}" << 1 << false;
        QTest::newRow("calls an object") << "{\"A\": " + goodText + ", \"B\": {\"tool\": \"x\"}}" << 1 << false;
        QTest::newRow("calls text that is not JSON") << "{\"A\": " + goodText + ", \"B\": \"{not json\"}" << 1 << false;
        QTest::newRow("calls text that is not a list") << "{\"A\": " + goodText + ", \"B\": \"{}\"}" << 1 << false;
        QTest::newRow("entries without time, bad time, not an object")
            << QByteArray(R"({"A": [{"tool":"ok","time":"2026-01-02T03:04:05.000Z","outcome":"isError"},)"
                          R"({"tool":"no time","outcome":"ok"},{"tool":"bad time","time":"yesterday","outcome":"ok"},42]})")
            << 1 << false;
        QTest::newRow("setting a number") << "{\"keepHistory\": 3, \"A\": " + good + "}" << 1 << false;
        QTest::newRow("not JSON at all") << QByteArray("{\"A\": [{\"tool\"") << 0 << true;
        QTest::newRow("not an object") << QByteArray("[1, 2]") << 0 << true;
        QByteArray huge = "{\"A\": " + goodText + ", \"B\": \"";
        huge.append(QByteArray(int(CallHistory::kFileSizeLimit), 'x'));
        huge.append("\"}");
        QTest::newRow("larger than the bound") << huge << 0 << true;
    }
    void unreadableFilesAreKeptAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, readCalls);
        QFETCH(bool, moved);
        QTemporaryDir dir;
        host::KeyValueStore storage(dir.path());
        ConnectionStore store(&storage, nullptr);
        test::waitTask(store.load());
        const QString a = store.addConfig(QStringLiteral("a"));
        const QString b = store.addConfig(QStringLiteral("b"));
        const QString path = dir.filePath(QString::fromLatin1(CallHistory::kFileName));
        const bool small = content.size() < 1024 * 1024;
        if (small) {
            content.replace("\"A\"", "\"" + a.toUtf8() + "\"");
            content.replace("\"B\"", "\"" + b.toUtf8() + "\"");
        }
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), qint64(content.size()));
        }
        if (moved)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("was damaged; kept as"));

        CallHistory history(&store, dir.path());
        QVERIFY(!history.isLoaded()); // read on the thread pool, not in the constructor
        QVERIFY(waitLoaded(history));
        if (small)
            QCOMPARE(history.calls(a).size(), readCalls);
        const QStringList aside = QDir(dir.path()).entryList({"history.unloadable-*"});
        QCOMPARE(aside.size(), 1);
        const QString asidePath = dir.filePath(aside.first());
        QVERIFY2(history.loadNotice().endsWith("kept as " + asidePath), qPrintable(history.loadNotice()));
        QCOMPARE(QFile::permissions(asidePath) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        history.record(a, callOf(QStringLiteral("next"), Json::object()));
        QCOMPARE(history.lastError(), QString());
        QCOMPARE(fileBytes(asidePath), content);
        QCOMPARE(history.calls(a).size(), readCalls + 1);

        // Said where the user looks at the history.
        ui::CallHistoryView view(&history, a);
        QVERIFY(view.notice()->isVisibleTo(&view));
        QCOMPARE(view.notice()->text(), history.loadNotice());
    }

    // The setting is honoured as a boolean as well as the text the app writes.
    void keepSettingTakesBothForms_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<bool>("keeps");
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("\"false\"") << QByteArray("\"false\"") << false;
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("\"true\"") << QByteArray("\"true\"") << true;
    }
    void keepSettingTakesBothForms()
    {
        QFETCH(QByteArray, setting);
        QFETCH(bool, keeps);
        QTemporaryDir dir;
        host::KeyValueStore storage(dir.path());
        ConnectionStore store(&storage, nullptr);
        test::waitTask(store.load());
        const QString a = store.addConfig(QStringLiteral("a"));
        const QString path = dir.filePath(QString::fromLatin1(CallHistory::kFileName));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"keepHistory\": " + setting + "}");
        }
        CallHistory history(&store, dir.path());
        QVERIFY(waitLoaded(history));
        QCOMPARE(history.keeps(), keeps);
        QCOMPARE(history.loadNotice(), QString());
        ui::CallHistoryView view(&history, a);
        QCOMPARE(view.keepBox()->isChecked(), keeps);
        history.record(a, callOf(QStringLiteral("t"), Json::object()));
        QCOMPARE(fileBytes(path).contains(a.toUtf8()), keeps);
    }

    // Calls made while the file is still being read come first, and the file's calls stay.
    void callsRecordedWhileReadingAreMerged()
    {
        QTemporaryDir dir;
        host::KeyValueStore storage(dir.path());
        ConnectionStore store(&storage, nullptr);
        test::waitTask(store.load());
        const QString a = store.addConfig(QStringLiteral("a"));
        {
            CallHistory first(&store, dir.path());
            QVERIFY(waitLoaded(first));
            first.record(a, callOf(QStringLiteral("old1"), Json::object()));
            first.record(a, callOf(QStringLiteral("old2"), Json::object()));
        }
        CallHistory history(&store, dir.path());
        QVERIFY(!history.isLoaded());
        history.record(a, callOf(QStringLiteral("new"), Json::object()));
        QVERIFY(waitLoaded(history));
        const auto tools = [](const QList<CallRecord> &calls) {
            QStringList out;
            for (const CallRecord &call : calls)
                out << call.tool;
            return out;
        };
        QCOMPARE(tools(history.calls(a)), (QStringList{"new", "old2", "old1"}));
        CallHistory again(&store, dir.path());
        QVERIFY(waitLoaded(again));
        QCOMPARE(tools(again.calls(a)), (QStringList{"new", "old2", "old1"}));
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
        // The value must come back as the text "123". If the reader took it for a number, the last
        // comparison in the test would fail.
        QTest::newRow("text that looks like a number") << "echo"
                                                       << "{\"message\":\"123\"}";
        QTest::newRow("quotes, spaces, dollars") << "echo"
                                                 << "{\"message\":\"it's \\\"quoted\\\" $HOME `x` \\\\ end\"}";
        // The JSON escape becomes a real line break inside one shell word, which is why shellWords
        // separates words by NUL and not by line.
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
        // Dereferenced without a check, so a new row must hold valid JSON in its arguments column.
        const Json args = *parseJson(toStd(arguments));
        const QString line = CallHistory::cliCommand(QStringLiteral("cfg-1"), callOf(tool, args));
        const QStringList words = shellWords(line);
        QCOMPARE(words.value(0), QStringLiteral("corvanta-cli"));
        // The program's name is cut off first; the parser gets just the words after it.
        const cli::CliOptions options = cli::parseCommandLine(words.mid(1));
        QCOMPARE(options.configName, QStringLiteral("cfg-1"));
        QCOMPARE(options.operation, QStringLiteral("tools/call"));
        QCOMPARE(options.params["name"], Json(toStd(tool)));
        QCOMPARE(options.params["arguments"], args);
    }
};

QTEST_MAIN(TestCallHistory)
#include "tst_callhistory.moc"
