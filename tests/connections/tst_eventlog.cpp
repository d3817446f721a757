#include "connections/EventLog.h"

#include <QtTest>

using namespace corvanta;

namespace {
EventRecord rec(const QString &method)
{
    EventRecord r;
    r.direction = QStringLiteral("system");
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
        QCOMPARE(ids(log.snapshot()), range(firstKept, appended));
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
        QCOMPARE(late, QList<qint64>{43});
        QCOMPARE(seen, range(1, 43));
    }

    void lateSubscriberGetsReplayThenEachRecordOnce()
    {
        EventLog log;
        for (int i = 0; i < 10; ++i)
            log.append(rec("m"));
        QList<qint64> seen;
        const int token = log.subscribe([&](const EventRecord &r) { seen.append(r.id); });
        log.append(rec("m"));
        log.append(rec("m"));
        log.unsubscribe(token);
        log.append(rec("m"));
        QCOMPARE(seen, range(1, 12));
    }

    void listenerAddedByListenerSeesEachRecordOnce()
    {
        EventLog log;
        QList<qint64> seen;
        bool armed = false;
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
        QCOMPARE(json.size(), 5u);
        QVERIFY(!json.contains("level") && !json.contains("params") && !json.contains("error"));
        QCOMPARE(json["message"], Json("Connection closed"));
        QVERIFY(json["ts"].get<qint64>() > 1700000000000);
    }
};

QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_eventlog.moc"
