#include "connections/EventLog.h"

#include <QtTest>

#include <memory>

using namespace corvanta;

namespace {
EventRecord rec(const QString &method)
{
    EventRecord r;
    r.direction = EventDirection::System;
    r.method = method;
    return r;
}
QList<qint64> ids(const std::vector<EventRecord> &records)
{
    QList<qint64> out;
    for (const auto &r : records)
        out.append(r.id);
    return out;
}
QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 i = from; i <= to; ++i)
        out.append(i);
    return out;
}
} // namespace

class TestEventLog : public QObject
{
    Q_OBJECT
private slots:
    // With a bound of 500, the first id kept is appended - 499 once the log is full: 501 gives 2
    // and 1501 gives 1002. Below that it stays 1.
    void boundKeepsTheNewest_data()
    {
        QTest::addColumn<int>("appended");
        QTest::addColumn<int>("firstKept");
        QTest::newRow("below the bound") << 10 << 1;
        QTest::newRow("at the bound") << 500 << 1;
        QTest::newRow("one past") << 501 << 2;
        QTest::newRow("far past") << 1501 << 1002;
    }
    void boundKeepsTheNewest()
    {
        QFETCH(int, appended);
        QFETCH(int, firstKept);
        EventLog log;
        for (int i = 0; i < appended; ++i)
            log.append(rec("m"));
        // Comparing the whole list of ids checks order and gaps as well as the count.
        QCOMPARE(ids(log.snapshot()), range(firstKept, appended));
    }

    void memoryBudgetTrimsTheOldestLargeBodies()
    {
        // 1 MiB budget; each call's response holds ~300 KB, its request a few bytes.
        EventLog log(1u << 20);
        QList<qint64> trimmed;
        QList<qint64> added;
        // The second callback is told of a record whose body gave way; the first is told of new
        // ones.
        log.subscribe([&](const EventRecord &r) { added.append(r.id); }, [&](const EventRecord &r) { trimmed.append(r.id); });
        SharedJson held; // a view's own hold on the first response
        for (int i = 0; i < 6; ++i) {
            EventRecord r = rec("tools/call");
            r.request = Json{{"name", "big"}};
            r.response = Json{{"content", Json::array({{{"type", "text"}, {"text", std::string(300000, char('a' + i))}}})}};
            // Taken before the record is moved into the log, so the view and the log share one
            // value.
            if (i == 0)
                held = r.response;
            log.append(std::move(r));
        }
        QCOMPARE(added, range(1, 6));
        QVERIFY(log.footprint() <= (1u << 20));
        // Three bodies of about 300,000 bytes fit into 1,048,576 and four do not. So the fourth
        // append trims record 1, the fifth record 2 and the sixth record 3.
        QCOMPARE(trimmed, range(1, 3)); // just enough of the oldest gave way
        const std::vector<EventRecord> kept = log.snapshot();
        for (const EventRecord &r : kept) {
            const bool gone = r.id <= 3;
            QCOMPARE(EventLog::isTrimmedBody(*r.response), gone);
            QCOMPARE(*r.request, Json({{"name", "big"}})); // small bodies stay whole
            if (gone) {
                const std::string text = r.response->get<std::string>();
                // 300000 / 1024 is 292.97, and the objects around the text lift the figure just
                // past 293.
                QVERIFY2(text.find("293.") != std::string::npos, text.substr(0, 120).c_str()); // its size in memory, in KB
                QVERIFY(text.find("{\"content\":[{\"type\":\"text\",\"text\":\"") != std::string::npos);
                // The replacement is a sentence with the size plus a preview of the JSON; twice
                // the preview length leaves room for both.
                QVERIFY(text.size() < 2 * EventLog::kPreviewBytes);
            }
        }
        // Whoever else holds the value keeps it whole.
        QCOMPARE((*held)["content"][0]["text"].get<std::string>().size(), size_t(300000));

        // A newest record larger than the whole budget stays whole; the ones before it give way.
        EventRecord huge = rec("tools/call");
        huge.response = Json(std::string(2u << 20, 'z'));
        log.append(std::move(huge));
        // At 2 MiB the new body is twice the budget, so records 4 to 6 give way as well. Records 1
        // to 3 are not reported a second time.
        QCOMPARE(trimmed, range(1, 6));
        QVERIFY(!EventLog::isTrimmedBody(*log.records().back().response));
        QCOMPARE(log.records().back().response->get_ref<const std::string &>().size(), size_t(2u << 20));
    }

    void aLargeAnswerGoesWhenTheNextRequestIsSent()
    {
        // With the default budget: a 48 MiB answer that no view holds any more must not stay alive
        // beside the next answer while that one is read.
        EventLog log;
        QList<qint64> trimmed;
        log.subscribe([](const EventRecord &) {}, [&](const EventRecord &r) { trimmed.append(r.id); });
        EventRecord small = rec("tools/call");
        small.response = Json{{"content", Json::array({{{"type", "text"}, {"text", std::string(100000, 's')}}})}};
        log.append(std::move(small));
        // Sending a request ends the protection of the newest record, but that matters only when
        // the log is over its budget.
        log.requestSent();
        QVERIFY(trimmed.isEmpty()); // within the budget nothing gives way

        EventRecord answer = rec("tools/call");
        answer.response = Json{{"content", Json::array({{{"type", "text"}, {"text", std::string(48u << 20, 'x')}}})}};
        // A weak pointer watches the body without keeping it alive; it has to be taken before the
        // record is moved into the log.
        const std::weak_ptr<const Json> body = answer.response.pointer();
        log.append(std::move(answer));
        QVERIFY(!body.expired()); // the newest record stays whole
        QCOMPARE(trimmed, QList<qint64>{1}); // the one before it gave way

        // The log is still over budget with its newest record whole. Now that record may be
        // trimmed too, and since the log had the last hold on the body, its memory is freed at
        // once.
        log.requestSent();
        QVERIFY(body.expired());
        QCOMPARE(trimmed, (QList<qint64>{1, 2}));
        QVERIFY(EventLog::isTrimmedBody(*log.records().back().response));
        QVERIFY(log.footprint() < (1u << 20));
    }

