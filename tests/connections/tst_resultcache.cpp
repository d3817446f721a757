#include "connections/ResultCache.h"

#include <QtTest>

using namespace corvanta;
using mcp::MethodId;

// The cache of list and read results, on a clock the test moves.
class TestResultCache : public QObject
{
    Q_OBJECT

    qint64 m_now = 1000;
    ResultCache make()
    {
        return ResultCache([this] { return m_now; });
    }
    static SharedJson listed(Json ttl, const char *name = "a")
    {
        Json result = {{"tools", Json::array({{{"name", name}}})}, {"cacheScope", "private"}};
        if (!ttl.is_null())
            result["ttlMs"] = std::move(ttl);
        return SharedJson(std::move(result));
    }

private slots:
    void ttlClamped_data()
    {
        QTest::addColumn<QString>("ttl"); // as JSON text; "absent" for none
        QTest::addColumn<qint64>("kept");
        QTest::newRow("absent") << "absent" << qint64(0);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("negative") << "-5000" << qint64(0);
        QTest::newRow("text") << "\"60000\"" << qint64(0);
        QTest::newRow("fraction") << "1500.7" << qint64(1500);
        QTest::newRow("a minute") << "60000" << qint64(60000);
        QTest::newRow("a year") << "31536000000" << ResultCache::kMaxTtlMs;
        QTest::newRow("past int64") << "1e300" << ResultCache::kMaxTtlMs;
    }
    void ttlClamped()
    {
        QFETCH(QString, ttl);
        QFETCH(qint64, kept);
        const Json value = ttl == "absent" ? Json() : Json::parse(ttl.toStdString());
        QCOMPARE(ResultCache::hintsOf(*listed(value)).ttlMs, kept);
    }

    // Fresh until the ttl has passed, then gone; kept per method and params.
    void servesWithinTheWindowOnly()
    {
        ResultCache cache = make();
        const Json first = Json::object();
        const Json second = {{"cursor", "2"}};
        cache.store(MethodId::ListTools, first, listed(5000, "a"));
        cache.store(MethodId::ListTools, second, listed(5000, "b"));
        QCOMPARE(cache.lastServed(MethodId::ListTools)->fromCache, false);
        m_now += 4999;
        const auto hit = cache.find(MethodId::ListTools, first);
        QVERIFY(hit);
        QCOMPARE((*hit->result)["tools"][0]["name"], Json("a"));
        QCOMPARE(hit->ageMs, qint64(4999));
        QCOMPARE(hit->hints.scope, std::optional<QString>("private"));
        QCOMPARE(cache.lastServed(MethodId::ListTools)->fromCache, true);
        QCOMPARE((*cache.find(MethodId::ListTools, second)->result)["tools"][0]["name"], Json("b"));
        QVERIFY(!cache.find(MethodId::ListPrompts, first)); // another method, same params
        QVERIFY(!cache.find(MethodId::ListTools, {{"cursor", "3"}}));
        m_now += 1;
        QVERIFY(!cache.find(MethodId::ListTools, first));
    }

    // Results that may not be kept: a stale one, a call's, an input round's.
    void keepsOnlyWhatMayBeKept()
    {
        ResultCache cache = make();
        cache.store(MethodId::ListTools, Json::object(), listed(0));
        QVERIFY(!cache.find(MethodId::ListTools, Json::object()));
        cache.store(MethodId::CallTool, {{"name", "x"}}, listed(60000));
        QVERIFY(!cache.find(MethodId::CallTool, {{"name", "x"}}));
        const Json round = {{"uri", "a://b"}, {"requestState", "s"}};
        cache.store(MethodId::ReadResource, round, listed(60000));
        QVERIFY(!cache.find(MethodId::ReadResource, round));
    }

    // Refresh and the server's change notifications drop what they concern, nothing more.
    void forgetsWhatChanged()
    {
        ResultCache cache = make();
        cache.store(MethodId::ListTools, Json::object(), listed(60000));
        cache.store(MethodId::ListPrompts, Json::object(), listed(60000));
        cache.store(MethodId::ReadResource, {{"uri", "a://b"}}, listed(60000));
        cache.noteNotification("notifications/tools/list_changed", Json::object());
        QVERIFY(!cache.find(MethodId::ListTools, Json::object()));
        QVERIFY(cache.find(MethodId::ListPrompts, Json::object()));
        cache.noteNotification("notifications/resources/updated", {{"uri", "a://b"}});
        QVERIFY(!cache.find(MethodId::ReadResource, {{"uri", "a://b"}}));
        cache.forget(MethodId::ListPrompts);
        QVERIFY(!cache.find(MethodId::ListPrompts, Json::object()));
    }
};

QTEST_GUILESS_MAIN(TestResultCache)
#include "tst_resultcache.moc"
