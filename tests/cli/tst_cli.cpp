// corvanta-cli as a user runs it: a real process against the reference server over stdio.
#include "cli/CliRunner.h"
#include "connections/ConnectionStore.h"
#include "host/AppPaths.h"
#include "host/KeyValueStore.h"
#include "mcp/StdioTransport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

#include <csignal>

#include "TestSupport.h"

using namespace corvanta;

Q_DECLARE_METATYPE(corvanta::Json)

namespace {

// What a finished CLI process left behind. It holds plain values, so it outlives the QProcess it
// was read from.
struct Run
{
    // Stays -1 when the process was ended by a signal or crash; a normal exit gives 0 to 255, so
    // the two cannot be confused.
    int exitCode = -1;
    QString out;
    QString err;
    Json json; // stdout parsed; null when it is not JSON
};

QString cliPath() { return test::binaryDir() + "/bin/corvanta-cli"; }

// Everything after "--" is the server's command, so callers append this last, behind the operation
// and its options.
QStringList everything() { return {"--", "node", test::everythingServerScript(), "stdio"}; }

QProcess *startCli(const QStringList &args, QObject *parent, const QProcessEnvironment &extra = {})
{
    auto *process = new QProcess(parent);
    // Without a session bus the credential store gives up at once.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : extra.keys())
        env.insert(name, extra.value(name));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus");
    env.remove("MCP_CONFORMANCE_SCENARIO");
    process->setProcessEnvironment(env);
    process->start(cliPath(), args);
    return process;
}

Run finish(QProcess *process)
{
    Run run;
    if (!process->waitForFinished(60000))
        qFatal("corvanta-cli %s did not end; it printed:\n%s\n%s", qPrintable(process->arguments().join(' ')),
            process->readAllStandardOutput().constData(), process->readAllStandardError().constData());
    run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    run.out = QString::fromUtf8(process->readAllStandardOutput());
    run.err = QString::fromUtf8(process->readAllStandardError());
    if (auto parsed = parseJson(toStd(run.out)))
        run.json = *parsed;
    return run;
}

Run runCli(const QStringList &args, const QProcessEnvironment &extra = {})
{
    QObject owner;
    return finish(startCli(args, &owner, extra));
}

// Follows a path of object members and array indexes, e.g. "content/0/text".
Json at(const Json &value, const QString &path)
{
    // The pointer walks down the tree without copying; only the value at the end is copied out.
    const Json *current = &value;
    // Skipping empty parts means that an empty path has no steps and yields the whole value, which
    // the operations answering with {} rely on.
    for (const QString &step : path.split('/', Qt::SkipEmptyParts)) {
        bool isIndex = false;
        const int index = step.toInt(&isIndex);
        // A number is an index only while the current value is an array; elsewhere it is looked up
        // as a member name. "content/0/text" thus goes to member content, its first element, then
        // member text. A step that leads nowhere gives null, so the caller's comparison fails
        // instead of an exception being thrown.
        if (isIndex && current->is_array() && index < int(current->size()))
            current = &(*current)[std::size_t(index)];
        else if (const Json *m = member(*current, toStd(step)))
            current = m;
        else
            return Json();
    }
    return *current;
}

// Alive and not a zombie waiting for a parent that may never reap it.
bool isRunning(pid_t pid)
{
    // Signal 0 delivers nothing and only asks whether the process can be signalled. A zombie still
    // passes this, hence the look at its state below.
    if (::kill(pid, 0) != 0)
        return false;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The program name stands in parentheses and may itself contain ")" or spaces, so the last one
    // is searched for. In "812 (sh) Z 1" it is at position 7, and the state letter follows two
    // places later, at 9.
    const qsizetype close = text.lastIndexOf(')');
    // Text without a ")" counts as running, so a test that waits for the end of a process does not
    // pass on an unreadable state.
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

bool listHasName(const Json &list, const std::string &name)
{
    if (!list.is_array())
        return false;
    // An item without a name is compared as an empty string, so it does not match the names the
    // tests look for and does not throw.
    for (const Json &item : list)
        if (item.value("name", std::string()) == name)
            return true;
    return false;
}

// The headless Chromiums the opener double tests/support/chromium/xdg-open started, one process
// group each, recorded in <folder>/pids. Whatever a test does, they end with it.
class HeadlessChromiums
{
public:
    explicit HeadlessChromiums(QString folder) : m_folder(std::move(folder)) { }
    ~HeadlessChromiums() { stop(); }
    HeadlessChromiums(const HeadlessChromiums &) = delete;
    HeadlessChromiums &operator=(const HeadlessChromiums &) = delete;

    QList<pid_t> groups() const
    {
        QList<pid_t> ids;
        QFile pids(m_folder + "/pids");
        if (pids.open(QIODevice::ReadOnly))
            for (const QByteArray &line : pids.readAll().split('\n'))
                if (const int id = line.trimmed().toInt(); id > 1)
                    ids << pid_t(id);
        return ids;
    }
    // Kills every group; true once none of their processes is left.
    bool stop() const
    {
        const QList<pid_t> ids = groups();
        for (const pid_t id : ids)
            ::kill(-id, SIGKILL);
        return test::waitFor([&] { return std::none_of(ids.begin(), ids.end(), groupLives); }, 30000);
    }
    // What the browsers printed, for a failure's message.
    QString logs() const
    {
        QString text;
        QDir folder(m_folder);
        for (const QString &name : folder.entryList({"*.log"}, QDir::Files, QDir::Name)) {
            QFile log(folder.filePath(name));
            if (log.open(QIODevice::ReadOnly))
                text += "\n--- " + name + "\n" + QString::fromUtf8(log.readAll().right(4000));
        }
        return text;
    }

private:
    // Some process of the group is alive, zombies not counted.
    static bool groupLives(pid_t group)
    {
        const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return std::any_of(entries.begin(), entries.end(), [group](const QString &entry) {
            bool isPid = false;
            entry.toInt(&isPid);
            if (!isPid)
                return false;
            QFile stat("/proc/" + entry + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            // "<pid> (<name>) <state> <ppid> <pgrp> ...": the name may hold spaces and parentheses.
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            return fields.size() > 2 && fields[0] != "Z" && fields[2].toInt() == group;
        });
    }

    QString m_folder;
};

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    // Every operation against the reference server: the member that shows it reached the server.
    void operations()
    {
        struct Case
        {
            QStringList args;
            QString path; // member to look at
            Json expected; // its value; for an array, the name it must list
        };
        const QString doc = "demo://resource/dynamic/text/1";
        const std::vector<Case> cases = {
            {{"ping"}, "", Json::object()},
            {{"initialize"}, "serverInfo/name", "mcp-servers/everything"},
            {{"initialize"}, "protocolVersion", "2025-11-25"},
            {{"tools/list"}, "tools", "echo"},
            {{"tools/list", "--all"}, "tools", "get-sum"},
            {{"tools/call", "echo", "message=hi there"}, "content/0/text", "Echo: hi there"},
            // Numbers reach the tool as numbers: the server checks their type.
            {{"tools/call", "get-sum", "a=2", "b=3"}, "content/0/text", "The sum of 2 and 3 is 5."},
            {{"resources/list"}, "resources", "architecture.md"},
            {{"resources/templates/list"}, "resourceTemplates", "Dynamic Text Resource"},
            {{"resources/read", doc}, "contents/0/uri", toStd(doc)},
            {{"resources/subscribe", doc}, "", Json::object()},
            {{"prompts/list"}, "prompts", "args-prompt"},
            // Prompt arguments stay text even where they would parse as JSON.
            {{"prompts/get", "args-prompt", "city=42"}, "messages/0/content/text", "What's weather in 42?"},
            {{"completion/complete", R"(ref={"type":"ref/prompt","name":"completable-prompt"})",
                 R"(argument={"name":"department","value":"Eng"})"},
                "completion/values/0", "Engineering"},
            {{"logging/setLevel", "debug"}, "", Json::object()},
        };
        QObject owner;
        std::vector<QProcess *> processes;
        for (const Case &c : cases)
            processes.push_back(startCli(c.args + everything(), &owner));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case &c = cases[i];
            const Run run = finish(processes[i]);
            const QString label = c.args.join(' ');
            QVERIFY2(run.exitCode == 0, qPrintable(label + ": " + run.err));
            QVERIFY2(!run.json.is_null(), qPrintable(label + ": stdout is not JSON: " + run.out));
            const Json value = at(run.json, c.path);
            if (value.is_array())
                QVERIFY2(listHasName(value, c.expected.get<std::string>()), qPrintable(label));
            else
                QVERIFY2(value == c.expected, qPrintable(label + ": " + toQString(dumpJson(value))));
            QVERIFY2(run.err.isEmpty(), qPrintable(label + ": " + run.err));
        }
    }

    // The exit status tells scripts what went wrong; a tool's own error still prints its result.
    void exitStatuses_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stderrHolds");
        const QStringList tools = {"--", "node", test::fixturePath("tools-server.js")};
        QTest::newRow("success") << QStringList{"tools/call", "echo", "message=hi"} + everything() << 0 << QString();
        QTest::newRow("tool reports an error") << QStringList{"tools/call", "is-error"} + tools << 3
                                               << "corvanta-cli: the tool reported an error: ";
        QTest::newRow("unknown tool") << QStringList{"tools/call", "no-such-tool"} + everything() << 3
                                      << "corvanta-cli: the tool reported an error: ";
        QTest::newRow("missing required argument")
            << QStringList{"tools/call", "get-sum", "a=2"} + everything() << 3 << "corvanta-cli: the tool reported an error: ";
        QTest::newRow("server rejects the request")
            << QStringList{"tools/call", "fail"} + tools << 1 << "corvanta-cli: MCP error -32001: tool exploded\n";
        QTest::newRow("bad command line") << QStringList{"tools/call"} + everything() << 2 << "Try 'corvanta-cli --help'.\n";
        QTest::newRow("unreachable server") << QStringList{QString("http://127.0.0.1:%1/mcp").arg(test::freePort()), "ping"} << 1
                                            << "connection refused";
    }

