// corvanta-cli run, snapshot and diff as CI runs them: real processes against real servers over stdio.
#include "connections/Collection.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <functional>

#include "TestSupport.h"

using namespace corvanta;

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run runCli(const QStringList &args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without a session bus the credential store gives up at once.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus");
    env.remove("MCP_CONFORMANCE_SCENARIO");
    process.setProcessEnvironment(env);
    process.start(test::binaryDir() + "/bin/corvanta-cli", args);
    if (!process.waitForFinished(120000))
        qFatal("corvanta-cli %s did not end", qPrintable(args.join(' ')));
    Run run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList everything() { return {"--stdio", "node " + test::everythingServerScript() + " stdio"}; }

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString writeJson(const QTemporaryDir &dir, const QString &name, const Json &value)
{
    return writeFile(dir, name, QByteArray::fromStdString(dumpJson(value, 2)));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct JUnitCase
{
    QString className;
    QString name;
    std::optional<QString> failure; // the failure's message
};

struct JUnit
{
    int tests = -1;
    int failures = -1;
    std::vector<JUnitCase> cases;
};

JUnit parseJUnit(const QByteArray &xml)
{
    JUnit out;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto attributes = reader.attributes();
        if (reader.name() == u"testsuite") {
            out.tests = attributes.value("tests").toInt();
            out.failures = attributes.value("failures").toInt();
        } else if (reader.name() == u"testcase") {
            out.cases.push_back({attributes.value("classname").toString(), attributes.value("name").toString(), std::nullopt});
        } else if (reader.name() == u"failure") {
            out.cases.back().failure = attributes.value("message").toString();
        }
    }
    if (reader.hasError())
        qFatal("JUnit XML does not parse: %s", qPrintable(reader.errorString()));
    return out;
}

Json call(const char *method, const char *name, Json arguments, Json assertions)
{
    Json c = {{"method", method}};
    c[std::string_view(method) == "resources/read" ? "uri" : "name"] = name;
    if (!arguments.is_null())
        c["arguments"] = std::move(arguments);
    c["assertions"] = std::move(assertions);
    return c;
}

Json collectionOf(Json calls) { return Json{{"corvanta", "collection"}, {"version", 1}, {"calls", std::move(calls)}}; }

} // namespace

