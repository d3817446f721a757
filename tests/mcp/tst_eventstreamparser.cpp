// The event-stream parser on its own: line ends split anywhere, fields, dispatch rules.
#include "core/Error.h"
#include "mcp/EventStreamParser.h"

#include <QtTest>

using namespace corvanta::mcp;

namespace {

constexpr int kMiB = 1 << 20;

// Events and retries are kept in separate lists, so a test can check each, but not their order
// relative to one another.
struct Parsed
{
    QStringList events; // "type|data|id" per event, id "-" when none
    QList<quint64> retries;
};

// Feeds `input` cut into pieces of `piece` bytes (0: whole).
Parsed parse(const QByteArray &input, int piece = 0)
{
    Parsed out;
    EventStreamParser parser;
    // An event without an id shows as "-", while an empty type stays empty: "data: a" alone
    // becomes "|a|-".
    parser.onevent = [&](StreamEvent &e) { out.events.append(QString::fromStdString(e.type + "|" + e.data + "|" + e.id.value_or("-"))); };
    parser.onretry = [&](std::uint64_t ms) { out.retries.append(ms); };
    // One more than the size makes the loop run once for the whole input. The 9 bytes of "data:
    // a\n\n" get a step of 10; with piece 2 they go in as 2, 2, 2, 2 and 1.
    const int step = piece > 0 ? piece : int(input.size()) + 1;
    for (int i = 0; i < input.size(); i += step)
        parser.feed(std::string_view(input.constData() + i, std::size_t(std::min<qsizetype>(step, input.size() - i))));
    // Tells the parser that the input is over. An event that no blank line has closed is dropped,
    // not delivered.
    parser.finish();
    return out;
}

} // namespace