    void exitStatuses()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, stderrHolds);
        const Run run = runCli(args);
        QVERIFY2(run.exitCode == status, qPrintable(QString::number(run.exitCode) + ": " + run.err));
        QVERIFY2(run.err.contains(stderrHolds), qPrintable(run.err));
        if (status == 3)
            QCOMPARE(at(run.json, "isError"), Json(true));
        if (status == 0 || status == 3)
            QVERIFY2(!run.json.is_null(), qPrintable(run.out));
        else
            QCOMPARE(run.out, QString());
    }

    // With --json-errors standard error holds exactly one JSON object that says what failed.
    void jsonErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message"); // a part of it
        QTest::addColumn<Json>("code");
        QTest::addColumn<Json>("serverStderr");
        QTest::newRow("usage") << QStringList{"--json-errors", "ping"} << 2 << "usage"
                               << "no server given" << Json() << Json();
        QTest::newRow("usage after the option") << QStringList{"--frobnicate", "--json-errors", "ping"} << 2 << "usage"
                                                << "unknown option --frobnicate" << Json() << Json();
        QTest::newRow("tool") << QStringList{"--json-errors", "tools/call", "no-such-tool"} + everything() << 3 << "tool"
                              << "the tool reported an error: " << Json() << Json();
        QTest::newRow("request") << QStringList{"--json-errors", "resources/read", "demo://nowhere"} + everything() << 1 << "request"
                                 << "MCP error " << Json("number") << Json();
        QTest::newRow("server cannot start") << QStringList{"--json-errors", "ping", "--", "sh", "-c", "echo 'bad config' >&2; exit 3"} << 1
                                             << "connect"
                                             << "MCP error -32000: Connection closed" << Json(-32000) << Json::array({"bad config"});
        QTest::newRow("program not found") << QStringList{"--json-errors", "ping", "--", "corvanta-no-such-program"} << 1 << "connect"
                                           << "program not found: corvanta-no-such-program" << Json() << Json();
    }

    void jsonErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(Json, code);
        QFETCH(Json, serverStderr);
        const Run run = runCli(args);
        QCOMPARE(run.exitCode, status);
        QVERIFY2(run.err.endsWith('\n') && run.err.count('\n') == 1, qPrintable(run.err));
        const auto envelope = parseJson(toStd(run.err));
        QVERIFY2(envelope && envelope->is_object() && envelope->size() == 1, qPrintable(run.err));
        const Json error = at(*envelope, "error");
        QCOMPARE(error["kind"], Json(toStd(kind)));
        QVERIFY2(QString::fromStdString(error["message"].get<std::string>()).contains(message), qPrintable(run.err));
        if (code == Json("number"))
            QVERIFY2(error["code"].is_number_integer(), qPrintable(run.err));
        else
            QCOMPARE(error["code"], code);
        QCOMPARE(at(error, "stderr"), serverStderr);
    }

    // tools/list prints the server's listing untouched and tells on standard error which tools
    // ship an app; a server without apps gets no such line.
    void toolsListMarksApps()
    {
        const Run apps = runCli({"tools/list", "--", "node", test::fixturePath("hostile-app-server.js")});
        QVERIFY2(apps.exitCode == 0, qPrintable(apps.err));
        QVERIFY(listHasName(at(apps.json, "tools"), "hostile"));
        QVERIFY(!apps.out.contains("ships an app"));
        QVERIFY2(apps.err.contains("corvanta-cli: hostile ships an app (ui://hostile/app.html)"), qPrintable(apps.err));
        QVERIFY(!apps.err.contains("echo ships"));
        const Run plain = runCli(QStringList{"tools/list"} + everything());
        QVERIFY2(plain.exitCode == 0, qPrintable(plain.err));
        QVERIFY(!plain.err.contains("ships an app"));
    }

    // A server named by its path starts: absolute, or relative to the working directory given.
    void serverByPath()
    {
        const QString node = QStandardPaths::findExecutable("node");
        QVERIFY(QFileInfo(node).isAbsolute());
        const Run absolute = runCli({"tools/list", "--", node, test::everythingServerScript(), "stdio"});
        QVERIFY2(absolute.exitCode == 0, qPrintable(absolute.err));
        QVERIFY(listHasName(at(absolute.json, "tools"), "echo"));

        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("target/release"));
        QFile server(dir.path() + "/target/release/my-server");
        QVERIFY(server.open(QIODevice::WriteOnly));
        server.write(QString("#!/bin/sh\nexec '%1' '%2' stdio\n").arg(node, test::everythingServerScript()).toUtf8());
        server.close();
        QVERIFY(server.setPermissions(server.permissions() | QFileDevice::ExeOwner));
        const Run relative = runCli({"--cwd", dir.path(), "--compact", "ping", "--", "./target/release/my-server"});
        QVERIFY2(relative.exitCode == 0, qPrintable(relative.err));
        QCOMPARE(relative.out, QString("{}\n"));
    }

    void compactAndStdioLine()
    {
        // --stdio takes the whole command as one string, so the script's path is put in single
        // quotes to stay one word even if it contains spaces.
        const Run run = runCli({"--compact", "--stdio", "node '" + test::everythingServerScript() + "' stdio", "ping"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QString("{}\n"));
    }

    // Bad command lines end before any server starts: status 2, no output, the reason on stderr.
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QStringList server = {"--", "node", "x.js"};
        const QString noServer = "no server given: use --stdio \"COMMAND ARGS\", -- COMMAND ARGS, a URL or --config NAME";
        QTest::newRow("nothing") << QStringList{} << noServer;
        QTest::newRow("no server") << QStringList{"ping"} << noServer;
        QTest::newRow("no operation") << server << "no operation given";
        QTest::newRow("unknown operation") << QStringList{"sampling/createMessage"} + server
                                           << "unknown operation \"sampling/createMessage\"";
        QTest::newRow("tool without name") << QStringList{"tools/call"} + server
                                           << "tools/call needs a NAME before its key=value arguments";
        QTest::newRow("bare operand") << QStringList{"tools/call", "echo", "message"} + server << "expected key=value, got \"message\"";
        QTest::newRow("empty key") << QStringList{"tools/call", "echo", "=1"} + server << "expected key=value, got \"=1\"";
        QTest::newRow("argument twice") << QStringList{"tools/call", "echo", "a=1", "a=2"} + server << "argument a given twice";
        QTest::newRow("read without uri") << QStringList{"resources/read"} + server << "resources/read takes one argument: URI";
        QTest::newRow("level twice") << QStringList{"logging/setLevel", "a", "b"} + server << "logging/setLevel takes one argument: LEVEL";
        QTest::newRow("ping with operand") << QStringList{"ping", "x=1"} + server << "ping takes no arguments";
        QTest::newRow("list operand") << QStringList{"tools/list", "cursor=1"} + server
                                      << "tools/list takes no arguments (use --cursor or --all)";
        QTest::newRow("all on a call") << QStringList{"--all", "ping"} + server << "--cursor and --all apply to list operations";
        QTest::newRow("unknown option") << QStringList{"--frobnicate", "ping"} + server << "unknown option --frobnicate";
        QTest::newRow("missing value") << QStringList{"ping", "--url"} << "option --url needs a value";
        QTest::newRow("bad transport") << QStringList{"--transport", "ws", "http://localhost:1/mcp", "ping"}
                                       << "--transport is streamable-http or sse, not \"ws\"";
        QTest::newRow("bad header") << QStringList{"--header", "novalue", "http://localhost:1/mcp", "ping"}
                                    << "--header takes \"Name: value\", got \"novalue\"";
        QTest::newRow("unknown auth mode") << QStringList{"--auth", "magic", "http://localhost:1/mcp",
            "ping"} << "--auth is client-credentials, private-key-jwt, workload-identity or enterprise, not \"magic\"";
        QTest::newRow("key from an unset variable") << QStringList{"--auth", "private-key-jwt", "--private-key-env", "CORVANTA_UNSET_KEY",
            "http://localhost:1/mcp", "ping"} << "--private-key-env: the environment variable CORVANTA_UNSET_KEY is not set";
        QTest::newRow("grant settings without --auth") << QStringList{"--signing-alg", "ES256", "http://localhost:1/mcp",
            "ping"} << "--client-auth-method, --private-key-*, --signing-alg, --assertion-*, --idp-* apply to --auth";
        QTest::newRow("dpop with a grant") << QStringList{"--dpop", "--auth", "workload-identity", "http://localhost:1/mcp", "ping"}
                                           << "--bearer and --dpop do not go with --auth";
        QTest::newRow("auth on stdio") << QStringList{"--auth", "enterprise", "ping"} + server << "--auth applies to a URL or --config";
        QTest::newRow("blank bearer") << QStringList{"--bearer", " ", "http://localhost:1/mcp", "ping"} << "--bearer needs a token";
        QTest::newRow("bearer on stdio") << QStringList{"--bearer", "t", "ping"} + server
                                         << "--transport, --header and --bearer apply to a URL";
        QTest::newRow("env on a url") << QStringList{"--env", "A=1", "http://localhost:1/mcp", "ping"}
                                      << "--env and --cwd apply to a server command";
        QTest::newRow("two servers") << QStringList{"http://localhost:1/mcp", "ping"} + server
                                     << "give one server: a command, a URL or --config NAME";
        QTest::newRow("two commands") << QStringList{"--stdio", "node a.js", "ping"} + server
                                      << "give the server's command once (--stdio or after --)";
        QTest::newRow("empty stdio") << QStringList{"--stdio", "  ", "ping"} << "--stdio needs a command";
        QTest::newRow("zero timeout") << QStringList{"--timeout", "0", "ping"} + server
                                      << "--timeout takes a positive number of milliseconds, got \"0\"";
        QTest::newRow("timeout not a number") << QStringList{"--timeout=soon", "ping"} + server
                                              << "--timeout takes a positive number of milliseconds, got \"soon\"";
        QTest::newRow("negative total") << QStringList{"--max-total-timeout", "-5", "ping"} + server
                                        << "--max-total-timeout takes a positive number of milliseconds, got \"-5\"";
        QTest::newRow("dash dash alone") << QStringList{"ping", "--"} << "-- must be followed by the server's command";
        QTest::newRow("bad elicitation") << QStringList{"--elicitation", "maybe", "ping"} + server
                                         << "--elicitation is accept, accept:JSON, decline or cancel, not \"maybe\"";
        QTest::newRow("elicitation content not an object") << QStringList{"--elicitation", "accept:[1]", "ping"}
                + server << R"(--elicitation accept:JSON takes a JSON object, such as accept:'{"ok":true}', not "accept:[1]")";
        QTest::newRow("declined with content") << QStringList{"--elicitation", "decline:{}", "ping"}
                + server << R"(--elicitation accept:JSON takes a JSON object, such as accept:'{"ok":true}', not "decline:{}")";
        const QString url = "http://localhost:1/mcp";
        QTest::newRow("client secret from an unset variable")
            << QStringList{"--client-id", "app", "--client-secret-env", "CORVANTA_TEST_UNSET_SECRET", url, "ping"}
            << "--client-secret-env: the environment variable CORVANTA_TEST_UNSET_SECRET is not set";
        QTest::newRow("secret without client id")
            << QStringList{"--client-secret-env", "PATH", url, "ping"} << "--client-secret-env and --client-issuer apply to --client-id";
        QTest::newRow("two registration choices")
            << QStringList{"--client-id", "app", "--client-metadata-url", "https://app.example/client.json", url, "ping"}
            << "give one of --client-id, --client-metadata-url and --dynamic-registration";
        QTest::newRow("metadata document over http")
            << QStringList{"--client-metadata-url", "http://app.example/client.json", url, "ping"}
            << "The client ID metadata document URL \"http://app.example/client.json\" must be an https address with a path (such as "
               "https://example.com/client.json).";
        QTest::newRow("client id on stdio") << QStringList{"--client-id", "app", "ping"} + server
                                            << "the OAuth client options apply to a URL or --config";
    }

    void badArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run run = runCli(args);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QString());
        // The whole of standard error is compared, so an extra line, such as a warning, fails the
        // row.
        QCOMPARE(run.err, "corvanta-cli: " + message + "\nTry 'corvanta-cli --help'.\n");
    }

    // A server that cannot start: status 1, the failure and what the server said on stderr.
    void serverFailsToStart_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("stderrHolds");
        QTest::newRow("script missing") << QStringList{"ping", "--", "node", "/nonexistent/corvanta/server.js"}
                                        << QStringList{"Cannot find module", "corvanta-cli: MCP error -32000: Connection closed\n"};
        QTest::newRow("program not found") << QStringList{"ping", "--", "corvanta-no-such-program"}
                                           << QStringList{"corvanta-cli: program not found: corvanta-no-such-program\n"};
        QTest::newRow("program path not found") << QStringList{"ping", "--", "./target/release/my-server"}
                                                << QStringList{"corvanta-cli: program not found: ./target/release/my-server\n"};
        QTest::newRow("working folder missing")
            << QStringList{"--cwd", "/nonexistent/corvanta", "ping", "--", "node", test::everythingServerScript(), "stdio"}
            << QStringList{"chdir: No such file or directory"};
        QTest::newRow("server exits before answering")
            << QStringList{"ping", "--", "sh", "-c", "echo 'bad config' >&2; exit 3"} << QStringList{"  bad config\n", "Connection closed"};
        // A write meets a closed pipe while the program lives on: its last words still show (the
        // 2025 handshake, so that the write is initialize).
        QTest::newRow("server closes its input, then exits") << QStringList{"--protocol", "2025-11-25", "ping", "--", "node",
            test::fixturePath("mcp-closes-input.js")} << QStringList{"  fatal: input closed\n", "corvanta-cli: Broken pipe\n"};
        QTest::newRow("server dies during the request")
            << QStringList{"tools/list", "--", "node", test::fixturePath("mcp-crash-after-init.js")}
            << QStringList{"  fatal: simulated crash\n", "corvanta-cli: MCP error -32000: Connection closed\n"};
    }

    void serverFailsToStart()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, stderrHolds);
        const Run run = runCli(args);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QString());
        for (const QString &text : stderrHolds)
            QVERIFY2(run.err.contains(text), qPrintable(run.err));
        // Qt prints warnings of its own, for instance when a QProcess is destroyed while still
        // running; those must not reach the user.
        QVERIFY2(!run.err.contains("QProcess"), qPrintable(run.err));
    }

    // A failed request on a working connection: only the server's error, not its chatter.
    void serverRejectsRequest()
    {
        const Run run = runCli(QStringList{"resources/read", "demo://nowhere"} + everything());
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith("corvanta-cli: MCP error "), qPrintable(run.err));
        // Ending in a newline and holding just one means exactly one line, so nothing from the
        // server can be mixed in.
        QVERIFY2(run.err.endsWith('\n') && run.err.count('\n') == 1, qPrintable(run.err));
    }

    // Elicitation is offered only with a policy, and answered by it.
    void elicitationPolicy_data()
    {
        QTest::addColumn<QStringList>("policy");
        QTest::addColumn<QString>("expected");
        // The command line gives no number, so the 42 has to come from the defaults of the form
        // the server sends.
        QTest::newRow("accept with defaults") << QStringList{"--elicitation", "accept"} << "Favorite Integer: 42";
        QTest::newRow("decline") << QStringList{"--elicitation", "decline"} << "declined";
        QTest::newRow("cancel") << QStringList{"--elicitation", "cancel"} << "cancelled";
        // With no policy the client does not announce elicitation, and the server then does not
        // offer the tool at all. The call fails on its name.
        QTest::newRow("not offered") << QStringList{} << "Tool trigger-elicitation-request not found";
    }

    void elicitationPolicy()
    {
        QFETCH(QStringList, policy);
        QFETCH(QString, expected);
        const Run run = runCli(policy + QStringList{"tools/call", "trigger-elicitation-request"} + everything());
        // The expected text is in the result for some rows and may be in an error for others, so
        // both streams are searched and the exit code is left out.
        const QString said = run.out + run.err;
        QVERIFY2(said.contains(expected), qPrintable(said));
    }

    // --elicitation accept:JSON, --sampling-answer and --roots answer what a 2025 server asks by
    // requests of its own and a 2026 server inside its result alike, and each question is told
    // on standard error.
    void answersFromOptions_data()
    {
        QTest::addColumn<QString>("server"); // "2025": server-requests.js, one method per call; "2026": modern-server.mjs
        QTest::addColumn<QStringList>("call");
        QTest::addColumn<QStringList>("expected"); // in the printed result
        QTest::addColumn<QStringList>("told"); // on standard error
        const QString form = R"({"message":"Name?","requestedSchema":{"type":"object","properties":{"name":{"type":"string"}}}})";
        const QString sample = R"({"messages":[{"role":"user","content":{"type":"text","text":"Hi?"}}],"maxTokens":10})";
        QTest::newRow("2025 elicitation") << "2025" << QStringList{"method=elicitation/create", "params=" + form}
                                          << QStringList{R"(\"name\":\"Ada\")"} << QStringList{"asked for elicitation/create: Name?"};
        QTest::newRow("2025 sampling") << "2025" << QStringList{"method=sampling/createMessage", "params=" + sample}
                                       << QStringList{"Hello from the CLI"} << QStringList{"asked for sampling/createMessage"};
        QTest::newRow("2025 roots") << "2025" << QStringList{"method=roots/list"} << QStringList{"file:///tmp/corvanta-root"}
                                    << QStringList{"asked for roots/list"};
        QTest::newRow("2026 all three") << "2026" << QStringList{}
                                        << QStringList{R"(\"name\":\"Ada\")", "Hello from the CLI", "file:///tmp/corvanta-root"}
                                        << QStringList{"asked for elicitation/create: Name?", "asked for sampling/createMessage",
                                               "asked for roots/list"};
    }
    void answersFromOptions()
    {
        QFETCH(QString, server);
        QFETCH(QStringList, call);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, told);
        const QStringList answers{
            "--elicitation", R"(accept:{"name":"Ada"})", "--sampling-answer", "Hello from the CLI", "--roots", "/tmp/corvanta-root"};
        const QStringList target = server == "2025"
            ? QStringList{"--", "node", test::fixturePath("server-requests.js")}
            : QStringList{"--", "node", test::fixturePath("modern-server.mjs"), "stdio", "serve", "--asks"};
        const Run run = runCli(answers + QStringList{"tools/call", "ask"} + call + target);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        for (const QString &text : expected)
            QVERIFY2(run.out.contains(text), qPrintable(text + " in " + run.out));
        for (const QString &text : told)
            QVERIFY2(run.err.contains("corvanta-cli: the server " + text), qPrintable(text + " in " + run.err));
    }

    void helpAndVersion()
    {
        const Run help = runCli({"--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.startsWith("Usage: corvanta-cli"));
        for (const char *method : {"tools/call", "resources/templates/list", "logging/setLevel", "completion/complete",
                 "--elicitation accept|accept:JSON|decline|cancel", "--sampling-answer TEXT", "--roots DIR", "--timeout MS",
                 "--no-reset-on-progress", "--max-total-timeout MS", "--json-errors",
                 "Exit status:", "  3    the tool ran and reported an error", "at most 600000 ms in all"})
            QVERIFY2(help.out.contains(method), method);
        const Run version = runCli({"-V"});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, QString("corvanta-cli %1\n").arg(host::kAppVersion));
    }

    // Stopped by a signal mid-call, the CLI ends with 128 + the signal and takes the server's
    // whole process group along: here a shell that would linger for half a minute.
    void signalEndsTheServerToo()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.path() + "/server.pid";
        // The shell records its own pid, runs the server in the foreground and then sleeps. If
        // only the server were ended, the shell would move on to the sleep and still be alive at
        // the last check.
        const QString script = QString("echo $$ > '%1'; node '%2' stdio; sleep 30").arg(pidFile, test::everythingServerScript());
        QObject owner;
        QProcess *cli =
            startCli({"tools/call", "trigger-long-running-operation", "duration=30", "steps=1", "--", "sh", "-c", script}, &owner);
        // The redirection creates the file before echo fills it, so its size is awaited and not
        // just its existence.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 20000);
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t shell = pid_t(file.readAll().trimmed().toInt());
        // Text that is not a number turns into 0, which kill() takes as the caller's own process
        // group.
        QVERIFY(shell > 0);
        // The pid is written before the server even starts, so this gives the handshake time to
        // finish and the call time to begin.
        QTest::qWait(1000);
        ::kill(pid_t(cli->processId()), SIGTERM);
        const Run run = finish(cli);
        // SIGTERM is 15, so the expected status is 143.
        QCOMPARE(run.exitCode, 128 + SIGTERM);
        QCOMPARE(run.out, QString());
        // Five seconds is well below the 30 second sleep, so a shell that merely ran to its end
        // cannot pass for one that was stopped.
        QTRY_VERIFY_WITH_TIMEOUT(!isRunning(shell), 5000);
    }

    // The timeout options against a server whose progress comes every second for 3 s (the
    // timeout covers the handshake too, so it leaves node time to start).
    void timeoutOptions_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("failure");
        QTest::newRow("progress resets the timeout") << QStringList{"--timeout", "2500"} << QString();
        QTest::newRow("no reset") << QStringList{"--timeout=2500", "--no-reset-on-progress"} << "MCP error -32001: Request timed out";
        QTest::newRow("maximum total time") << QStringList{"--timeout", "2500", "--max-total-timeout", "2600"}
                                            << "MCP error -32001: Maximum total timeout exceeded";
    }

    void timeoutOptions()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, failure);
        const Run run = runCli(options
            + QStringList{"tools/call", "slow", "steps=3", "intervalMs=1000", "--", "node", test::fixturePath("progress-server.js")});
        if (failure.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QCOMPARE(at(run.json, "content/0/text"), Json("done after 3 steps"));
            QCOMPARE(run.err, QString()); // standard error is no terminal: no progress lines
        } else {
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.err, "corvanta-cli: " + failure + "\n");
        }
    }

    // Servers that never finish answering: --timeout ends the call (the handshake too, with the
    // probe before it: together they take the time given, not twice that) and the HTTP exchange
    // under it ends with it, seen from the server. A GET stream that asks to be reopened at once
    // is reopened a few times at most, then given up. The rows about a hostile answer after the
    // handshake speak 2025-11-25, where the handshake is one exchange.
    void silentHttpServers_data()
    {
        QTest::addColumn<QStringList>("transport");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("postPath");
        QTest::addColumn<QString>("method"); // of the first request the server leaves unanswered
        const QStringList legacy{"--protocol", "2025-11-25"};
        QTest::newRow("nothing ever answered") << QStringList{} << "/hang-head"
                                               << "/hang-head"
                                               << "server/discover";
        QTest::newRow("initialize never answered") << QStringList{} << "/h/silent-init"
                                                   << "/h/silent-init"
                                                   << "initialize";
        QTest::newRow("head never sent") << legacy << "/h/hang-head"
                                         << "/h/hang-head"
                                         << "tools/list";
        QTest::newRow("body shorter than its length") << legacy << "/h/short-body"
                                                      << "/h/short-body"
                                                      << "tools/list";
        QTest::newRow("legacy POST never answered") << QStringList{"--transport", "sse"} << "/hsse/silent-post"
                                                    << "/hmsg/silent-post"
                                                    << "tools/list";
        QTest::newRow("retry 0 on the GET stream") << legacy << "/h/retry0"
                                                   << "/h/retry0"
                                                   << "tools/list";
    }
    void silentHttpServers()
    {
        QFETCH(QStringList, transport);
        QFETCH(QString, path);
        QFETCH(QString, postPath);
        QFETCH(QString, method);
        test::ServerProcess server;
        const QString base = test::startHttpFixture(server);
        QVERIFY2(!base.isEmpty(), qPrintable(server.output()));
        constexpr int kTimeout = 2000;

        QObject owner;
        QProcess *cli = startCli(transport + QStringList{"--timeout", QString::number(kTimeout), base + path, "tools/list"}, &owner);
        const Run run = finish(cli);
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("MCP error -32001: Request timed out"), qPrintable(run.err));

        const Json log = Json::parse(test::plainHttp("GET", base + "/__log").toStdString());
        auto at = [&](const char *kind, const QString &prefix, const std::string &needle) -> qint64 {
            for (const Json &r : log)
                if (r["method"] == kind && QString::fromStdString(r["url"].get<std::string>()).startsWith(prefix)
                    && r.value("body", std::string()).find(needle) != std::string::npos)
                    return r["t"].get<qint64>();
            return -1;
        };
        const qint64 posted = at("POST", postPath, "\"" + method.toStdString() + "\"");
        qint64 closed = -1; // the last exchange to end
        for (const Json &r : log)
            if (r["method"] == "CLOSE" && QString::fromStdString(r["url"].get<std::string>()).startsWith(postPath))
                closed = std::max(closed, r["t"].get<qint64>());
        QVERIFY(posted > 0 && closed > 0);
        QVERIFY2(closed - posted >= kTimeout - 100 && closed - posted <= kTimeout + 1000, qPrintable(QString::number(closed - posted)));
        int gets = 0;
        for (const Json &r : log)
            gets += r["method"] == "GET" ? 1 : 0;
        QVERIFY2(gets <= 5, qPrintable(QString::number(gets)));
    }

    // On a terminal the server's progress is one line on standard error, rewritten in place and
    // cleared before the result.
    void progressOnATerminal()
    {
        if (QStandardPaths::findExecutable("script").isEmpty())
            QSKIP("script(1) is needed to give the CLI a terminal");
        QStringList words = {
            cliPath(), "tools/call", "slow", "steps=3", "intervalMs=50", "--", "node", test::fixturePath("progress-server.js")};
        // The command is handed over as one string for a shell to split, so each word is put in
        // single quotes. This holds as long as no word contains such a quote itself.
        for (QString &word : words)
            word = "'" + word + "'";
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus");
        script.setProcessEnvironment(env);
        // With -e script passes on the exit status of the command; without it the check below
        // would say nothing about the CLI. The recording goes to /dev/null because the same text
        // arrives on standard output.
        script.start("script", {"-qec", words.join(' '), "/dev/null"});
        QVERIFY(script.waitForFinished(60000));
        // A terminal has a single stream, so the progress lines and the result both arrive here.
        const QString out = QString::fromUtf8(script.readAllStandardOutput());
        QCOMPARE(script.exitCode(), 0);
        // "\r" returns to the start of the line and "\x1b[K" erases it to the end. The second text
        // shows the last step followed directly by the erasing. On a failure the output is
        // percent-encoded to make these characters visible.
        for (const char *step : {"\r\x1b[Kprogress 1/3 — step 1", "\r\x1b[Kprogress 3/3 — step 3\r\x1b[K"})
            QVERIFY2(out.contains(QString::fromUtf8(step)), qPrintable(out.toUtf8().toPercentEncoding(" /{}\":,")));
        QVERIFY(out.contains("done after 3 steps"));
    }

    // Ctrl+C during a call tells the server before the CLI ends.
    void interruptCancelsTheCall()
    {
        QObject owner;
        QProcess *cli = startCli({"--verbose", "--protocol", "2025-11-25", "tools/call", "slow", "steps=100", "intervalMs=100", "--",
                                     "node", test::fixturePath("progress-server.js")},
            &owner);
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += cli->readAllStandardError()).contains("notifications/progress"), 20000);
        ::kill(pid_t(cli->processId()), SIGINT);
        Run run = finish(cli);
        run.err.prepend(QString::fromUtf8(err));
        QCOMPARE(run.exitCode, 128 + SIGINT);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.contains("cancelled 1: Interrupted by signal 2\n"), qPrintable(run.err));
        QVERIFY2(run.err.contains("corvanta-cli: Cancelled\n"), qPrintable(run.err));
    }

    // A terminal program opens the browser through the platform's opener (here a stand-in first on
    // PATH that approves at once) and prints the address too.
    void oauthOpensTheBrowser()
    {
        test::ServerProcess server;
        const quint16 port = test::freePort();
        QVERIFY2(server.start("node", {test::fixturePath("oauth-server.js")}, port), qPrintable(server.output()));
        QTemporaryDir dir;
        QProcessEnvironment extra;
        extra.insert("PATH", test::sourceDir() + "/tests/support/opener:" + qEnvironmentVariable("PATH"));
        extra.insert("CORVANTA_OPENED_FILE", dir.filePath("opened"));
        const Run run = runCli({"--oauth", QString("http://127.0.0.1:%1/mcp").arg(port), "tools/list"}, extra);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(at(run.json, "tools"), Json::array());
        QFile opened(dir.filePath("opened"));
        QVERIFY(opened.open(QIODevice::ReadOnly));
        const QString url = QString::fromUtf8(opened.readAll());
        QVERIFY2(url.startsWith(QString("http://127.0.0.1:%1/authorize?").arg(port)), qPrintable(url));
        QVERIFY2(run.err.contains("corvanta-cli: authorize at " + url + "\n"), qPrintable(run.err));
        QVERIFY2(!run.err.contains("not a GUI application"), qPrintable(run.err));
    }

    // The reference server over both HTTP transports, each on its own port.
    void remoteServers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("transport");
        // Without a transport option the plain URL has to work just as it does in the next row,
        // where the transport is named.
        QTest::newRow("streamable http") << "streamableHttp" << QStringList{};
        QTest::newRow("streamable http named") << "streamableHttp" << QStringList{"--transport", "streamable-http"};
        QTest::newRow("legacy sse") << "sse" << QStringList{"--transport", "sse"};
    }

    void remoteServers()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, transport);
        test::ServerProcess server;
        const QString url = test::startEverythingServer(server, mode);
        // An empty URL means that the server did not come up, and its output then explains why.
        QVERIFY2(!url.isEmpty(), qPrintable(server.output()));
        const Run call = runCli(transport + QStringList{url, "tools/call", "echo", "message=over http"});
        QVERIFY2(call.exitCode == 0, qPrintable(call.err));
        QCOMPARE(at(call.json, "content/0/text"), Json("Echo: over http"));
        // The URL is given through --url this time and as a bare operand above, so both forms are
        // covered for every transport.
        const Run init = runCli(transport + QStringList{"--url", url, "initialize"});
        QVERIFY2(init.exitCode == 0, qPrintable(init.err));
        QCOMPARE(at(init.json, "serverInfo/name"), Json("mcp-servers/everything"));
    }

    // --record writes the run as a session file: a header naming what was redacted, then the
    // events (with our own notifications, the rounds of input and timings) and the HTTP rows.
    void recordWritesASession_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("streamable http") << "http";
        QTest::newRow("rounds of input over stdio") << "rounds";
    }
    void recordWritesASession()
    {
        QFETCH(QString, server);
        QTemporaryDir dir;
        const QString file = dir.filePath("run.jsonl");
        test::ServerProcess http;
        QStringList args{"--record", file};
        if (server == "http") {
            const QString url = test::startEverythingServer(http, "streamableHttp");
            QVERIFY2(!url.isEmpty(), qPrintable(http.output()));
            args << "--bearer"
                 << "s3cret-bearer" << url << "tools/call"
                 << "echo"
                 << "message=recorded";
        } else {
            args << "--protocol"
                 << "auto"
                 << "--elicitation"
                 << "accept"
                 << "tools/call"
                 << "confirm"
                 << "--"
                 << "node" << test::fixturePath("modern-server.mjs") << "stdio"
                 << "reject";
        }
        const Run run = runCli(args);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));

        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray text = saved.readAll();
        QVERIFY(!text.contains("s3cret-bearer"));
        std::vector<Json> lines;
        for (const QByteArray &line : text.split('\n'))
            if (!line.isEmpty()) {
                auto parsed = parseJson(line.toStdString());
                QVERIFY2(parsed, line.constData());
                lines.push_back(std::move(*parsed));
            }
        QVERIFY(lines.size() > 3);
        QCOMPARE(lines[0].value("format", std::string()), std::string("corvanta-session"));
        QCOMPARE(lines[0].value("version", 0), 1);
        QVERIFY(lines[0]["redacted"].is_array() && !lines[0]["redacted"].empty());
        const auto find = [&lines](
                              const std::function<bool(const Json &)> &test) { return std::any_of(lines.begin() + 1, lines.end(), test); };
        const auto event = [](const Json &l, const char *direction, const char *method) {
            return l.value("type", "") == "event" && l.value("direction", "") == direction && l.value("method", "") == method;
        };
        QVERIFY(find([&](const Json &l) { return event(l, "outgoing", "tools/call") && l.contains("durationMs") && l.contains("ts"); }));
        if (server == "http") {
            QVERIFY(find([&](const Json &l) { return event(l, "outgoing", "notifications/initialized"); }));
            QVERIFY(find([](const Json &l) {
                if (l.value("type", "") != "network" || l.value("status", 0) != 200)
                    return false;
                for (const Json &header : l["requestHeaders"])
                    if (header[0] == "authorization" || header[0] == "Authorization")
                        return header[1] == "Bearer [masked]";
                return false;
            }));
        } else {
            // The question asked inside the call's result and our answer carry the call's round.
            QVERIFY(find(
                [&](const Json &l) { return event(l, "incoming", "elicitation/create") && l.contains("round") && l.contains("call"); }));
            QVERIFY(find([&](const Json &l) { return event(l, "outgoing", "elicitation/create") && l.contains("round"); }));
            QVERIFY(!find([](const Json &l) { return l.value("type", "") == "network"; }));
        }

        const Run nowhere =
            runCli({"--record", dir.filePath("missing/run.jsonl"), "ping", "--", "node", test::everythingServerScript(), "stdio"});
        QCOMPARE(nowhere.exitCode, 2);
        QVERIFY2(nowhere.err.contains("missing/run.jsonl"), qPrintable(nowhere.err));
    }

    // Configured headers and the bearer token reach the server on every request.
    // auth URL prints each step of the authorization with its checks and exits 1 on the failing
    // step; neither the client secret, nor a code, nor a token reaches stdout or stderr.
    void authSteps_data()
    {
        QTest::addColumn<QByteArray>("behaviour");
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("expected");
        const QByteArray good =
            R"({"clientSecret":"s3cret-auth-xyz","secretMethod":"client_secret_post","iss":"correct","issSupported":true})";
        QTest::newRow("good") << good << false << 0
                              << QStringList{"[passed] Protected resource metadata", "ok     issuer matches the discovery URL",
                                     "ok     S256 supported", "[passed] Client registration", "[passed] Authorization request",
                                     "[passed] Browser return", "ok     iss matches", "[passed] Token request",
                                     "ok     access token issued", "Authorized: a token was obtained.\n"};
        QTest::newRow("good as json") << good << true << 0
                                      << QStringList{R"("step":"Token request","verdict":"passed")", R"({"result":"authorized")"};
        QTest::newRow("wrong issuer") << QByteArray("{\"issuer\":\"http://evil.example\"}") << false << 1
                                      << QStringList{"[failed] Authorization server metadata", "FAILED issuer matches the discovery URL",
                                             "Authorization failed at: Authorization server metadata\n"};
        QTest::newRow("registration refused") << QByteArray(R"({"register":500})") << false << 1
                                              << QStringList{"[passed] Authorization server metadata", "[failed] Client registration",
                                                     "FAILED registration accepted", "Authorization failed at: Client registration\n"};
        QTest::newRow("token endpoint answers html")
            << QByteArray(R"({"token":"html"})") << true << 1
            << QStringList{R"("step":"Browser return","verdict":"passed")", R"("step":"Token request","verdict":"failed")",
                   R"({"check":"token endpoint answered 200","passed":false})", R"("step":"Token request"})"};
        QTest::newRow("machine grant") << QByteArray(
            "{}") << true << 0 << QStringList{R"("step":"Token request","verdict":"passed")", "••••••", R"({"result":"authorized")"};
    }
    void authSteps()
    {
        QFETCH(QByteArray, behaviour);
        QFETCH(bool, json);
        QFETCH(int, exitCode);
        QFETCH(QStringList, expected);
        test::ServerProcess server;
        const quint16 port = test::freePort();
        QVERIFY2(server.start("node", {test::fixturePath("oauth-server.js")}, port), qPrintable(server.output()));
        QNetworkAccessManager manager;
        QNetworkRequest configure(QUrl(QString("http://127.0.0.1:%1/__config").arg(port)));
        configure.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = manager.post(configure, behaviour);
        QVERIFY(test::waitFor([reply] { return reply->isFinished(); }));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();

        QStringList args{"auth", QString("http://127.0.0.1:%1/mcp").arg(port), "--no-browser"};
        if (QString(QTest::currentDataTag()).startsWith("machine grant"))
            args = QStringList{"auth", QString("http://127.0.0.1:%1/mcp").arg(port), "--auth", "client-credentials", "--client-id", "svc",
                "--client-secret-env", "SVC_SECRET"};
        if (json)
            args << "--json";
        QProcessEnvironment extra;
        extra.insert("SVC_SECRET", "s3cret-auth-xyz");
        const Run run = runCli(args, extra);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
        qsizetype from = 0;
        for (const QString &text : expected) {
            const qsizetype at = run.out.indexOf(text, from);
            QVERIFY2(at >= 0, qPrintable(text + " not after offset " + QString::number(from) + " in:\n" + run.out));
            from = at + text.size();
        }
        if (json)
            for (const QString &line : run.out.split('\n', Qt::SkipEmptyParts))
                QVERIFY2(parseJson(toStd(line)).has_value(), qPrintable(line));
        static const QRegularExpression secret(R"(s3cret-auth-xyz|\b(at|rt|code)-\d+\b)");
        const QRegularExpressionMatch leaked = secret.match(run.out + run.err);
        QVERIFY2(!leaked.hasMatch(), qPrintable(leaked.captured(0) + " in:\n" + run.out + run.err));
    }

    // A real OpenID provider nobody here wrote (npm oidc-provider) in front of an SDK server that
    // checks each token at the provider's introspection endpoint: the browser flow with the loopback
    // page and its `iss`, a pre-registered client, client credentials; refusals say why.
    void realProvider_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("browser flow, dynamic registration")
            << QStringList{"auth", "MCP", "--no-browser"} << 0
            << QStringList{"[passed] Authorization server metadata", "ok     issuer matches the discovery URL",
                   "[passed] Client registration", "[passed] Authorization request", "[passed] Browser return", "ok     iss matches",
                   "[passed] Token request", "Authorized: a token was obtained.\n"};
        QTest::newRow("pre-registered client") << QStringList{"--oauth", "--no-browser", "--client-id", "corvanta-native",
            "--client-secret-env", "NATIVE_SECRET", "MCP", "tools/call", "whoami"}
                                               << 0 << QStringList{"corvanta-native mcp:tools"};
        QTest::newRow("pre-registered client, wrong secret")
            << QStringList{"auth", "MCP", "--no-browser", "--client-id", "corvanta-native", "--client-secret-env", "WRONG_SECRET"} << 1
            << QStringList{"[passed] Browser return", "[failed] Token request", "POST", "/token → 401", "client authentication failed",
                   "Authorization failed at: Token request\n"};
        QTest::newRow("client credentials") << QStringList{"--auth", "client-credentials", "--client-id", "corvanta-machine",
            "--client-secret-env", "MACHINE_SECRET", "MCP", "tools/call", "whoami"}
                                            << 0 << QStringList{"corvanta-machine mcp:tools"};
        QTest::newRow("client credentials, wrong secret")
            << QStringList{"auth", "MCP", "--auth", "client-credentials", "--client-id", "corvanta-machine", "--client-secret-env",
                   "WRONG_SECRET"}
            << 1 << QStringList{"[failed] Token request", "client authentication failed", "Authorization failed at: Token request\n"};
    }
    void realProvider()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, expected);
        test::ServerProcess server;
        const test::OidcServer oidc = test::startOidcServer(server);
        QVERIFY2(!oidc.mcpUrl.isEmpty(), qPrintable(server.output()));
        args.replaceInStrings(QRegularExpression("^MCP$"), oidc.mcpUrl);
        QProcessEnvironment extra;
        extra.insert("NATIVE_SECRET", "native-s3cret-value");
        extra.insert("WRONG_SECRET", "wrong-s3cret-value");
        extra.insert("MACHINE_SECRET", "machine-s3cret-value");
        const Run run = runCli(args, extra);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
        qsizetype from = 0;
        const QString all = run.out + run.err;
        for (const QString &text : expected) {
            const qsizetype at = all.indexOf(text, from);
            QVERIFY2(at >= 0, qPrintable(text + " not after offset " + QString::number(from) + " in:\n" + all));
            from = at + text.size();
        }
        static const QRegularExpression secret("(native|wrong|machine)-s3cret-value");
        const QRegularExpressionMatch leaked = secret.match(all);
        QVERIFY2(!leaked.hasMatch(), qPrintable(leaked.captured(0) + " in:\n" + all));
    }

    // The browser flow in a real browser: the opener first on PATH starts headless Chromium at the
    // authorization URL, the provider signs the user in and redirects to the loopback page, and
    // that page's script hands the code back; then a tool call with a token obtained the same way.
    void realBrowser_data()
    {
        QTest::addColumn<QStringList>("client");
        QTest::addColumn<QString>("caller"); // whoami's client; empty: the one the provider registered
        QTest::newRow("dynamic registration") << QStringList{} << QString();
        QTest::newRow("pre-registered client") << QStringList{"--client-id", "corvanta-native", "--client-secret-env", "NATIVE_SECRET"}
                                               << "corvanta-native";
    }
    void realBrowser()
    {
        QFETCH(QStringList, client);
        QFETCH(QString, caller);
        test::ServerProcess server;
        const test::OidcServer oidc = test::startOidcServer(server);
        QVERIFY2(!oidc.mcpUrl.isEmpty(), qPrintable(server.output()));
        QTemporaryDir dir;
        const HeadlessChromiums chromium(dir.path());
        QProcessEnvironment extra;
        extra.insert("PATH", test::sourceDir() + "/tests/support/chromium:" + qEnvironmentVariable("PATH"));
        extra.insert("CORVANTA_CHROMIUM_DIR", dir.path());
        extra.insert("NATIVE_SECRET", "native-s3cret-value");
        // One run of the CLI, waiting at most a minute.
        int opened = 0;
        const auto inBrowser = [&](const QStringList &args) {
            QObject owner;
            QProcess *cli = startCli(args, &owner, extra);
            Run run;
            if (!cli->waitForFinished(60000))
                cli->kill();
            cli->waitForFinished();
            run.exitCode = cli->exitStatus() == QProcess::NormalExit ? cli->exitCode() : -1;
            run.out = QString::fromUtf8(cli->readAllStandardOutput());
            run.err = QString::fromUtf8(cli->readAllStandardError());
            if (auto parsed = parseJson(toStd(run.out)))
                run.json = *parsed;
            // The opener may still be recording a browser the CLI asked for: known, it is ended.
            opened += int(run.err.count("corvanta-cli: authorize at "));
            test::waitFor([&] { return chromium.groups().size() >= opened; }, 20000);
            return run;
        };

        const Run auth = inBrowser(QStringList{"auth", oidc.mcpUrl} + client);
        const QString all = auth.out + auth.err;
        QVERIFY2(auth.exitCode == 0, qPrintable(all + chromium.logs()));
        QVERIFY2(auth.err.contains("corvanta-cli: authorize at " + oidc.issuer + "/auth?"), qPrintable(auth.err));
        QCOMPARE(chromium.groups().size(), 1);
        qsizetype from = 0;
        // The listener takes the code only from the page's script: a browser that runs no script fails here.
        for (const QString &text : QStringList{"[passed] Authorization request", "[passed] Browser return", "ok     iss matches",
                 "[passed] Token request", "Authorized: a token was obtained.\n"}) {
            const qsizetype at = all.indexOf(text, from);
            QVERIFY2(at >= 0, qPrintable(text + " not after offset " + QString::number(from) + " in:\n" + all));
            from = at + text.size();
        }
        QVERIFY2(chromium.stop(), qPrintable(chromium.logs()));

        const Run call = inBrowser(QStringList{"--oauth"} + client + QStringList{oidc.mcpUrl, "tools/call", "whoami"});
        QVERIFY2(call.exitCode == 0, qPrintable(call.out + call.err + chromium.logs()));
        QCOMPARE(chromium.groups().size(), 2);
        const Json who = at(call.json, "content/0/text");
        QVERIFY2(who.is_string(), qPrintable(call.out));
        const QString whoami = toQString(who.get<std::string>());
        if (caller.isEmpty())
            QVERIFY2(whoami.endsWith(" mcp:tools") && !whoami.startsWith("corvanta-"), qPrintable(whoami));
        else
            QCOMPARE(whoami, caller + " mcp:tools");
        QVERIFY2(!(all + call.out + call.err).contains("native-s3cret-value"), qPrintable(all + call.out + call.err));
        QVERIFY2(chromium.stop(), qPrintable(chromium.logs()));
    }

    // Machine-to-machine grants from the command line: the secret comes from the environment or a
    // file and shows neither on stdout nor on stderr, also with --verbose and when refused.
    void machineGrants()
    {
        test::ServerProcess server;
        const quint16 port = test::freePort();
        QVERIFY2(server.start("node", {test::fixturePath("oauth-server.js")}, port), qPrintable(server.output()));
        const QString url = QString("http://127.0.0.1:%1/mcp").arg(port);
        QProcessEnvironment extra;
        extra.insert("SVC_SECRET", "cli-s3cret-value");
        const Run run = runCli(
            {"-v", "--auth", "client-credentials", "--client-id", "svc", "--client-secret-env", "SVC_SECRET", url, "tools/list"}, extra);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(at(run.json, "tools"), Json::array());
        QVERIFY2(!(run.out + run.err).contains("cli-s3cret-value") && !(run.out + run.err).contains("at-1"), qPrintable(run.err));

        QTemporaryDir dir;
        QFile assertion(dir.filePath("workload.jwt"));
        QVERIFY(assertion.open(QIODevice::WriteOnly));
        assertion.write("eyJ.workload-from-file.sig\n");
        assertion.close();
        const Run workload = runCli({"-v", "--auth", "workload-identity", "--assertion-file", assertion.fileName(), url, "tools/list"});
        QVERIFY2(workload.exitCode == 0, qPrintable(workload.err));
        QVERIFY(!(workload.out + workload.err).contains("workload-from-file"));

        QNetworkAccessManager manager;
        QNetworkRequest configure(QUrl(QString("http://127.0.0.1:%1/__config").arg(port)));
        configure.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = manager.post(configure, QByteArray(R"({"machineRefuse":true})"));
        QVERIFY(test::waitFor([reply] { return reply->isFinished(); }));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();
        const Run refused =
            runCli({"--auth", "client-credentials", "--client-id", "svc", "--client-secret-env", "SVC_SECRET", url, "ping"}, extra);
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.err, QStringLiteral("corvanta-cli: client refused\n"));
    }

    // Configured headers and the bearer token reach the server on every request.
    void headersAndBearer()
    {
        test::ServerProcess server;
        const quint16 port = test::freePort();
        QVERIFY2(server.start("node", {test::fixturePath("cli-http-server.js")}, port), qPrintable(server.output()));
        const QString url = QString("http://127.0.0.1:%1/mcp").arg(port);
        // The token is given with blanks around it, and the header is expected without them.
        const Run run = runCli({"--header", "X-Team: blue", "--bearer", "  s3cret ", url, "tools/call", "headers"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // The tool answers with the request headers as JSON inside a text item, so that text has
        // to be parsed a second time.
        const auto headers = parseJson(at(run.json, "content/0/text").get<std::string>());
        QVERIFY(headers);
        // Header names are case-insensitive and Node reports them in lower case, hence "x-team"
        // for X-Team.
        QCOMPARE((*headers)["x-team"], Json("blue"));
        QCOMPARE((*headers)["authorization"], Json("Bearer s3cret"));

        // Nobody listening: the failure is the transport's, on stderr.
        const Run down = runCli({QString("http://127.0.0.1:%1/mcp").arg(test::freePort()), "ping"});
        QCOMPARE(down.exitCode, 1);
        QCOMPARE(down.out, QString());
        // One line with the program's name in front; the wording after it is left open because it
        // depends on the transport.
        QVERIFY2(down.err.startsWith("corvanta-cli: ") && down.err.count('\n') == 1, qPrintable(down.err));
    }

    // Remote failures name their cause after the URL, and the next step when there is an obvious one.
    void remoteErrorTexts()
    {
        test::ServerProcess fixture, sseServer, tls;
        const QString fixtureBase = test::startHttpFixture(fixture);
        QVERIFY2(!fixtureBase.isEmpty(), qPrintable(fixture.output()));
        const QString sseUrl = test::startEverythingServer(sseServer, "sse");
        QVERIFY2(!sseUrl.isEmpty(), qPrintable(sseServer.output()));
        // A throwaway self-signed certificate for localhost.
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start("openssl",
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", dir.path() + "/key.pem",
                "-out", dir.path() + "/cert.pem"});
        QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
        const quint16 tlsPort = test::freePort();
        QVERIFY2(tls.start("node", {test::fixturePath("tls-server.js"), dir.path() + "/key.pem", dir.path() + "/cert.pem"}, tlsPort),
            qPrintable(tls.output()));

        struct Case
        {
            const char *label;
            QStringList args;
            int status;
            QString err;
        };
        const QString refused = QString("http://127.0.0.1:%1/mcp").arg(test::freePort());
        const QString unauthorized = fixtureBase + "/status?code=401&body=Unauthorized";
        const QString toOAuth = "corvanta-cli: This server asks for authorization: switch the connection to OAuth\n";
        const std::vector<Case> cases = {
            {"refused", {refused, "ping"}, 1,
                QString("corvanta-cli: error sending request for url (%1): connection refused: nothing listens at 127.0.0.1:%2\n")
                    .arg(refused)
                    .arg(QUrl(refused).port())},
            {"unresolvable host", {"http://corvanta-test.invalid/mcp", "ping"}, 1,
                "corvanta-cli: error sending request for url (http://corvanta-test.invalid/mcp): host not found: corvanta-test.invalid\n"},
            {"self-signed", {QString("https://localhost:%1/mcp").arg(tlsPort), "ping"}, 1,
                QString("corvanta-cli: error sending request for url (https://localhost:%1/mcp): TLS failure: self-signed certificate\n")
                    .arg(tlsPort)},
            {"401 without oauth", {unauthorized, "ping"}, 1,
                "corvanta-cli: Streamable HTTP error: Error POSTing to endpoint: Unauthorized\n" + toOAuth},
            {"401 on the sse stream", {"--transport", "sse", unauthorized, "ping"}, 1,
                "corvanta-cli: SSE error: Non-200 status code (401)\n" + toOAuth},
            {"html 404 at /sse", {sseUrl, "ping"}, 1,
                "corvanta-cli: Streamable HTTP error: Error POSTing to endpoint: HTTP 404 Not Found: Cannot POST /sse\n"
                "corvanta-cli: This looks like an SSE endpoint: switch the transport\n"},
            {"mistyped scheme", {"htp:/x", "ping"}, 2, "corvanta-cli: not an http(s) URL: htp:/x\nTry 'corvanta-cli --help'.\n"},
            {"another protocol", {"--url", "ftp://example.com/mcp", "ping"}, 2,
                "corvanta-cli: not an http(s) URL: ftp://example.com/mcp\nTry 'corvanta-cli --help'.\n"},
        };
        QObject owner;
        std::vector<QProcess *> processes;
        for (const Case &c : cases)
            processes.push_back(startCli(c.args, &owner));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Run run = finish(processes[i]);
            QVERIFY2(run.exitCode == cases[i].status, cases[i].label);
            QVERIFY2(run.err == cases[i].err, qPrintable(QString(cases[i].label) + ": " + run.err));
            QCOMPARE(run.out, QString());
        }

        // Asked for by address, the certificate is for another host as well.
        const Run wrongHost = runCli({QString("https://127.0.0.1:%1/mcp").arg(tlsPort), "ping"});
        QCOMPARE(wrongHost.exitCode, 1);
        for (const char *cause : {"): TLS failure: ", "self-signed certificate", "certificate for another host"})
            QVERIFY2(wrongHost.err.contains(cause), qPrintable(wrongHost.err));
        // The hint travels in the JSON envelope too.
        const Run json = runCli({"--json-errors", unauthorized, "ping"});
        const auto envelope = parseJson(toStd(json.err));
        QVERIFY2(envelope, qPrintable(json.err));
        QCOMPARE(at(*envelope, "error/hint"), Json("This server asks for authorization: switch the connection to OAuth"));
        QCOMPARE(at(*envelope, "error/code"), Json(401));
    }

    // A connection saved by the app, found by name or id; the saved state is left as it was.
    void savedConnection()
    {
        // Created before the data folder is asked for, so that the test works on a temporary home
        // and not on the user's own data.
        test::TempHome home;
        const QString folder = host::appDataDir();
        // The entry carries settings for both transports, and its transport member selects stdio.
        // The http part must be ignored, as its URL leads nowhere.
        Json saved = {
            {"state",
                {{"configs",
                     {{{"id", "7d1e"}, {"name", "everything"}, {"transport", "stdio"},
                         {"stdio",
                             {{"command", "node"}, {"args", toStd(test::everythingServerScript()) + " stdio"}, {"env", Json::object()}}},
                         {"http", {{"url", "https://example.invalid/mcp"}, {"headers", Json::object()}}}}}},
                    {"activeConfigId", "7d1e"}}},
            {"version", 0}};
        {
            // The block ends the storage object before the file is read and before the CLI opens
            // the same data.
            host::KeyValueStore storage(folder);
            QVERIFY(storage.set(ConnectionStore::kStorageKey, toQString(dumpJson(saved))));
        }
        QFile file(host::KeyValueStore(folder).filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        for (const char *key : {"everything", "7d1e"}) {
            const Run run = runCli({"--compact", "--config", key, "initialize"});
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QCOMPARE(at(run.json, "serverInfo/name"), Json("mcp-servers/everything"));
        }
        const Run missing = runCli({"--config", "elsewhere", "ping"});
        // The command line itself is well formed, so an unknown name gives status 1 and not 2.
        QCOMPARE(missing.exitCode, 1);
        QCOMPARE(missing.err, QString("corvanta-cli: no saved connection is named \"elsewhere\"\n"));

        QVERIFY(file.open(QIODevice::ReadOnly));
        // The bytes are compared, so even writing the same content back in another layout would
        // fail.
        QCOMPARE(file.readAll(), before);
    }

    // The argument line built from separate words splits back into the same words.
    void joinedArgumentsRoundTrip()
    {
        // The rows cover what can change when a line is split: blanks, a tab and either kind of
        // quote. No words and one empty word are separate cases, since the empty word needs quotes
        // to survive.
        const std::vector<QStringList> cases = {
            {},
            {"a", "b"},
            {"with space", "plain"},
            {"say \"hi\" now"},
            {"it's here"},
            {"\"quoted\""},
            {"'single'"},
            {""},
            {"tab\there"},
        };
        for (const QStringList &words : cases) {
            const auto line = cli::joinArgs(words);
            QVERIFY2(line, qPrintable(words.join('|')));
            // Only the round trip is checked, so joinArgs is free to choose which quotes it uses.
            QCOMPARE(mcp::tokenizeArgs(*line), words);
        }
        // A word with both kinds of quote cannot be put into either, so no line is returned rather
        // than one that would split differently.
        QCOMPARE(cli::joinArgs({"both \" and '"}), std::nullopt);
    }

    // Auto asks server/discover and falls back to the handshake where the server does not know it;
    // a fixed choice speaks that revision or fails in words.
    void protocolEraChosen_data()
    {
        QTest::addColumn<QString>("transport"); // stdio or http
        QTest::addColumn<QString>("server"); // both eras, 2026 only, or the 2025 reference server
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("expected"); // the revision, or words of the failure
        for (const QString transport : {"stdio", "http"}) {
            QTest::addRow("%s: both eras, auto", qPrintable(transport)) << transport << "both"
                                                                        << "auto"
                                                                        << "2026-07-28";
            QTest::addRow("%s: 2026 only, auto", qPrintable(transport)) << transport << "modern"
                                                                        << "auto"
                                                                        << "2026-07-28";
            QTest::addRow("%s: 2025 only, auto", qPrintable(transport)) << transport << "everything"
                                                                        << "auto"
                                                                        << "2025-11-25";
            QTest::addRow("%s: both eras, 2025-11-25", qPrintable(transport)) << transport << "both"
                                                                              << "2025-11-25"
                                                                              << "2025-11-25";
            QTest::addRow("%s: 2025 only, 2026-07-28", qPrintable(transport)) << transport << "everything"
                                                                              << "2026-07-28"
                                                                              << "does not answer server/discover";
        }
    }

    void protocolEraChosen()
    {
        QFETCH(QString, transport);
        QFETCH(QString, server);
        QFETCH(QString, protocol);
        QFETCH(QString, expected);
        test::ServerProcess process;
        QStringList target;
        const QString modern = test::fixturePath("modern-server.mjs");
        if (transport == "stdio") {
            if (server == "everything")
                target = everything();
            else
                target = {"--", "node", modern, "stdio", server == "both" ? "serve" : "reject"};
        } else if (server == "everything") {
            const QString url = test::startEverythingServer(process, "streamableHttp");
            QVERIFY(!url.isEmpty());
            target = {url};
        } else {
            const quint16 port = test::freePort();
            QVERIFY2(process.start("node", {modern, "http", QString::number(port), server == "both" ? "stateless" : "reject"}, port),
                qPrintable(process.output()));
            target = {QString("http://127.0.0.1:%1/mcp").arg(port)};
        }
        const QStringList operation{"initialize"};
        const Run run = runCli(QStringList{"--protocol", protocol} + (transport == "http" ? target + operation : operation + target));
        if (expected.startsWith("20")) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QCOMPARE(at(run.json, "protocolVersion"), Json(toStd(expected)));
        } else {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.err.contains(expected), qPrintable(run.err));
        }
    }

    // An input-required result is answered through the elicitation policy and retried; a client
    // that offers no elicitation hears why in words.
    void inputRequiredAnswered()
    {
        const QStringList server{"--", "node", test::fixturePath("modern-server.mjs"), "stdio", "reject"};
        const Run run = runCli(QStringList{"--protocol", "auto", "--elicitation", "accept", "tools/call", "confirm"} + server);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(at(run.json, "content/0/text").get<std::string>().starts_with(R"(confirmed accept {"ok":true})"), qPrintable(run.out));
        QVERIFY2(run.err.contains("the server asked for elicitation/create: Proceed?"), qPrintable(run.err));

        // The command line offers form elicitation only: the server's refusal of a URL is explained.
        const Run visit = runCli(QStringList{"--protocol", "auto", "--elicitation", "accept", "tools/call", "visit"} + server);
        QCOMPARE(visit.exitCode, 1);
        QVERIFY2(
            visit.err.contains("MCP error -32021") && visit.err.contains("needs a client capability that this request did not declare"),
            qPrintable(visit.err));

        const Run refused = runCli(QStringList{"--protocol", "auto", "tools/call", "confirm"} + server);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("elicitation"), qPrintable(refused.err));
    }

    void hostileInputRequests_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("failure");
        QTest::newRow("input required forever") << "forever"
                                                << "asked for input 8 times without completing tools/call";
        QTest::newRow("10 MB of request state") << "huge-state"
                                                << "more than this client sends back (1 MiB)";
        QTest::newRow("an unknown kind of input") << "unknown-kind"
                                                  << R"(input of an unknown kind "tools/list")";
        QTest::newRow("a resultType that is neither") << "bad-type"
                                                      << "resultType";
    }

    void hostileInputRequests()
    {
        QFETCH(QString, tool);
        QFETCH(QString, failure);
        const Run run = runCli({"--protocol", "2026-07-28", "--elicitation", "accept", "tools/call", tool, "--", "node",
            test::fixturePath("mrtr-hostile-server.js")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(failure), qPrintable(run.err));
    }

    // Tasks from the command line: tools/call --task in both eras (status lines on standard error,
    // the result on standard output), the tasks/* operations and the extension switch.
    void toolCallAsTask()
    {
        const Run legacy =
            runCli(QStringList{"--compact", "tools/call", "simulate-research-query", "topic=tides", "--task"} + everything());
        QVERIFY2(legacy.exitCode == 0, qPrintable(legacy.err));
        QVERIFY2(at(legacy.json, "content/0/text").get<std::string>().find("Research Report: tides") != std::string::npos,
            qPrintable(legacy.out));
        QVERIFY2(legacy.err.contains(QRegularExpression("task \\S+ working: Gathering sources")), qPrintable(legacy.err));
        QVERIFY2(legacy.err.contains(QRegularExpression("task \\S+ completed")), qPrintable(legacy.err));

        const QStringList modern{"--", "node", test::fixturePath("tasks-server.mjs")};
        const Run run = runCli(QStringList{"--protocol", "2026-07-28", "tools/call", "slow", "ms=200", "--task"} + modern);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(at(run.json, "content/0/text"), Json("slept 200"));
        QVERIFY2(run.err.contains(QRegularExpression("task \\S+ completed")), qPrintable(run.err));

        // Without the extension the server may not make a task, and says so.
        const Run off = runCli(QStringList{"--protocol", "2026-07-28", "--no-extension", "io.modelcontextprotocol/tasks", "--json-errors",
                                   "tools/call", "slow"}
            + modern);
        QCOMPARE(off.exitCode, 1);
        QCOMPARE(at(*parseJson(toStd(off.err.trimmed())), "error/code"), Json(-32021));
    }

    // Ctrl+C while a task runs cancels it at the server; the run ends when the task says so.
    void interruptCancelsTheTask()
    {
        QObject owner;
        QProcess *cli = startCli(
            {"--protocol", "2026-07-28", "tools/call", "endless", "--task", "--", "node", test::fixturePath("tasks-server.mjs")}, &owner);
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += cli->readAllStandardError()).contains("working: running"), 20000);
        ::kill(pid_t(cli->processId()), SIGINT);
        Run run = finish(cli);
        run.err.prepend(QString::fromUtf8(err));
        QCOMPARE(run.exitCode, 128 + SIGINT);
        QVERIFY2(run.err.contains(QRegularExpression("task \\S+ cancelled")), qPrintable(run.err));
        QVERIFY2(run.err.contains("The task was cancelled."), qPrintable(run.err));
    }

    void taskOperations()
    {
        // Each run is a connection of its own: a task another connection made is unknown to the server.
        const Run get = runCli(QStringList{"--json-errors", "tasks/get", "no-such-task"} + everything());
        QCOMPARE(get.exitCode, 1);
        QCOMPARE(at(*parseJson(toStd(get.err.trimmed())), "error/code"), Json(-32602));
        const Run list = runCli(QStringList{"tasks/list"} + everything());
        QVERIFY2(list.exitCode == 0, qPrintable(list.err));
        QVERIFY(at(list.json, "tasks").is_array());
        const Run cancel = runCli(QStringList{"tasks/cancel", "no-such-task"} + everything());
        QCOMPARE(cancel.exitCode, 1);

        const Run usage = runCli(QStringList{"tasks/get"} + everything());
        QCOMPARE(usage.exitCode, 2);
        QVERIFY2(usage.err.contains("tasks/get needs a task ID"), qPrintable(usage.err));
        const Run notACall = runCli(QStringList{"tools/list", "--task"} + everything());
        QCOMPARE(notACall.exitCode, 2);
        QVERIFY2(notACall.err.contains("--task applies to tools/call"), qPrintable(notACall.err));
    }
};

// This main sets up a QCoreApplication, which is enough for processes and timed waits and needs no
// display.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
