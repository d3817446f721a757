#include "host/ProcessLauncher.h"

#include <QCoro/QCoroTask>
#include <QtTest>

#include "TestSupport.h"

#include <csignal>

using namespace corvanta::host;

namespace {

// Collects one child's events as they arrive.
struct Recorder
{
    QList<ProcessEvent> events;
    // The returned function points back at this recorder, which must therefore stay in place while
    // events can still arrive. The tests wait for terminated() before they return, or keep the
    // recorder outside the launcher's scope.
    ProcessSink sink()
    {
        return [this](const ProcessEvent &e) { events.append(e); };
    }
    // Looks at the last event only, so it also relies on nothing following the end: output
    // delivered afterwards would turn it false again.
    bool terminated() const { return !events.isEmpty() && events.last().kind == ProcessEvent::Kind::Terminated; }
    QList<QByteArray> chunks(ProcessEvent::Kind kind) const
    {
        // Keeps the chunk borders as they were delivered, for tests about where output is split;
        // joined() drops them.
        QList<QByteArray> out;
        for (const auto &e : events)
            if (e.kind == kind)
                out.append(e.data);
        return out;
    }
    QByteArray joined(ProcessEvent::Kind kind) const { return chunks(kind).join(); }
};

quint32 spawnSh(ProcessLauncher &launcher, const QString &script, Recorder &rec, SpawnOptions options = {})
{
    // Returns once the child has been started, not when it ends; its output comes in later, while
    // the caller runs the event loop.
    return corvanta::test::waitTask(launcher.spawn("sh", {"-c", script}, options, rec.sink()));
}

QString spawnError(ProcessLauncher &launcher, const QString &program, const QStringList &args, SpawnOptions options = {})
{
    try {
        corvanta::test::waitTask(launcher.spawn(program, args, options, [](const ProcessEvent &) {}));
    } catch (const LauncherError &e) {
        return e.message();
    }
    // Distinct from an error text, so a program that starts against expectation shows up clearly
    // in the comparison.
    return QStringLiteral("<spawned>");
}

using corvanta::test::processAlive;

} // namespace