class TestEventStreamParser : public QObject
{
    Q_OBJECT

private slots:
    void rules_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("one event") << QByteArray("data: a\n\n") << QStringList{"|a|-"};
        QTest::newRow("CRLF") << QByteArray("data: a\r\n\r\n") << QStringList{"|a|-"};
        QTest::newRow("CR") << QByteArray("data: a\r\rdata: b\r\r") << QStringList{"|a|-", "|b|-"};
        QTest::newRow("mixed ends") << QByteArray("data: a\r\ndata: b\n\r\n") << QStringList{"|a\nb|-"};
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                       "data: a\n\n")
                                         << QStringList{"|a|-"};
        QTest::newRow("mark only at the start") << QByteArray("data: a\n\n\xEF\xBB\xBF"
                                                              "data: b\n\n")
                                                << QStringList{"|a|-"};
        QTest::newRow("comment") << QByteArray(": keep-alive\ndata: a\n\n") << QStringList{"|a|-"};
        QTest::newRow("one blank removed") << QByteArray("data:  two\ndata:none\n\n") << QStringList{"| two\nnone|-"};
        QTest::newRow("field without colon") << QByteArray("data\ndata\n\n") << QStringList{"|\n|-"};
        QTest::newRow("names are case-sensitive") << QByteArray("Data: x\ndata: y\n\n") << QStringList{"|y|-"};
        QTest::newRow("type and id") << QByteArray("event: endpoint\nid: 7\ndata: /m\n\n") << QStringList{"endpoint|/m|7"};
        QTest::newRow("empty type means none") << QByteArray("event:\ndata: a\n\n") << QStringList{"|a|-"};
        QTest::newRow("id with NUL") << QByteArray("id: a\0b\ndata: x\n\n", 18) << QStringList{"|x|-"};
        QTest::newRow("reset after dispatch") << QByteArray("event: e\nid: 1\ndata: a\n\ndata: b\n\n") << QStringList{"e|a|1", "|b|-"};
        QTest::newRow("no data: discarded with its id") << QByteArray("id: 5\nevent: x\n\ndata: b\n\n") << QStringList{"|b|-"};
        QTest::newRow("empty data line dispatches") << QByteArray("data:\n\n") << QStringList{"||-"};
        QTest::newRow("unknown field ignored") << QByteArray("foo: bar\ndata: a\n\n") << QStringList{"|a|-"};
        QTest::newRow("names that start like data") << QByteArray("datas: x\r\ndat: y\r\ndata: z\r\n\r\n") << QStringList{"|z|-"};
        QTest::newRow("open event at the end dropped") << QByteArray("data: a\n\ndata: b\n") << QStringList{"|a|-"};
        QTest::newRow("utf-8 kept") << QByteArray("data: h\xC3\xA9llo \xE2\x82\xAC\n\n")
                                    << QStringList{QString::fromUtf8("|h\xC3\xA9llo \xE2\x82\xAC|-")};
    }
    void rules()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, events);
        // Whole, and cut at every possible size: CR, LF and the mark may be split anywhere.
        for (int piece : {0, 1, 2, 3, 5})
            QCOMPARE(parse(input, piece).events, events);
    }

    // One body cut in two (and in three, an empty read at the cut) at every position: inside CR LF,
    // inside a field name and its colon, inside the mark, in a data line long enough to be kept as
    // data while it is still open.
    void everyCut()
    {
        const QByteArray body = "\xEF\xBB\xBF"
                                "event: first\r\nid: 12\r\ndata: "
            + QByteArray(40, 'a')
            + "\r\ndata:b\r\n\r\n"
              ": note\rretry: 250\rdata\r\r"
              "datas: no\nid: 13\ndata:  "
            + QByteArray(30, 'c')
            + "\n\n"
              "data: open";
        const QStringList whole{"first|" + QString(40, 'a') + "\nb|12", "||-", "| " + QString(30, 'c') + "|13"};
        const auto read = [&body](const QList<qsizetype> &cuts) {
            QStringList events;
            QList<quint64> retries;
            EventStreamParser parser;
            parser.onevent = [&](StreamEvent &e) {
                events.append(QString::fromStdString(e.type + "|" + e.data + "|" + e.id.value_or("-")));
            };
            parser.onretry = [&](std::uint64_t ms) { retries.append(ms); };
            qsizetype from = 0;
            for (const qsizetype to : cuts) {
                parser.feed(std::string_view(body.constData() + from, std::size_t(to - from)));
                from = to;
            }
            parser.finish();
            return std::make_pair(events, retries);
        };
        for (qsizetype cut = 0; cut <= body.size(); ++cut) {
            for (const auto &cuts : {QList<qsizetype>{cut, body.size()}, QList<qsizetype>{cut, cut, body.size()}}) {
                const auto [events, retries] = read(cuts);
                QVERIFY2(events == whole, qPrintable(QString("cut at %1: %2").arg(cut).arg(events.join(" / "))));
                QCOMPARE(retries, QList<quint64>{250});
            }
        }
    }

    void retry()
    {
        // Only a value made up of digits counts, so "15x0", the empty one and "-1" are skipped.
        // The last is beyond 64 bits and is capped at the maximum instead of wrapping round. None
        // of these lines makes an event.
        const Parsed parsed = parse("retry: 5000\nretry: 15x0\nretry:\nretry: -1\nretry: 99999999999999999999999\ndata: a\n\n");
        QCOMPARE(parsed.retries, (QList<quint64>{5000, std::numeric_limits<quint64>::max()}));
        QCOMPARE(parsed.events, QStringList{"|a|-"});
    }

    void crAtChunkEndWaitsForLf()
    {
        // A CR ending one chunk and an LF opening the next are one line end, not two.
        Parsed out;
        EventStreamParser parser;
        parser.onevent = [&](StreamEvent &e) { out.events.append(QString::fromStdString(e.data)); };
        parser.feed("data: a\r");
        parser.feed(""); // an empty read between them changes nothing
        // Together the pieces read "data: a", "data: b" and a blank line, each ended by CRLF. If
        // CR and LF counted separately, a blank line would follow "data: a" and deliver it alone,
        // giving two events instead of "a\nb".
        parser.feed("\ndata: b\r");
        parser.feed("\n\r");
        parser.feed("\n");
        QCOMPARE(out.events, QStringList{"a\nb"});
    }

    void stopIgnoresTheRest()
    {
        int count = 0;
        EventStreamParser parser;
        // Stops from inside the callback, while the same chunk still holds a complete second
        // event. That event must not be delivered.
        parser.onevent = [&](StreamEvent &) {
            ++count;
            parser.stop();
        };
        parser.feed("data: 1\n\ndata: 2\n\n");
        QCOMPARE(count, 1);
    }

    void hugeEvents()
    {
        // 20 MB in two data lines, delivered in 64 KiB pieces (the throughput is in bench/http).
        const QByteArray payload(10 * 1024 * 1024, 'x');
        // The two lines differ in their end and in the blank after the colon, neither of which may
        // show in the data.
        const QByteArray input = "data: " + payload + "\r\ndata:" + payload + "y\n\n";
        std::string data;
        EventStreamParser parser;
        // The event comes as a non-const reference, so the handler may move the 20 MB string out
        // instead of copying it.
        parser.onevent = [&](StreamEvent &e) { data = std::move(e.data); };
        for (qsizetype i = 0; i < input.size(); i += 65536)
            parser.feed(std::string_view(input.constData() + i, std::size_t(std::min<qsizetype>(65536, input.size() - i))));
        // Twice the payload plus 2: the newline that joins the lines and the final "y", 2 *
        // 10485760 + 2 = 20971522.
        QCOMPARE(data.size(), std::size_t(payload.size() * 2 + 2));
        QVERIFY(data == (payload + "\n" + payload + "y").toStdString());
    }

    // One event may hold at most the limit, however it grows: a data line without end, many data
    // lines, an unended line of another field. Events up to the limit pass, and the count starts
    // again with each event.
    void eventSizeIsBounded_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("fails");
        const QByteArray tenth(kMiB / 10, 'x');
        QTest::newRow("data line without end") << "data: " + tenth.repeated(11) << true;
        QTest::newRow("many data lines") << QByteArray("data: " + tenth + "\n").repeated(11) << true;
        QTest::newRow("other field without end") << "note" + tenth.repeated(11) << true;
        QTest::newRow("events each below the limit") << QByteArray("data: " + tenth.repeated(9) + "\n\n").repeated(5) << false;
    }
    void eventSizeIsBounded()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, fails);
        int events = 0;
        EventStreamParser parser;
        parser.setMaxEventBytes(kMiB);
        parser.onevent = [&](StreamEvent &) { ++events; };
        QString failure;
        try {
            for (qsizetype i = 0; i < input.size(); i += 65536)
                parser.feed(std::string_view(input.constData() + i, std::size_t(std::min<qsizetype>(65536, input.size() - i))));
        } catch (const corvanta::Error &e) {
            failure = e.message();
        }
        QCOMPARE(failure, fails ? QString("An event of the stream grew past 1 MiB without ending") : QString());
        QCOMPARE(events, fails ? 0 : 5);
        // Nothing more is read after the failure.
        parser.feed("\n\ndata: late\n\n");
        QCOMPARE(events, fails ? 0 : 6);
    }
};

QTEST_GUILESS_MAIN(TestEventStreamParser)
#include "tst_eventstreamparser.moc"
