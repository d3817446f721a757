#include "connections/ConfigImport.h"
#include "mcp/StdioTransport.h"

#include "TestSupport.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvanta;

namespace {

QString importFixture(const QString &name) { return test::fixturePath("import/" + name); }

// One expected server: name, transport and the fields that tell it apart.
struct Expected
{
    // The table rows fill these members by position, so their order matters. Members of the other
    // transport stay empty and are not compared.
    QString name;
    QString transport;
    QString command; // stdio
    QStringList args; // stdio, after splitting the saved line again
    QString url; // remote
    QString authMode; // remote
    QString bearerToken; // remote
    QString note; // a note the server must carry (substring), or empty
};

// Returns the first server of that name, or null if there is none. The pointer leads into the
// scan's own list, so the scan must outlive it; don't pass a temporary and keep the result.
const ImportedServer *find(const ImportScan &scan, const QString &name)
{
    for (const ImportedServer &s : scan.servers)
        if (s.name == name)
            return &s;
    return nullptr;
}

// A missing key reads as an empty text, so absent and empty look the same to the comparisons. The
// first argument must be a JSON object and a value that is present must be a string, otherwise
// value() throws.
QString str(const Json &object, const char *key) { return toQString(object.value(key, std::string())); }

} // namespace

// Makes the list known to Qt's meta-type system so that a test column can hold it. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(QList<Expected>)

class TestConfigImport : public QObject
{
    Q_OBJECT
private slots:
    void scanFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QList<Expected>>("servers");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("scanNotes");

