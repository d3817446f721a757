#include "mcp/StdioTransport.h"
#include "mcp/RpcSession.h"

#include <QFile>
#include <QtTest>

#include "ScriptedTransport.h"
#include "TestSupport.h"

using namespace corvanta;
using namespace corvanta::mcp;
using corvanta::host::ProcessEvent;
using corvanta::test::failureOf;
using corvanta::test::processAlive;
using corvanta::test::waitFor;
using corvanta::test::waitTask;

namespace {

// Everything one transport reports.
struct Recorder
{
    std::vector<Json> messages;
    std::vector<std::string> errors;
    QStringList stderrChunks;
    int closes = 0;

    void attach(StdioTransport &t)
    {
        t.onmessage = [this](Json &m) { messages.push_back(std::move(m)); };
        t.onerror = [this](const Error &e) { errors.push_back(e.what()); };
        t.onclose = [this] { ++closes; };
        t.onstderr = [this](const QString &text) { stderrChunks.append(text); };
    }
};

// These helpers fill the event by position: the kind, then the bytes, with ended() putting 0 in
// the third field. Launcher failure text goes in the fifth, as the test for launcher errors shows.
ProcessEvent out(const QByteArray &bytes) { return {ProcessEvent::Kind::Stdout, bytes, {}, {}, {}}; }
ProcessEvent err(const QByteArray &bytes) { return {ProcessEvent::Kind::Stderr, bytes, {}, {}, {}}; }
ProcessEvent ended() { return {ProcessEvent::Kind::Terminated, {}, 0, {}, {}}; }

// Building a transport from these options launches nothing by itself; Node and the script are
// needed only by the tests that call start() with them.
StdioOptions fixtureServer()
{
    StdioOptions options;
    options.command = QStringLiteral("node");
    options.args = {corvanta::test::fixturePath(QStringLiteral("stdio-script-server.js"))};
    return options;
}

// Builds a request telling the script what to write, step by step. The "exit" key is added only
// when a code is given; without it the script stays up and answers the id with an empty result
// once the steps are done.
Json emitSteps(int id, Json steps, std::optional<int> exitCode = std::nullopt)
{
    Json params{{"steps", std::move(steps)}};
    if (exitCode)
        params["exit"] = *exitCode;
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "emit"}, {"params", params}};
}

// The text holds characters of 3, 4 and 2 UTF-8 bytes, so cutting the line at each byte also cuts
// inside each of them.
const QByteArray kNote = R"({"jsonrpc":"2.0","method":"n","params":{"t":"€😀é"}})";

} // namespace

class TestStdioTransport : public QObject
{
    Q_OBJECT

private slots:
    void messageSplitAnywhereIsDeliveredOnceIntact()
    {
        const QByteArray line = kNote + "\n";
        for (qsizetype cut = 1; cut < line.size(); ++cut) {
            StdioTransport t(fixtureServer());
            Recorder r;
            r.attach(t);
            t.handleProcessEvent(out(line.left(cut)));
            QVERIFY(r.messages.empty());
            t.handleProcessEvent(out(line.mid(cut)));
            QCOMPARE(r.messages.size(), size_t(1));
            QCOMPARE(r.messages[0]["params"]["t"], "€😀é");
            QVERIFY(r.errors.empty());
        }
    }

    void linesInOneReportInOrderAndTailHeldBack()
    {
        StdioTransport t(fixtureServer());
        Recorder r;
        r.attach(t);
        t.handleProcessEvent(out("{\"jsonrpc\":\"2.0\",\"method\":\"a\"}"
                                 "\n"
                                 "{\"jsonrpc\":\"2.0\",\"method\":\"b\"}"
                                 "\n"
                                 "{\"jsonrpc\":\"2.0\","));
        QCOMPARE(r.messages.size(), size_t(2));
        QCOMPARE(r.messages[0]["method"], "a");
        QCOMPARE(r.messages[1]["method"], "b");
        t.handleProcessEvent(out("\"method\":\"c\"}"));
        QCOMPARE(r.messages.size(), size_t(2));
        t.handleProcessEvent(out("\n"));
        QCOMPARE(r.messages.size(), size_t(3));
        QCOMPARE(r.messages[2]["method"], "c");
        // What is still buffered when the process ends is dropped.
        t.handleProcessEvent(out(R"({"jsonrpc":"2.0","method":"never"})"));
        t.handleProcessEvent(ended());
        QCOMPARE(r.messages.size(), size_t(3));
        QVERIFY(r.errors.empty());
    }

