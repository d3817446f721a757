#include "connections/SessionFile.h"

#include "TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanta;

namespace {

EventRecord rec(EventDirection direction, const QString &method)
{
    EventRecord r;
    r.direction = direction;
    r.method = method;
    return r;
}

struct ReadResult
{
    QString problem;
    std::vector<EventRecord> events;
    std::vector<NetworkRecord> network;
    int batches = 0;
};

ReadResult readAll(const QString &path)
{
    ReadResult out;
    SessionReader reader(path);
    QObject::connect(&reader, &SessionReader::batchRead, [&out](const std::shared_ptr<SessionReader::Batch> &batch) {
        ++out.batches;
        out.events.insert(out.events.end(), batch->events.begin(), batch->events.end());
        out.network.insert(out.network.end(), batch->network.begin(), batch->network.end());
    });
    reader.start();
    if (!test::waitFor([&reader] { return reader.isFinished(); }, 60000))
        qFatal("the session reader did not finish");
    out.problem = reader.problem();
    return out;
}

void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QByteArray headerLine() { return QByteArray::fromStdString(dumpJson(sessionHeader("x", "stdio"))) + '\n'; }

} // namespace

class TestSessionFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void queryTerms_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("found"); // methods of the records found, in order

        QTest::newRow("empty") << "" << QStringList{"tools/call", "tools/list", "notifications/message", "roots/list", "error"};
        QTest::newRow("method exact") << "method:tools/call" << QStringList{"tools/call"};
        QTest::newRow("method prefix") << "method:tools" << QStringList{"tools/call", "tools/list"};
        QTest::newRow("method prefix is not a part") << "method:tool" << QStringList{};
        QTest::newRow("two methods widen") << "method:tools/list method:roots/list" << QStringList{"tools/list", "roots/list"};
        QTest::newRow("dir in") << "dir:in" << QStringList{"notifications/message", "roots/list"};
        QTest::newRow("dir out") << "DIR:OUT" << QStringList{"tools/call", "tools/list"};
        QTest::newRow("error") << "error" << QStringList{"tools/call", "notifications/message", "error"};
        QTest::newRow("error narrows dir") << "error dir:in" << QStringList{"notifications/message"};
        QTest::newRow("free text") << "weather" << QStringList{"tools/call"};
        QTest::newRow("text and method") << "method:tools weather" << QStringList{"tools/call"};
        QTest::newRow("unknown dir is text") << "dir:sideways" << QStringList{};
    }
    void queryTerms()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, found);
        std::vector<EventRecord> records;
        EventRecord call = rec(EventDirection::Outgoing, "tools/call");
        call.request = Json{{"name", "weather"}};
        call.response = Json{{"isError", true}, {"content", Json::array()}};
        records.push_back(call);
        records.push_back(rec(EventDirection::Outgoing, "tools/list"));
        EventRecord log = rec(EventDirection::Incoming, "notifications/message");
        log.level = "critical";
        records.push_back(log);
        records.push_back(rec(EventDirection::Incoming, "roots/list"));
        EventRecord failure = rec(EventDirection::System, "error");
        failure.message = "The stream broke";
        records.push_back(failure);

        const EventQuery query = EventQuery::parse(search);
        QStringList got;
        for (const EventRecord &r : records)
            if (query.matches(r))
                got << r.method;
        QCOMPARE(got, found);
    }

    void redaction_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("json members")
            << QByteArray("{\"user\":\"ann\",\"password\":\"hunter2\",\"nested\":{\"api_key\":\"k1\",\"progressToken\":7}}")
            << QByteArray("{\"user\":\"ann\",\"password\":\"[redacted]\",\"nested\":{\"api_key\":\"[redacted]\",\"progressToken\":7}}");
        QTest::newRow("oauth form") << QByteArray("grant_type=authorization_code&code=abc&code_verifier=xyz&client_id=me")
                                    << QByteArray("grant_type=authorization_code&code=[redacted]&code_verifier=[redacted]&client_id=me");
        QTest::newRow("cut json preview")
            << QByteArray("{\"refresh_token\": \"r-123\", \"text\": \"keep\", \"client_secret\": \"s-45")
            << QByteArray("{\"refresh_token\": \"[redacted]\", \"text\": \"keep\", \"client_secret\": \"[redacted]\"");
        QTest::newRow("nothing secret") << QByteArray("event: message\ndata: {\"x\":1") << QByteArray("event: message\ndata: {\"x\":1");
    }
    void redaction()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        QCOMPARE(redactedBody(body), expected);
    }

    void writtenSessionReadsBackRedacted()
    {
        std::deque<EventRecord> events;
        EventRecord call = rec(EventDirection::Outgoing, "tools/call");
        call.id = 3;
        call.ts = 1700000000123;
        call.request = Json{{"name", "login"}, {"arguments", {{"password", "hunter2"}}}};
        call.response = Json{{"content", Json::array({{{"type", "text"}, {"text", "ok"}}})}};
        call.durationMs = 42;
        call.call = "task:abc";
        events.push_back(call);
        EventRecord round = rec(EventDirection::Incoming, "tools/call");
        round.round = 2;
        round.message = "Round 2";
        events.push_back(round);
        std::deque<NetworkRecord> rows;
        NetworkRecord row;
        row.method = "POST";
        row.url = "http://127.0.0.1:9/mcp?access_token=t0k";
        row.status = 200;
        row.statusText = "OK";
        row.durationMs = 8;
        row.requestHeaders = {{"Authorization", "Bearer secret-token"}, {"Content-Type", "application/json"}};
        row.requestBody = "{\"params\":{\"arguments\":{\"password\":\"hunter2\"}}}";
        row.requestBytes = row.requestBody.size();
        row.responseBody = QByteArray("\xff\xfe binary", 9);
        row.responseBytes = 900;
        row.events = {"data: one", "data: two"};
        rows.push_back(row);

        const QString file = path("session.jsonl");
        const QString har = path("session.har");
        writeSession(file, sessionHeader("Remote", "streamable-http"), events, rows, har);
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray text = raw.readAll();
        QVERIFY(!text.contains("hunter2"));
        QVERIFY(!text.contains("secret-token"));
        QVERIFY(!text.contains("t0k"));
        const auto header = parseJson(text.left(text.indexOf('\n')).toStdString());
        QVERIFY(header);
        QCOMPARE((*header)["format"].get<std::string>(), std::string(kSessionFormat));
        QCOMPARE((*header)["version"].get<int>(), kSessionFormatVersion);
        QVERIFY((*header)["redacted"].size() >= 3);
        QFile harFile(har);
        QVERIFY(harFile.open(QIODevice::ReadOnly));
        const QByteArray harText = harFile.readAll();
        QVERIFY(harText.contains("\"1.2\""));
        QVERIFY(!harText.contains("hunter2") && !harText.contains("secret-token"));

        const ReadResult read = readAll(file);
        QCOMPARE(read.problem, QString());
        QCOMPARE(read.events.size(), std::size_t(2));
        QCOMPARE(read.network.size(), std::size_t(1));
        // Lines of what was read equal the lines written (the saved form being the redacted one).
        QCOMPARE(eventLine(read.events[0]), eventLine(redactedEvent(call)));
        QCOMPARE(eventLine(read.events[1]), eventLine(round));
        QCOMPARE(networkLine(read.network[0]), networkLine(redactedNetwork(row)));
        QCOMPARE(read.network[0].responseBody, row.responseBody); // not UTF-8: carried as base64
        QCOMPARE(read.events[0].ts, call.ts);
        QCOMPARE(read.events[0].durationMs, std::optional<qint64>(42));
    }

    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<int>("records");
        const QByteArray line = "{\"type\":\"event\",\"id\":1,\"ts\":5,\"direction\":\"incoming\",\"method\":\"ping\"}"
                                "\n";
        QTest::newRow("not json") << QByteArray("<html>hello</html>\n") << SessionReader::notSessionText() << 0;
        QTest::newRow("json, no header") << line << SessionReader::notSessionText() << 0;
        QTest::newRow("empty") << QByteArray() << SessionReader::notSessionText() << 0;
        QTest::newRow("newer") << QByteArray("{\"format\":\"corvanta-session\",\"version\":9}"
                                             "\n")
                + line << QString("This session file has format version 9; this Corvanta reads version 1.")
                               << 0;
        QTest::newRow("truncated") << headerLine() + line + line + line.left(30) << SessionReader::truncatedText(2) << 2;
        QTest::newRow("garbage line kept out") << headerLine() + line + "not json\n" + line
                                               << QString("1 line could not be read and was left out (the first is line 3).") << 2;
        QTest::newRow("wrong shape") << headerLine()
                + QByteArray("{\"type\":\"event\",\"id\":1}"
                             "\n")
                + line << QString("1 line could not be read and was left out (the first is line 2).")
                                     << 1;
    }
    void badFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, problem);
        QFETCH(int, records);
        const QString file = path(QString("bad-%1.jsonl").arg(QTest::currentDataTag()));
        writeText(file, text);
        const ReadResult read = readAll(file);
        QCOMPARE(read.problem, problem);
        QCOMPARE(int(read.events.size()), records);
    }

    void oversizedAndMissingFiles()
    {
        // 500 MB without writing them: a sparse file.
        const QString big = path("big.jsonl");
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(headerLine());
            QVERIFY(file.resize(qint64(500) << 20));
        }
        const ReadResult read = readAll(big);
        QCOMPARE(read.problem, QString("This session file is 500.0 MB; Corvanta opens session files up to 256.0 MB."));
        QVERIFY(read.events.empty());

        const ReadResult missing = readAll(path("nowhere.jsonl"));
        QVERIFY2(missing.problem.startsWith("Could not open"), qPrintable(missing.problem));
    }

    void manyRecordsArriveInBatches()
    {
        QByteArray text = headerLine();
        for (int i = 1; i <= 1000; ++i)
            text += QByteArray::fromStdString(dumpJson(eventLine(rec(EventDirection::Incoming, QString("m%1").arg(i))))) + '\n';
        const QString file = path("many.jsonl");
        writeText(file, text);
        const ReadResult read = readAll(file);
        QCOMPARE(read.problem, QString());
        QCOMPARE(read.events.size(), std::size_t(1000));
        QCOMPARE(read.events.back().method, QString("m1000"));
        QVERIFY2(read.batches > 1, "the first rows came before the whole file was read");
    }

    void readerGoneWhileReading()
    {
        QByteArray text = headerLine();
        const QByteArray line = QByteArray::fromStdString(dumpJson(eventLine(rec(EventDirection::Incoming, "x")))) + '\n';
        for (int i = 0; i < 20000; ++i)
            text += line;
        const QString file = path("gone.jsonl");
        writeText(file, text);
        {
            SessionReader reader(file);
            reader.start();
        }
        // The worker finds the reader gone and stops; nothing reaches a deleted object.
        QVERIFY(test::waitFor([] { return SessionReader::runningWorkers() == 0; }, 30000));
    }
};

QTEST_GUILESS_MAIN(TestSessionFile)
#include "tst_sessionfile.moc"