        QTest::newRow("desktop assistant") << "claude_desktop_config.json"
            << QList<Expected>{
                   {"filesystem", "stdio", "npx", {"-y", "@modelcontextprotocol/server-filesystem", "/Users/me/My Documents", "/tmp"}, {}, {}, {}, {}},
                   {"github", "stdio", "docker", {"run", "-i", "--rm", "-e", "GITHUB_TOKEN", "ghcr.io/github/github-mcp-server"}, {}, {}, {}, "ignored: disabled, autoApprove"},
               }
            << QString() << QStringList();
        QTest::newRow("editor mcp.json with comments") << "vscode_mcp.json"
            << QList<Expected>{
                   {"everything", "stdio", "node", {"server.js", "stdio"}, {}, {}, {}, "ignored: envFile"},
                   {"remote", "streamable-http", {}, {}, "https://api.example.com/mcp", "bearer", "${input:api-key}", "bearer token"},
               }
            << QString() << QStringList{"\"inputs\" are not imported; ${input:…} values stay as written"};
        QTest::newRow("remote entries") << "remote_entries.json"
            << QList<Expected>{
                   {"legacy", "sse", {}, {}, "http://localhost:8000/sse", "none", {}, {}},
                   {"typed-sse", "sse", {}, {}, "https://events.example.com/stream", "none", {}, {}},
                   {"streamable", "streamable-http", {}, {}, "https://mcp.example.com/mcp", "bearer", "tok-123", {}},
                   {"websocket", "streamable-http", {}, {}, "wss://ws.example.com/mcp", "none", {}, "unknown type \"ws\""},
               }
            << QString()
            << QStringList{"\"broken\": neither a command nor a url, skipped", "\"odd\": not a server entry, skipped"};
        QTest::newRow("args with blanks and quotes") << "quoted_args.json"
            << QList<Expected>{
                   {"quoted", "stdio", "python3", {"-c", "print('hi there')", "say \"hello\"", "", "'lead", "plain\"mid", "tab\there", "--port", "8080"}, {}, {}, {}, {}},
                   {"impossible", "stdio", "sh", {}, {}, {}, {}, "both kinds of quote"},
               }
            << QString() << QStringList();
        QTest::newRow("garbage") << "garbage.txt" << QList<Expected>{}
                                 << QString("%1 is not JSON (error at byte 1).").arg(importFixture("garbage.txt")) << QStringList();
        QTest::newRow("no servers") << "no_servers.json" << QList<Expected>{}
                                    << QString("No MCP servers found in %1.").arg(importFixture("no_servers.json")) << QStringList();
        QTest::newRow("missing file") << "absent.json" << QList<Expected>{}
                                      << QString("Could not read %1: No such file or directory").arg(importFixture("absent.json"))
                                      << QStringList();
    }
    // Files that never end: each read stops at its bound, or when cancelled, with a reason.
    void filesThatNeverEndAreBounded_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error"); // %1: the path
        QTest::newRow("silent pipe") << "pipe with writer"
                                     << "%1 did not end within 0.3 s; it was not read.";
        QTest::newRow("pipe cancelled") << "pipe cancelled"
                                        << "Reading %1 was cancelled.";
        QTest::newRow("pipe without writer") << "pipe"
                                             << "";
        QTest::newRow("endless device") << "/dev/zero"
                                        << "%1 is larger than 16 MB; it was not read.";
    }
    void filesThatNeverEndAreBounded()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QString path = kind;
        int writer = -1;
        if (kind.startsWith("pipe")) {
            path = dir.filePath("pipe.json");
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            // Held open for writing and never written: a reader waits for ever.
            if (kind != "pipe")
                writer = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
        }
        std::atomic<bool> cancelled = false;
        std::thread canceller;
        if (kind == "pipe cancelled")
            canceller = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                cancelled = true;
            });
        QElapsedTimer clock;
        clock.start();
        const ImportScan scan = scanServerListFile(path, &cancelled, kind == "pipe with writer" ? 300 : 60000);
        const qint64 took = clock.elapsed();
        if (canceller.joinable())
            canceller.join();
        if (writer >= 0)
            ::close(writer);
        QVERIFY2(took < 5000, qPrintable(QString::number(took)));
        QVERIFY(scan.servers.isEmpty());
        if (error.isEmpty())
            QVERIFY(!scan.error.isEmpty()); // an empty file: not a server list
        else
            QCOMPARE(scan.error, error.arg(path));
    }

    void scanFiles()
    {
        QFETCH(QString, file);
        QFETCH(QList<Expected>, servers);
        QFETCH(QString, error);
        QFETCH(QStringList, scanNotes);
        const ImportScan scan = scanServerListFile(importFixture(file));
        QCOMPARE(scan.error, error);
        QCOMPARE(scan.servers.size(), servers.size());
        for (const QString &note : scanNotes)
            QVERIFY2(scan.notes.contains(note), qPrintable(scan.notes.join(" | ")));
        for (const Expected &e : servers) {
            const ImportedServer *s = find(scan, e.name);
            QVERIFY2(s, qPrintable(e.name));
            const Json &p = s->patch;
            QCOMPARE(str(p, "name"), e.name);
            QCOMPARE(str(p, "transport"), e.transport);
            if (!e.note.isEmpty())
                QVERIFY2(s->notes.join(" | ").contains(e.note), qPrintable(e.name + ": " + s->notes.join(" | ")));
            if (e.transport == "stdio") {
                QCOMPARE(str(p["stdio"], "command"), e.command);
                if (e.note.contains("both kinds"))
                    continue; // cannot survive the tokenizer; the note says so
                QCOMPARE(mcp::tokenizeArgs(str(p["stdio"], "args")), e.args);
                QVERIFY(p["stdio"]["env"].is_object());
            } else {
                QCOMPARE(str(p["http"], "url"), e.url);
                QCOMPARE(str(p["http"], "authMode"), e.authMode);
                QCOMPARE(str(p["http"], "bearerToken"), e.bearerToken);
                // A bearer token never stays behind as a plain header.
                for (auto it = p["http"]["headers"].begin(); it != p["http"]["headers"].end(); ++it)
                    QVERIFY(QString::fromStdString(it.key()).toLower() != "authorization");
            }
        }
    }

    void detailsOfEntries()
    {
        const ImportScan desktop = scanServerListFile(importFixture("claude_desktop_config.json"));
        const Json &github = find(desktop, "github")->patch;
        // The extra parentheses are needed: the preprocessor would take the commas inside the
        // braces for separators between macro arguments.
        QCOMPARE(github["stdio"]["env"], (Json{{"GITHUB_TOKEN", "ghp_example"}, {"DEBUG", "1"}}));
        const ImportScan editor = scanServerListFile(importFixture("vscode_mcp.json"));
        QCOMPARE(str(find(editor, "everything")->patch["stdio"], "cwd"), QString("/srv/everything"));
        // The whole map is compared, so any other header left behind would fail here as well.
        QCOMPARE(find(editor, "remote")->patch["http"]["headers"], (Json{{"X-Team", "core"}}));
        // Servers come in the file's order.
        QCOMPARE(desktop.servers.at(0).name, QString("filesystem"));
    }

    void hostileText()
    {
        // Nesting that would exhaust the parser's stack is refused up front.
        const std::string deep(200000, '[');
        // The second argument names the source and begins the error text, so a message can speak
        // of the clipboard as well as of a file.
        QCOMPARE(scanServerList(deep, "The clipboard").error, QString("The clipboard is nested too deeply to be a server list."));
        // Empty text and a list of numbers must both give an error; its wording is left open.
        QVERIFY(!scanServerList("", "The clipboard").error.isEmpty());
        QVERIFY(!scanServerList("[1,2,3]", "x").error.isEmpty());
        // A bare map of servers, as copied out of a README, is taken as the list.
        const ImportScan bare = scanServerList(R"({"everything": {"command": "npx", "args": ["-y", "x"]}})", "x");
        QCOMPARE(bare.servers.size(), 1);
        // A thousand servers, all taken.
        Json many = {{"mcpServers", Json::object()}};
        // The inner braces with two plain strings become a JSON array, while a list made up of
        // pairs that start with a string becomes an object. So this entry is an object whose
        // "args" is an array, such as ["s.js", "7"].
        for (int i = 0; i < 1000; ++i)
            many["mcpServers"]["server-" + std::to_string(i)] = {{"command", "node"}, {"args", {"s.js", std::to_string(i)}}};
        QCOMPARE(scanServerList(dumpJson(many), "x").servers.size(), 1000);
    }

    void usualFilesInHome()
    {
        test::TempHome home;
        // QFile::copy doesn't create folders, so both must exist before the fixtures are copied
        // in.
        QDir(home.path()).mkpath(".config/Claude");
        QDir(home.path()).mkpath(".cursor");
        QVERIFY(QFile::copy(importFixture("claude_desktop_config.json"), home.path() + "/.config/Claude/claude_desktop_config.json"));
        QVERIFY(QFile::copy(importFixture("remote_entries.json"), home.path() + "/.cursor/mcp.json"));
        const QStringList found = usualServerListFiles(home.path());
        // Just the files that exist are returned, and in a fixed order: the one under
        // .config/Claude comes before the one under .cursor. A home that doesn't exist gives an
        // empty list.
        QCOMPARE(found, (QStringList{home.path() + "/.config/Claude/claude_desktop_config.json", home.path() + "/.cursor/mcp.json"}));
        QVERIFY(usualServerListFiles(home.path() + "/nothing-here").isEmpty());
    }

    void exportLeavesSecretsOut()
    {
        ConnectionConfig stdio = defaultConnectionConfig("a", "Files");
        stdio.json["stdio"] = {{"command", "npx"}, {"args", "-y \"/My Documents\" x"},
            {"env", {{"API_KEY", "sk-secret-1"}, {"MODE", "dev"}}}, {"cwd", "/srv"}};
        ServerExport out = exportServerEntry(stdio);
        // The saved line is split into three arguments, with the quotes gone. Variable names stay
        // but their values are emptied, MODE included, since the export doesn't try to tell
        // harmless values from secret ones.
        QCOMPARE(out.document,
            (Json{{"mcpServers",
                {{"Files",
                    {{"command", "npx"}, {"args", {"-y", "/My Documents", "x"}}, {"env", {{"API_KEY", ""}, {"MODE", ""}}},
                        {"cwd", "/srv"}}}}}}));
        QCOMPARE(out.leftOut, QStringList{"environment values (API_KEY, MODE)"});

        // The empty name comes out as the key "untitled", because an entry in the list needs one.
        ConnectionConfig remote = defaultConnectionConfig("b", "");
        remote.json["transport"] = "sse";
        // Secrets sit in four places here: a header, the bearer token, the OAuth tokens and the
        // client registration. Of these settings just the type, the url and the X-Team header may
        // reach the document.
        remote.json["http"] = {{"url", "https://x.example/sse"}, {"headers", {{"X-Team", "core"}, {"Authorization", "Basic c2VjcmV0"}}},
            {"authMode", "bearer"}, {"bearerToken", "tok-secret-2"},
            {"oauth",
                {{"tokens", {{"access_token", "at-secret-3"}}},
                    {"clientInformation", {{"client_id", "c"}, {"client_secret", "cs-secret-4"}}}}}};
        out = exportServerEntry(remote);
        QCOMPARE(out.document,
            (Json{{"mcpServers", {{"untitled", {{"type", "sse"}, {"url", "https://x.example/sse"}, {"headers", {{"X-Team", "core"}}}}}}}}));
        QCOMPARE(out.leftOut, (QStringList{"the Authorization header", "bearer token", "OAuth tokens and client registration"}));
        const std::string text = dumpJson(out.document);
        for (const char *secret : {"tok-secret-2", "at-secret-3", "cs-secret-4", "c2VjcmV0"})
            QVERIFY(text.find(secret) == std::string::npos);

        // What is exported imports back to the same settings.
        const ImportScan back = scanServerList(dumpJson(exportServerEntry(stdio).document), "x");
        // Just the arguments are compared. The exported array is put into one line again by the
        // import, and splitting that gives the same three words; environment values couldn't
        // match, as the export emptied them.
        QCOMPARE(mcp::tokenizeArgs(str(back.servers.at(0).patch["stdio"], "args")), (QStringList{"-y", "/My Documents", "x"}));
    }
};

QTEST_GUILESS_MAIN(TestConfigImport)
#include "tst_configimport.moc"