    // An indent of -1 asks for compact output. The limit steers where the text is cut and is not
    // an exact size: with 6, the result keeps the 7 bytes of ["abcde and then adds the ellipsis.
    void previewStopsEarly_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("indent");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fits") << QStringLiteral("{\"a\":[1,2],\"b\":\"x\"}") << 100 << -1 << QStringLiteral("{\"a\":[1,2],\"b\":\"x\"}");
        QTest::newRow("indented") << QStringLiteral("{\"a\":[1],\"b\":{}}") << 100 << 2
                                  << QStringLiteral("{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}");
        QTest::newRow("cut in a string") << QStringLiteral("[\"abcdefghij\"]") << 6 << -1 << QString::fromUtf8("[\"abcde…");
        // The letter é takes two bytes in UTF-8. The bracket, the quote and one é fill the limit
        // of 4, and the next é is left out whole.
        QTest::newRow("not inside a UTF-8 sequence") << QString::fromUtf8("[\"ééé\"]") << 4 << -1 << QString::fromUtf8("[\"é…");
        // A cut preview leaves its brackets open, so it is text to show and no longer valid JSON.
        QTest::newRow("cut between members") << QStringLiteral("[1,2,3,4,5,6]") << 4 << -1 << QString::fromUtf8("[1,2…");
    }
    void previewStopsEarly()
    {
        QFETCH(QString, json);
        QFETCH(int, limit);
        QFETCH(int, indent);
        QFETCH(QString, expected);
        QCOMPARE(toQString(previewJson(Json::parse(json.toStdString()), size_t(limit), indent)), expected);
    }

    void clearKeepsNumberingAndListeners()
    {
        EventLog log;
        QList<qint64> seen;
        log.subscribe([&](const EventRecord &r) { seen.append(r.id); });
        for (int i = 0; i < 42; ++i)
            log.append(rec("m"));
        log.clear();
        QVERIFY(log.snapshot().empty());
        QList<qint64> late;
        log.subscribe([&](const EventRecord &r) { late.append(r.id); });
        QVERIFY(late.isEmpty()); // nothing from before the clearing
        log.append(rec("m"));
        // Numbering goes on after clear(): 42 records came before, so the next one is 43 and no id
        // is used twice.
        QCOMPARE(late, QList<qint64>{43});
        QCOMPARE(seen, range(1, 43));
    }

    void lateSubscriberGetsReplayThenEachRecordOnce()
    {
        EventLog log;
        for (int i = 0; i < 10; ++i)
            log.append(rec("m"));
        QList<qint64> seen;
        // The ten earlier records are replayed to the new listener, so ids 1 to 10 are there
        // before the next append.
        const int token = log.subscribe([&](const EventRecord &r) { seen.append(r.id); });
        log.append(rec("m"));
        log.append(rec("m"));
        // Record 13 is appended after this and must not be seen, so the list ends at 12.
        log.unsubscribe(token);
        log.append(rec("m"));
        QCOMPARE(seen, range(1, 12));
    }

    void listenerAddedByListenerSeesEachRecordOnce()
    {
        EventLog log;
        QList<qint64> seen;
        bool armed = false;
        // Adds a listener while a record is being handed out, so the list of listeners grows
        // during the walk over it. The exchange clears the flag first, so a single inner listener
        // is added.
        log.subscribe([&](const EventRecord &) {
            if (std::exchange(armed, false))
                log.subscribe([&](const EventRecord &r) { seen.append(r.id); });
        });
        log.append(rec("m"));
        armed = true;
        log.append(rec("m")); // subscribing replays records 1 and 2; record 2 must not come again
        QCOMPARE(seen, range(1, 2));
        log.append(rec("m"));
        QCOMPARE(seen, range(1, 3));
    }

    void failingListenerIsIgnored()
    {
        EventLog log;
        int after = 0;
        // Registered first on purpose: the second listener is reached only if the exception is
        // caught inside append().
        log.subscribe([](const EventRecord &) { throw std::runtime_error("listener broke"); });
        log.subscribe([&](const EventRecord &) { ++after; });
        log.append(rec("m"));
        QCOMPARE(after, 1);
        QCOMPARE(log.snapshot().size(), std::size_t(1));
    }

    void absentFieldsStayAbsent()
    {
        EventLog log;
        EventRecord r = rec("close");
        r.message = QStringLiteral("Connection closed");
        const Json json = log.append(r).toJson();
        // The five members are the id and time the log supplies plus the direction, method and
        // message set here; optional fields left unset get no member, not even a null.
        QCOMPARE(json.size(), 5u);
        QVERIFY(!json.contains("level") && !json.contains("params") && !json.contains("error"));
        QCOMPARE(json["message"], Json("Connection closed"));
        // The bound tells milliseconds from seconds: a current time in seconds would be about a
        // thousand times smaller.
        QVERIFY(json["ts"].get<qint64>() > 1700000000000);
    }
};

QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_eventlog.moc"