    void whiteSpaceIsTrimmedAndBlankLinesSkipped()
    {
        StdioTransport t(fixtureServer());
        Recorder r;
        r.attach(t);
        const QByteArray chunks[] = {
            "\xEF\xBB\xBF" + kNote + "\r\n", // BOM, CRLF
            "\r\n", // empty after trimming
            "   \t \xE2\x80\x83\xE3\x80\x80\xC2\xA0 \r\n", // only white space
            "\xE2\x80\xA8  " + kNote + " \xEF\xBB\xBF\x0B\x0C\n", // line separator, BOM, VT, FF
            "\n",
        };
        for (const QByteArray &c : chunks)
            t.handleProcessEvent(out(c));
        QCOMPARE(r.messages.size(), size_t(2));
        QVERIFY2(r.errors.empty(), r.errors.empty() ? "" : r.errors[0].c_str());
    }

    void badLinesAreReportedAndSkipped()
    {
        StdioTransport t(fixtureServer());
        Recorder r;
        r.attach(t);
        t.handleProcessEvent(out("not json at all\n"));
        t.handleProcessEvent(out("{\"id\":1,\"result\":{}}\n"));
        t.handleProcessEvent(out("[1,2]\n"));
        t.handleProcessEvent(out(QByteArray(100000, '[') + "\n"));
        t.handleProcessEvent(out(kNote + "\n"));
        QCOMPARE(r.messages.size(), size_t(1));
        QCOMPARE(r.errors.size(), size_t(4));
        QCOMPARE(r.errors[0], "Unexpected token 'n' at position 0");
        QVERIFY2(Json::parse(r.errors[1]).is_array(), r.errors[1].c_str()); // the validation report
        QVERIFY(Json::parse(r.errors[2]).is_array());
        QVERIFY2(r.errors[3].find("nesting deeper than 1000 levels") != std::string::npos, r.errors[3].c_str());
        QCOMPARE(r.closes, 0);
    }