class TestProcessLauncher : public QObject
{
    Q_OBJECT
private slots:
    // Whatever program the user configured starts: a name found on PATH, an absolute path, or a
    // path relative to the child's working directory.
    void configuredProgramsStart()
    {
        ProcessLauncher launcher;
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("bin"));
        QFile tool(dir.path() + "/bin/my-server");
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\necho \"ran $*\"\n");
        tool.close();
        QVERIFY(tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner));

        Recorder absolute, relative, onPath;
        SpawnOptions inDir;
        inDir.cwd = dir.path();
        SpawnOptions withPath;
        withPath.envMode = SpawnOptions::Env::Merge;
        withPath.env.insert("PATH", dir.path() + "/bin");
        corvanta::test::waitTask(launcher.spawn("/bin/sh", {"-c", "echo ran absolute"}, {}, absolute.sink()));
        corvanta::test::waitTask(launcher.spawn("./bin/my-server", {"relative"}, inDir, relative.sink()));
        corvanta::test::waitTask(launcher.spawn("my-server", {"on", "path"}, withPath, onPath.sink()));
        QTRY_VERIFY(absolute.terminated() && relative.terminated() && onPath.terminated());
        QCOMPARE(absolute.joined(ProcessEvent::Kind::Stdout), QByteArray("ran absolute\n"));
        QCOMPARE(relative.joined(ProcessEvent::Kind::Stdout), QByteArray("ran relative\n"));
        QCOMPARE(onPath.joined(ProcessEvent::Kind::Stdout), QByteArray("ran on path\n"));

        // Missing programs are named when the spawn fails, before anything starts.
        for (const QString &missing :
            {QString("corvanta-no-such-program"), QString("SH"), QString("/nonexistent/corvanta/server"), QString("./bin/my-server")})
            QCOMPARE(spawnError(launcher, missing, {}), "program not found: " + missing);
        // A folder is not a program.
        QCOMPARE(spawnError(launcher, "./bin", {}, inDir), "program not found: ./bin");
    }

    void carriageReturnThenLineFeed()
    {
        ProcessLauncher launcher;
        Recorder separate, together;
        // The doubled backslashes leave \r and \n for the shell's printf to interpret, and %%
        // prints a single percent sign. The pause makes "50%" with its carriage return arrive well
        // before the rest.
        spawnSh(launcher, "printf '50%%\\r'; sleep 0.3; printf 'done\\n'", separate);
        spawnSh(launcher, "printf 'a\\rb\\nc\\n'", together);
        QTRY_VERIFY(separate.terminated());
        QTRY_VERIFY(together.terminated());
        // A carriage return with nothing behind it yet ends a chunk, as progress displays need. In
        // the other script text follows it at once, so "a\rb\n" stays whole and only line feeds
        // split.
        QCOMPARE(separate.chunks(ProcessEvent::Kind::Stdout), (QList<QByteArray>{"50%\r", "done\n"}));
        QCOMPARE(together.chunks(ProcessEvent::Kind::Stdout), (QList<QByteArray>{"a\rb\n", "c\n"}));
    }

    void allOutputBeforeTerminated()
    {
        ProcessLauncher launcher;
        Recorder rec;
        // A large burst and an unterminated tail, then an immediate exit.
        spawnSh(launcher,
            "i=0; while [ $i -lt 3000 ]; do echo \"line $i\"; i=$((i+1)); done; printf tail; "
            "echo oops >&2; exit 3",
            rec);
        QTRY_VERIFY(rec.terminated());
        QByteArray expected;
        for (int i = 0; i < 3000; ++i)
            expected += "line " + QByteArray::number(i) + "\n";
        // The last piece has no line feed; it must be handed on when the stream ends and not be
        // dropped.
        expected += "tail";
        QCOMPARE(rec.joined(ProcessEvent::Kind::Stdout), expected);
        QCOMPARE(rec.joined(ProcessEvent::Kind::Stderr), QByteArray("oops\n"));
        // With one chunk per line, the lines fill places 0 to 2999 and the tail comes after them.
        // Lines joined into fewer chunks would pull the tail into this range and fail the check.
        for (const QByteArray &chunk : rec.chunks(ProcessEvent::Kind::Stdout).mid(0, 3000))
            QVERIFY2(chunk.endsWith('\n'), chunk.constData());
        const ProcessEvent last = rec.events.last();
        // A normal exit sets the code and leaves the signal unset; the kill test further down
        // looks at the signal instead.
        QCOMPARE(last.code, std::optional<int>(3));
        QCOMPARE(last.signal, std::optional<int>());
        QCOMPARE(std::count_if(rec.events.cbegin(), rec.events.cend(),
                     [](const ProcessEvent &e) { return e.kind == ProcessEvent::Kind::Terminated; }),
            1);
    }

    // A line of megabytes comes in pieces of about a megabyte, unchanged; the lines after it are cut
    // as usual, and a burst of progress texts ending in CR alone is cut after each CR.
    void longLinesAndProgressBursts()
    {
        ProcessLauncher launcher;
        Recorder rec;
        spawnSh(launcher, "head -c 3800000 /dev/zero | tr '\\0' x; printf '\\nshort\\n'; printf '1%%\\r2%%\\r3%%\\r'; printf end", rec);
        QTRY_VERIFY_WITH_TIMEOUT(rec.terminated(), 20000);
        const QList<QByteArray> chunks = rec.chunks(ProcessEvent::Kind::Stdout);
        QCOMPARE(rec.joined(ProcessEvent::Kind::Stdout), QByteArray(3800000, 'x') + "\nshort\n1%\r2%\r3%\rend");
        QVERIFY(chunks.size() >= 4 + 3);
        QCOMPARE(chunks.mid(chunks.size() - 5), (QList<QByteArray>{"short\n", "1%\r", "2%\r", "3%\r", "end"}));
        for (const QByteArray &chunk : chunks.mid(0, chunks.size() - 5)) {
            QVERIFY(chunk.size() <= (1 << 20) + (64 << 10));
            QCOMPARE(chunk.count('\r'), 0);
            QVERIFY(chunk.indexOf('\n') < 0 || chunk.indexOf('\n') == chunk.size() - 1);
        }
        QVERIFY(chunks.at(chunks.size() - 6).endsWith('\n'));
    }

    void environmentAndDirectory()
    {
        ProcessLauncher launcher;
        QTemporaryDir dir;
        Recorder merged, empty, inherited, cwd;
        SpawnOptions mergeOptions;
        mergeOptions.envMode = SpawnOptions::Env::Merge;
        mergeOptions.env = {{"CORVANTA_PROBE", "42"}};
        // ${HOME:+has-home} prints the word only if HOME is set and not empty, which proves that
        // merging adds to the inherited variables and does not replace them.
        spawnSh(launcher, "echo \"$CORVANTA_PROBE ${HOME:+has-home}\"", merged, mergeOptions);
        SpawnOptions emptyOptions;
        emptyOptions.envMode = SpawnOptions::Env::Empty;
        // ${HOME-unset} prints "unset" only if HOME is missing altogether.
        spawnSh(launcher, "echo \"${HOME-unset}\"", empty, emptyOptions);
        // Has to be set before the spawn, because a child gets its environment when it starts. The
        // default options are expected to pass it on.
        qputenv("CORVANTA_INHERITED", "yes");
        spawnSh(launcher, "echo \"$CORVANTA_INHERITED\"", inherited);
        SpawnOptions cwdOptions;
        cwdOptions.cwd = dir.path();
        spawnSh(launcher, "pwd", cwd, cwdOptions);
        QTRY_VERIFY(merged.terminated() && empty.terminated() && inherited.terminated() && cwd.terminated());
        QCOMPARE(merged.joined(ProcessEvent::Kind::Stdout), QByteArray("42 has-home\n"));
        QCOMPARE(empty.joined(ProcessEvent::Kind::Stdout), QByteArray("unset\n"));
        QCOMPARE(inherited.joined(ProcessEvent::Kind::Stdout), QByteArray("yes\n"));
        // The temporary folder may be reached through a symbolic link, and pwd may print either
        // form, so both sides are resolved first.
        QCOMPARE(QFileInfo(QString::fromUtf8(cwd.joined(ProcessEvent::Kind::Stdout).trimmed())).canonicalFilePath(),
            QFileInfo(dir.path()).canonicalFilePath());

        SpawnOptions missing;
        // A missing working folder makes spawn itself fail with the system's text; the caller does
        // not have to wait for an event.
        missing.cwd = dir.path() + "/does-not-exist";
        QVERIFY(spawnError(launcher, "sh", {"-c", "true"}, missing).contains("No such file or directory"));
    }

    void pathInEnvironmentChangesSearch()
    {
        ProcessLauncher launcher;
        QTemporaryDir dir;
        QFile fake(dir.filePath("python3"));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        // Repeats its arguments, so the output shows both that this file was run and that the
        // arguments came through in order.
        fake.write("#!/bin/sh\necho fake-python \"$@\"\n");
        // QFile buffers writes, so without closing first the child could find an empty script.
        fake.close();
        fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        SpawnOptions options;
        options.envMode = SpawnOptions::Env::Merge;
        // The fake's folder stands first and wins over an installed python3; the usual folders
        // stay in the list for other tools.
        options.env = {{"PATH", dir.path() + ":/usr/bin:/bin"}};
        QCOMPARE(ProcessLauncher::findProgram("python3", options), dir.filePath("python3"));
        // The variable counts only for the options that carry it: with default options the search
        // does not see the temporary folder.
        QVERIFY(ProcessLauncher::findProgram("python3", {}) != dir.filePath("python3"));

        Recorder rec;
        corvanta::test::waitTask(launcher.spawn("python3", {"--version", "-x"}, options, rec.sink()));
        QTRY_VERIFY(rec.terminated());
        QCOMPARE(rec.joined(ProcessEvent::Kind::Stdout), QByteArray("fake-python --version -x\n"));
    }

    void writeAndUnknownIds()
    {
        ProcessLauncher launcher;
        Recorder rec;
        const quint32 id = spawnSh(launcher, "read a; read b; echo \"got $a $b\"", rec);
        // The two writes split a word. The child reads "first" and "second", so the bytes are
        // joined as they are, with no line feed added between calls.
        corvanta::test::waitTask(launcher.write(id, "first\nsec"));
        corvanta::test::waitTask(launcher.write(id, "ond\n"));
        QTRY_VERIFY(rec.terminated());
        QCOMPARE(rec.joined(ProcessEvent::Kind::Stdout), QByteArray("got first second\n"));
        QVERIFY(!launcher.isRunning(id));
        // The id is gone: both calls succeed and do nothing.
        corvanta::test::waitTask(launcher.write(id, "late\n"));
        corvanta::test::waitTask(launcher.kill(id));
        // An id that was not handed out here is treated like one that has ended.
        corvanta::test::waitTask(launcher.write(987654321, "x"));
        corvanta::test::waitTask(launcher.kill(987654321));
    }

    void killEndsWholeGroup()
    {
        ProcessLauncher launcher;
        Recorder rec;
        // The child starts a grandchild and reports its pid; the grandchild would outlive a plain kill.
        const quint32 id = spawnSh(launcher, "sleep 300 & echo $!; wait", rec);
        // The pid must have been printed before the kill, or there would be no grandchild to
        // check. The shell's wait keeps the child itself running until then.
        QTRY_VERIFY(!rec.joined(ProcessEvent::Kind::Stdout).isEmpty());
        const qint64 grandchild = rec.joined(ProcessEvent::Kind::Stdout).trimmed().toLongLong();
        QVERIFY(grandchild > 0);
        QVERIFY(processAlive(grandchild));

        corvanta::test::waitTask(launcher.kill(id));
        // The id is forgotten as soon as kill() returns, even though the Terminated event may
        // still be on its way.
        QVERIFY(!launcher.isRunning(id));
        corvanta::test::waitTask(launcher.kill(id)); // a second kill is a no-op
        QTRY_VERIFY(rec.terminated());
        QCOMPARE(rec.events.last().signal, std::optional<int>(SIGKILL));
        // Polls because the system may need a moment to clear away the orphaned process after the
        // signal.
        QTRY_VERIFY(!processAlive(grandchild));
    }

    void endWaitsForBothPipes()
    {
        ProcessLauncher launcher;
        Recorder rec;
        // The wrapper exits at once; what it left behind still writes to the same stdout and stderr.
        spawnSh(launcher, "(sleep 0.4; echo late; echo late-err >&2) & echo early; exit 5", rec);
        QTRY_VERIFY(rec.terminated());
        // The background part holds copies of both pipes. Reporting the end at the shell's exit
        // would lose "late", so the event has to wait until both are closed, and still carry exit
        // code 5.
        QCOMPARE(rec.joined(ProcessEvent::Kind::Stdout), QByteArray("early\nlate\n"));
        QCOMPARE(rec.joined(ProcessEvent::Kind::Stderr), QByteArray("late-err\n"));
        QCOMPARE(rec.events.last().code, std::optional<int>(5));
    }

    void writeToClosedInputFails()
    {
        ProcessLauncher launcher;
        Recorder rec;
        // The child closes its input but keeps running.
        const quint32 id = spawnSh(launcher, "exec 0<&-; echo ready; sleep 300", rec);
        // "ready" is printed after the input was closed. Writing earlier could put the bytes into
        // a pipe that is still open, and the write would succeed.
        QTRY_VERIFY(!rec.joined(ProcessEvent::Kind::Stdout).isEmpty());
        QString error;
        try {
            corvanta::test::waitTask(launcher.write(id, "hello\n"));
        } catch (const LauncherError &e) {
            error = e.message();
        }
        // The broken pipe must come back as an error of this write, and the test process itself
        // must survive it.
        QCOMPARE(error, QString::fromLocal8Bit(strerror(EPIPE)));
        corvanta::test::waitTask(launcher.kill(id));
        QTRY_VERIFY(rec.terminated());
    }

    void writeCompletesWhenWritten()
    {
        ProcessLauncher launcher;
        Recorder rec;
        // Far more than a pipe holds; the child starts reading only after a while.
        const QByteArray data(4 * 1024 * 1024, 'x');
        const quint32 id = spawnSh(launcher, "sleep 0.5; cat > /dev/null", rec);
        bool written = false;
        // The lambda captures nothing and gets everything as arguments, because the lambda object
        // is gone at the end of this statement while the coroutine lives on with its parameters.
        // The task starts running at once, so the write is already under way.
        auto task = [](ProcessLauncher &l, quint32 child, QByteArray bytes, bool &flag) -> QCoro::Task<void> {
            co_await l.write(child, std::move(bytes));
            flag = true;
        }(launcher, id, data, written);
        // 200 ms falls inside the child's half-second sleep, when nobody is reading. The pipe
        // fills up with a small part of the 4194304 bytes, so the write may not be reported as
        // done yet.
        QTest::qWait(200);
        QVERIFY(!written);
        QTRY_VERIFY_WITH_TIMEOUT(written, 10000);
        corvanta::test::waitTask(std::move(task));
        // The child's input stays open after the write, so cat would keep waiting for more; the
        // kill ends it.
        corvanta::test::waitTask(launcher.kill(id));
        QTRY_VERIFY(rec.terminated());

        // A write that can never complete fails once the child is gone.
        Recorder stuck;
        const quint32 sleeper = spawnSh(launcher, "sleep 300", stuck);
        QString error = "<none>";
        auto pending = [](ProcessLauncher &l, quint32 child, QByteArray bytes, QString &text) -> QCoro::Task<void> {
            try {
                co_await l.write(child, std::move(bytes));
                text.clear();
            } catch (const LauncherError &e) {
                text = e.message();
            }
        }(launcher, sleeper, data, error);
        QTest::qWait(100);
        QCOMPARE(error, QString("<none>"));
        corvanta::test::waitTask(launcher.kill(sleeper));
        // Killing the reader must wake the waiting write and make it fail; otherwise the coroutine
        // would stay suspended and the last wait would never end.
        QTRY_COMPARE(error, QString::fromLocal8Bit(strerror(EPIPE)));
        QTRY_VERIFY(stuck.terminated());
        corvanta::test::waitTask(std::move(pending));
    }

    void killAllOnExit()
    {
        // Declared outside the block so that it outlives the launcher, whose sink refers to it.
        Recorder rec;
        qint64 pid = 0;
        {
            ProcessLauncher launcher;
            // The id that spawn returns is used here as the process id.
            pid = spawnSh(launcher, "sleep 300", rec);
            QVERIFY(processAlive(pid));
            // The launcher is destroyed right after this call, so the child's death may not depend
            // on later work by the launcher.
            launcher.killAll();
        }
        QTRY_VERIFY(!processAlive(pid));
    }
};

QTEST_GUILESS_MAIN(TestProcessLauncher)
#include "tst_processlauncher.moc"