class TestCliSuite : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    Json m_snapshot;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const Run run = runCli(QStringList{"snapshot"} + everything());
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const auto parsed = parseJson(toStd(run.out));
        QVERIFY2(parsed, qPrintable(run.out));
        m_snapshot = *parsed;
    }

    // Every assertion kind passes against the reference server; the JUnit file holds one case each.
    void everyAssertionKindPasses()
    {
        const Json collection = collectionOf(Json::array({
            call("tools/call", "echo", {{"message", "hi"}},
                Json::array({{{"kind", "succeeds"}}, {{"kind", "equals"}, {"path", "/content/0/text"}, {"value", "Echo: hi"}},
                    {{"kind", "matches"}, {"path", "/content/0/text"}, {"pattern", "^Echo: \\w+$"}},
                    {{"kind", "exists"}, {"path", "/content"}}, {{"kind", "within"}, {"ms", 30000}},
                    {{"kind", "contains"}, {"text", "hi"}}})),
            call("tools/call", "get-structured-content", {{"location", "Chicago"}}, Json::array({{{"kind", "outputSchema"}}})),
            call("tools/call", "get-sum", {{"a", "not a number"}}, Json::array({{{"kind", "fails"}}})),
            call("resources/read", "demo://no/such/resource", nullptr, Json::array({{{"kind", "fails"}, {"code", -32602}}})),
            call("prompts/get", "args-prompt", {{"city", "Oslo"}}, Json::array({{{"kind", "contains"}, {"text", "Oslo"}}})),
            // No assertions: the call must succeed.
            call("resources/read", "demo://resource/static/document/architecture.md", nullptr, Json::array()),
        }));
        const QString file = writeJson(m_dir, "pass.json", collection);
        const QString junit = m_dir.filePath("pass.xml");
        const Run run = runCli(QStringList{"run", file, "--junit", junit} + everything());
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        QVERIFY2(run.out.contains("\n11 of 11 assertions passed in 6 calls ("), qPrintable(run.out));
        QCOMPARE(run.out.count("\npass ") + int(run.out.startsWith("pass ")), 11);
        const JUnit parsed = parseJUnit(readFile(junit));
        QCOMPARE(parsed.tests, 11);
        QCOMPARE(parsed.failures, 0);
        QCOMPARE(int(parsed.cases.size()), 11);
        QCOMPARE(parsed.cases[1].name, QString("/content/0/text equals \"Echo: hi\""));
        QVERIFY2(parsed.cases[6].className.endsWith("call 2 tools/call get-structured-content"), qPrintable(parsed.cases[6].className));
        for (const JUnitCase &c : parsed.cases)
            QVERIFY2(!c.failure, qPrintable(c.name + ": " + c.failure.value_or(QString())));
    }

    // A failing assertion of each kind shows what it expected beside what came, on standard output and
    // in the JUnit file; the run ends with 4, and a call to a tool the server lacks does not stop it.
    void failingAssertionsShowExpectedAndActual()
    {
        const Json tools = {{"tools",
            Json::array({{{"name", "echo-args"}, {"inputSchema", {{"type", "object"}}},
                             {"outputSchema", {{"type", "object"}, {"properties", {{"n", {{"type", "number"}}}}}, {"required", {"n"}}}}},
                {{"name", "slow"}, {"inputSchema", {{"type", "object"}}}}, {{"name", "fail"}, {"inputSchema", {{"type", "object"}}}},
                {{"name", "is-error"}, {"inputSchema", {{"type", "object"}}}}})}};
        const QStringList server = {"--", "node", test::fixturePath("tools-server.js"), QString::fromStdString(dumpJson(tools))};
        const Json collection = collectionOf(Json::array({
            // The session itself refuses structured content its schema does not allow.
            call("tools/call", "echo-args", {{"n", "seven"}}, Json::array({{{"kind", "outputSchema"}}})),
            call("tools/call", "echo-args", {{"n", 8}, {"w", "seven"}},
                Json::array({{{"kind", "outputSchema"}}, {{"kind", "equals"}, {"path", "/structuredContent/n"}, {"value", 7}},
                    {{"kind", "matches"}, {"path", "/structuredContent/w"}, {"pattern", "^[0-9]+$"}},
                    {{"kind", "exists"}, {"path", "/structuredContent/missing"}}})),
            call("tools/call", "fail", nullptr, Json::array({{{"kind", "succeeds"}}, {{"kind", "fails"}, {"code", -32001}}})),
            call("tools/call", "is-error", nullptr, Json::array({{{"kind", "fails"}, {"code", -32001}}, {{"kind", "fails"}}})),
            call("tools/call", "not-there", nullptr, Json::array({{{"kind", "succeeds"}}})),
            call("tools/call", "slow", {{"ms", 300}, {"tag", "late"}},
                Json::array({{{"kind", "within"}, {"ms", 50}}, {{"kind", "contains"}, {"text", "early"}}})),
        }));
        const QString file = writeJson(m_dir, "fail.json", collection);
        const QByteArray before = readFile(file);
        const QString junit = m_dir.filePath("fail.xml");
        const Run run = runCli(QStringList{"run", file, "--junit", junit} + server);
        QVERIFY2(run.exitCode == 4, qPrintable(QString::number(run.exitCode) + run.out + run.err));
        QVERIFY2(run.out.contains("\n3 of 12 assertions passed in 6 calls ("), qPrintable(run.out));
        // The file is the user's: the run leaves it as it was.
        QCOMPARE(readFile(file), before);

        struct Expected
        {
            int call;
            QString tool;
            QString name;
            QString message; // "" when it passes
        };
        const std::vector<Expected> expected = {
            {1, "echo-args", "valid against the output schema",
                "got error -32602: Structured content does not match the tool's output schema: data/n must be number"},
            {2, "echo-args", "valid against the output schema", ""},
            {2, "echo-args", "/structuredContent/n equals 7", "expected 7, got 8"},
            {2, "echo-args", "/structuredContent/w matches ^[0-9]+$", "expected text matching ^[0-9]+$, got \"seven\""},
            {2, "echo-args", "/structuredContent/missing exists", "expected a value, got nothing at /structuredContent/missing"},
            {3, "fail", "succeeds", "expected a result, got error -32001: tool exploded"},
            {3, "fail", "fails with -32001", ""},
            {4, "is-error", "fails with -32001", "expected error -32001, got a tool error (isError)"},
            {4, "is-error", "fails", ""},
            {5, "not-there", "succeeds", "got not sent: the server has no tool named \"not-there\""},
            {6, "slow", "within 50 ms", "expected at most 50 ms, got "},
            {6, "slow", "text contains \"early\"", "expected \"early\", got \"done late\""},
        };
        const JUnit parsed = parseJUnit(readFile(junit));
        QCOMPARE(parsed.tests, 12);
        QCOMPARE(parsed.failures, 9);
        QCOMPARE(parsed.cases.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const JUnitCase &c = parsed.cases[i];
            QCOMPARE(c.name, expected[i].name);
            const QString line = QString("%1 tools/call %2: %3").arg(expected[i].call).arg(expected[i].tool, expected[i].name);
            QVERIFY2(c.className.endsWith("call " + line.section(':', 0, 0)), qPrintable(c.className));
            if (expected[i].message.isEmpty()) {
                QVERIFY2(!c.failure, qPrintable(c.name + ": " + c.failure.value_or(QString())));
                QVERIFY2(run.out.contains("pass " + line + "\n"), qPrintable(run.out));
            } else {
                QVERIFY2(c.failure && c.failure->contains(expected[i].message), qPrintable(c.name + ": " + c.failure.value_or("(passed)")));
                QVERIFY2(run.out.contains("FAIL " + line + " — " + *c.failure + "\n"), qPrintable(run.out));
            }
        }
    }

    // Files that cannot be run end with 2 before any server starts, with a message that says why.
    void badCollections_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON") << QByteArray("{\"corvanta\": \"collection\", ") << "is not JSON";
        QTest::newRow("newer version") << QByteArray(R"({"corvanta":"collection","version":2,"calls":[]})")
                                       << "this collection is version 2, from a newer Corvanta; this one reads version 1";
        QTest::newRow("no collection") << QByteArray(R"({"calls":[]})") << "this is no Corvanta collection";
        QTest::newRow("unknown assertion") << QByteArray(R"({"corvanta":"collection","version":1,"calls":[
            {"method":"tools/call","name":"echo","assertions":[{"kind":"succeeds"},{"kind":"faster"}]}]})")
                                           << "call 1, assertion 2: unknown assertion kind \"faster\"";
        QTest::newRow("bad method") << QByteArray(R"({"corvanta":"collection","version":1,"calls":[{"method":"ping"}]})")
                                    << "call 1: \"method\" is tools/call, prompts/get or resources/read, not \"ping\"";
    }

    void badCollections()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString file = writeFile(m_dir, "bad.json", content);
        // The server named would fail to start: the file is refused first.
        const Run run = runCli({"run", file, "--", "/nonexistent/server"});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(readFile(file), content);
    }

    // A server that goes away leaves nothing to judge: 1, with what it said last.
    void serverGoneEndsWith1()
    {
        const QString file = writeJson(m_dir, "gone.json", collectionOf(Json::array({call("tools/call", "x", nullptr, Json::array())})));
        const Run run = runCli({"run", file, "--", "node", test::fixturePath("mcp-crash-after-init.js")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("fatal: simulated crash") && run.err.contains("the connection closed while listing the tools"),
            qPrintable(run.err));
    }

    // Ten thousand calls run through, each judged, against the small benchmark server.
    void tenThousandCalls()
    {
        Json calls = Json::array();
        for (int i = 0; i < 10000; ++i)
            calls.push_back(call("tools/call", "echo", {{"text", "n" + std::to_string(i)}},
                Json::array({{{"kind", "equals"}, {"path", "/content/0/text"}, {"value", "n" + std::to_string(i)}}})));
        const QString file = writeJson(m_dir, "many.json", collectionOf(std::move(calls)));
        const Run run = runCli({"run", file, "--", "node", test::sourceDir() + "/bench/mcp/bench-server.js"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err + run.out.right(500)));
        QVERIFY2(run.out.contains("\n10000 of 10000 assertions passed in 10000 calls ("), qPrintable(run.out.right(300)));
    }

    // Each edit of the snapshot is reported; the breaking ones end diff with 1.
    void diffAgainstEditedSnapshot_data()
    {
        QTest::addColumn<int>("edit");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("status");
        QTest::newRow("tool removed") << 0 << "- tool \"retired\" removed (breaking: clients that use it fail)" << 1;
        QTest::newRow("new required argument")
            << 1 << "~ tool \"get-sum\" inputSchema changed at /required (breaking: new required argument \"b\")" << 1;
        QTest::newRow("narrowed type")
            << 2 << "~ tool \"echo\" inputSchema changed at /properties/message/type (breaking: type narrowed at /properties/message)" << 1;
        QTest::newRow("tool added") << 3 << "+ tool \"get-env\" added" << 0;
        QTest::newRow("description") << 4 << "~ tool \"echo\" description changed" << 0;
        QTest::newRow("annotation") << 5 << "~ tool \"echo\" annotations changed at /annotations/readOnlyHint" << 0;
        QTest::newRow("prompt argument now required")
            << 6 << "~ prompt \"args-prompt\" argument \"city\" changed (breaking: argument \"city\" is now required)" << 1;
        QTest::newRow("template removed") << 7 << "- resource template \"demo://old/{id}\" removed (breaking" << 1;
    }

    void diffAgainstEditedSnapshot()
    {
        QFETCH(int, edit);
        QFETCH(QString, line);
        QFETCH(int, status);
        Json snapshot = m_snapshot;
        auto named = [&](const char *list, const char *key, const std::string &name) -> Json & {
            for (Json &entry : snapshot[list])
                if (entry.value(key, std::string()) == name)
                    return entry;
            qFatal("the reference server has no %s", name.c_str());
        };
        const std::vector<std::function<void()>> edits = {
            [&] {
                snapshot["tools"].push_back({{"name", "retired"}, {"inputSchema", {{"type", "object"}}}});
            },
            [&] { named("tools", "name", "get-sum")["inputSchema"]["required"] = {"a"}; },
            [&] {
                named("tools", "name", "echo")["inputSchema"]["properties"]["message"]["type"] = {"string", "number"};
            },
            [&] {
                Json &tools = snapshot["tools"];
                tools.erase(std::remove_if(tools.begin(), tools.end(), [](const Json &t) { return t["name"] == "get-env"; }), tools.end());
            },
            [&] { named("tools", "name", "echo")["description"] = "An older description"; },
            [&] { named("tools", "name", "echo")["annotations"]["readOnlyHint"] = false; },
            [&] {
                for (Json &argument : named("prompts", "name", "args-prompt")["arguments"])
                    if (argument["name"] == "city")
                        argument["required"] = false;
            },
            [&] {
                snapshot["resourceTemplates"].push_back({{"uriTemplate", "demo://old/{id}"}, {"name", "old"}});
            },
        };
        edits[std::size_t(edit)]();
        const QString file = writeJson(m_dir, "snapshot.json", snapshot);
        const Run run = runCli(QStringList{"diff", "--snapshot", file} + everything());
        QVERIFY2(run.exitCode == status, qPrintable(QString::number(run.exitCode) + ": " + run.out + run.err));
        QVERIFY2(run.out.contains(line), qPrintable(run.out));
        // That edit is the only change.
        QVERIFY2(run.out.endsWith(QString("1 changes, %1 breaking\n").arg(status)), qPrintable(run.out));
    }

    void diffWithoutChanges()
    {
        const QString file = writeJson(m_dir, "same.json", m_snapshot);
        const Run snapshotRun = runCli(QStringList{"diff", "--snapshot", file} + everything());
        QVERIFY2(snapshotRun.exitCode == 0, qPrintable(snapshotRun.out + snapshotRun.err));
        QCOMPARE(snapshotRun.out, QString("no changes\n"));
        // Two servers: the base is started beside the one compared.
        const Run servers = runCli(QStringList{"diff", "--base-stdio", "node " + test::everythingServerScript() + " stdio"} + everything());
        QVERIFY2(servers.exitCode == 0, qPrintable(servers.out + servers.err));
        QCOMPARE(servers.out, QString("no changes\n"));
    }

    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("run without file") << QStringList{"run"} << "run takes one argument: the collection file";
        QTest::newRow("diff without base") << QStringList{"diff"} << "diff compares with one of --snapshot FILE";
        QTest::newRow("junit elsewhere") << QStringList{"tools/list", "--junit", "x.xml"} << "--junit applies to run";
        QTest::newRow("snapshot not one") << QStringList{"diff", "--snapshot", "/nonexistent/snapshot.json"}
                                          << "cannot read /nonexistent/snapshot.json";
        QTest::newRow("newer snapshot") << QStringList{"diff", "--snapshot", "NEWER"}
                                        << "this snapshot is version 9, from a newer Corvanta";
    }

    void badCommandLines()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const int at = int(args.indexOf("NEWER"));
        if (at >= 0)
            args[at] = writeFile(m_dir, "newer.json", R"({"corvanta":"snapshot","version":9,"tools":[]})");
        const Run run = runCli(args + everything());
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(TestCliSuite)
#include "tst_cli_suite.moc"