    void invalidUtf8BecomesReplacementCharacters()
    {
        StdioTransport t(fixtureServer());
        Recorder r;
        r.attach(t);
        t.handleProcessEvent(out("{\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":{\"t\":\"a\xFF"
                                 "b\xE2\x82"
                                 "c\xF0\x9F\x98\"}}\n"));
        QCOMPARE(r.messages.size(), size_t(1));
        QCOMPARE(r.messages[0]["params"]["t"],
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\xEF\xBF\xBD");
    }

    void stderrIsDecodedPerReportAndNeverParsed()
    {
        StdioTransport t(fixtureServer());
        Recorder r;
        r.attach(t);
        t.handleProcessEvent(err("caf\xC3"));
        t.handleProcessEvent(err("\xA9 {not json\n"));
        QCOMPARE(r.stderrChunks, (QStringList{QStringLiteral("caf"), QStringLiteral("é {not json\n")}));
        QVERIFY(r.errors.empty());
        QVERIFY(r.messages.empty());
    }

    void launcherErrorsGoToOnerrorAndClosureIsReportedOnce()
    {
        StdioTransport t(fixtureServer());
        Recorder r;
        r.attach(t);
        t.handleProcessEvent({ProcessEvent::Kind::Error, {}, {}, {}, QStringLiteral("read failed")});
        QCOMPARE(r.errors, std::vector<std::string>{"read failed"});
        t.handleProcessEvent(ended());
        t.handleProcessEvent(ended());
        t.handleProcessEvent(out(kNote + "\n"));
        waitTask(t.close());
        QCOMPARE(r.closes, 1);
        QVERIFY(r.messages.empty());
    }

    void hugeLinesKeepTheirOrder_data()
    {
        QTest::addColumn<int>("cutting");
        QTest::newRow("64 KiB reads") << 0;
        QTest::newRow("as the launcher cuts") << 1;
        QTest::newRow("one chunk") << 2;
    }
    void hugeLinesKeepTheirOrder()
    {
        // Lines of megabytes are parsed off the GUI thread; the lines after them, and the end of
        // the process, wait for them. The chunks come as reads of 64 KiB, as the launcher cuts them
        // (after each line feed, a long line in pieces of a megabyte), or all in one.
        QFETCH(int, cutting);
        StdioTransport t(fixtureServer());
        Recorder r;
        r.attach(t);
        size_t messagesAtClose = 0;
        t.onclose = [&] {
            messagesAtClose = r.messages.size();
            ++r.closes;
        };
        const std::string text(8 * 1024 * 1024, 'x');
        const QByteArray lines = QByteArray::fromStdString(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"text", text}}}}.dump() + "\n"
            + kNote.toStdString() + "\n" + "{\"jsonrpc\":\"2.0\",\"broken\":\"" + text + "\n" + kNote.toStdString() + "\n");
        for (qsizetype at = 0; at < lines.size();) {
            qsizetype length = lines.size() - at;
            if (cutting == 0) {
                length = std::min<qsizetype>(length, 64 * 1024);
            } else if (cutting == 1) {
                const qsizetype lf = lines.indexOf('\n', at);
                length = std::min<qsizetype>(lf + 1 - at, 1 << 20);
            }
            t.handleProcessEvent(out(lines.mid(at, length)));
            at += length;
        }
        t.handleProcessEvent(ended());
        QVERIFY(r.messages.empty());
        QCOMPARE(r.closes, 0);
        QTRY_COMPARE(r.closes, 1);
        QCOMPARE(r.messages.size(), size_t(3));
        QCOMPARE(messagesAtClose, size_t(3));
        QCOMPARE(r.messages[0]["result"]["text"].get_ref<const std::string &>().size(), text.size());
        QCOMPARE(r.messages[1]["method"], "n");
        QCOMPARE(r.messages[2]["method"], "n");
        QCOMPARE(r.errors.size(), size_t(1)); // the broken line, reported in its turn
    }

    void startSendAndCloseRules()
    {
        {
            StdioTransport t(fixtureServer());
            Recorder r;
            r.attach(t);
            QCOMPARE(
                failureOf(t.send(Json{{"jsonrpc", "2.0"}, {"method", "x"}})), "OlvaneStdioTransport not started — call start() first.");
            waitTask(t.close()); // never started: closure is still reported
            QCOMPARE(r.closes, 1);
        }
        StdioOptions missing;
        missing.command = QStringLiteral("corvanta-no-such-program");
        StdioTransport t(missing);
        QCOMPARE(failureOf(t.start()), "program not found: corvanta-no-such-program");
        QCOMPARE(failureOf(t.start()), "OlvaneStdioTransport already started. Each connection needs its own transport.");
        QCOMPARE(failureOf(t.send(Json{{"jsonrpc", "2.0"}, {"method", "x"}})), "OlvaneStdioTransport not started — call start() first.");
    }

    void exchangesLinesWithARealServer()
    {
        StdioTransport t(fixtureServer());
        Recorder r;
        r.attach(t);
        waitTask(t.start());
        QVERIFY(t.childId());

        // Line breaks inside strings travel escaped: one message, one line.
        const Json echo{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "echo"}, {"params", {{"text", "two\nlines\r\n€"}}}};
        waitTask(t.send(echo));
        QVERIFY(waitFor([&] { return r.messages.size() == 1; }));
        QCOMPARE(r.messages[0], Json::parse(R"({"jsonrpc":"2.0","id":1,"result":{"text":"two\nlines\r\n€"}})"));

        const QByteArray split = R"({"jsonrpc":"2.0","method":"split","params":{"t":"€"}})";
        const Json steps = Json::array({
            {{"b64", QByteArray("\xEF\xBB\xBF" + kNote + "\r\n\r\n   \n").toBase64().toStdString()}},
            {{"text", "garbage\n{\"jsonrpc\":\"2.0\"}\n"}},
            {{"stream", "stderr"}, {"text", "warming up\n"}},
            {{"b64", split.left(47).toBase64().toStdString()}},
            {{"delay", 30}, {"b64", (split.mid(47) + "\n").toBase64().toStdString()}},
        });
        waitTask(t.send(emitSteps(2, steps)));
        QVERIFY(waitFor([&] { return r.messages.size() == 4; }));
        QCOMPARE(r.messages[1]["method"], "n");
        QCOMPARE(r.messages[2]["params"]["t"], "€");
        QCOMPARE(r.messages[3], Json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
        QCOMPARE(r.errors.size(), size_t(2));
        QCOMPARE(r.stderrChunks.join(QString()), QStringLiteral("warming up\n"));
        QCOMPARE(r.closes, 0);

        // The server exits on its own: closure once, and sending is over.
        waitTask(t.send(emitSteps(3, Json::array(), 3)));
        QVERIFY(waitFor([&] { return r.closes == 1; }));
        waitTask(t.close());
        QCOMPARE(r.closes, 1);
        QCOMPARE(failureOf(t.send(echo)), "OlvaneStdioTransport not started — call start() first.");
    }

    // An answer nested deeper than the parser reads fails the request it names at once, with the
    // parser's reason, also when the line is long enough to be parsed off the GUI thread (the
    // server's later plain answer for the same id then finds nothing pending).
    void tooDeepAnswerFailsItsRequest_data()
    {
        QTest::addColumn<int>("padding");
        QTest::newRow("short line") << 0;
        QTest::newRow("line parsed in the background") << (5 << 20);
    }
    void tooDeepAnswerFailsItsRequest()
    {
        QFETCH(int, padding);
        auto transport = std::make_shared<StdioTransport>(fixtureServer());
        RpcSession session;
        waitTask(session.connect(transport));
        const std::string deep = "{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{\"pad\":\"" + std::string(std::size_t(padding), 'x')
            + "\",\"deep\":" + std::string(2000, '[') + std::string(2000, ']') + "}}\n";
        const Json steps = Json::array({{{"text", deep}}});
        QString failure;
        try {
            waitTask(session.request("emit", Json{{"steps", steps}}, nullptr), 10000);
        } catch (const Error &e) {
            failure = e.message();
        }
        QVERIFY2(failure.startsWith("nesting deeper than 1000 levels at position "), qPrintable(failure));
        waitTask(session.close());
    }

    void closeKillsTheServerAndReportsOnce()
    {
        StdioTransport t(fixtureServer());
        Recorder r;
        r.attach(t);
        waitTask(t.start());
        const quint32 pid = *t.childId();
        QVERIFY(processAlive(pid));
        waitTask(t.close());
        QCOMPARE(r.closes, 1);
        QVERIFY(waitFor([&] { return !processAlive(pid); }));
        QTest::qWait(100); // the launcher's late termination report changes nothing
        QCOMPARE(r.closes, 1);
    }

    // Qt Test pairs this with tokenizeArgs() through the _data suffix and runs that function once
    // for each row.
    void tokenizeArgs_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("default") << "-y @modelcontextprotocol/server-everything"
                                 << QStringList{"-y", "@modelcontextprotocol/server-everything"};
        QTest::newRow("double quoted phrase") << R"(--name "two words" x)" << QStringList{"--name", "two words", "x"};
        QTest::newRow("single quoted with double inside") << R"('say "hi"')" << QStringList{R"(say "hi")"};
        QTest::newRow("empty quotes") << R"(a "" b)" << QStringList{"a", "", "b"};
        // A closing quote ends the argument even with no space after it, so "ab"cd gives two. A
        // quote groups words only at the start of an argument; inside a bare run it is an ordinary
        // character.
        QTest::newRow("quoted run then text") << R"("ab"cd)" << QStringList{"ab", "cd"};
        QTest::newRow("quote inside bare run") << "a\"b c\"" << QStringList{"a\"b", "c\""};
        // With no closing quote, the opening one stays as plain text and the line is split at
        // white space.
        QTest::newRow("unclosed quote") << "\"abc def" << QStringList{"\"abc", "def"};
        // A backslash does not escape a quote: "x\" is a complete quoted argument holding x and a
        // backslash, and y follows as its own.
        QTest::newRow("backslashes are plain") << R"(C:\dir\a "x\"y)" << QStringList{R"(C:\dir\a)", R"(x\)", "y"};
        QTest::newRow("line break inside quotes") << "\"a\nb\" c" << QStringList{"a\nb", "c"};
        QTest::newRow("unicode white space") << QString::fromUtf8("a\u3000b\u00A0c\uFEFFd") << QStringList{"a", "b", "c", "d"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("blank") << " \t\n " << QStringList{};
    }
    void tokenizeArgs()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, args);
        QCOMPARE(mcp::tokenizeArgs(line), args);
    }
};

// Provides an application object and event loop without a GUI, which the waits above rely on.
QTEST_GUILESS_MAIN(TestStdioTransport)
#include "tst_stdiotransport.moc"
