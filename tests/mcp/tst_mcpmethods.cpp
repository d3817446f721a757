// The method table's parameter rules and the paging helper's stop rules.
#include "mcp/McpMethods.h"
#include "mcp/TaskState.h"
#include "mcp/McpPaging.h"

#include <QtTest>

#include <QCoro/QCoroTimer>

#include <set>

#include "TestSupport.h"

using namespace corvanta;
using namespace corvanta::mcp;
using corvanta::test::waitTask;

namespace {

// One scripted server for a paging run. The request coroutine and the test both hold it through a
// shared_ptr; sent keeps the params of each request in order, so its size is also the number of
// requests made so far.
struct PageScript
{
    std::function<Json(int request)> page; // request counts from 0
    std::vector<std::optional<Json>> sent;
};

// Takes both arguments by value because a coroutine keeps its parameters in its own frame: a
// reference could dangle once the await below suspends.
QCoro::Task<Json> scriptedPage(std::shared_ptr<PageScript> script, std::optional<Json> params)
{
    // Read before the push, so the first request gets 0. It is also held over the suspension,
    // where a later request could have made sent longer.
    const int n = int(script->sent.size());
    script->sent.push_back(std::move(params));
    co_await QCoro::sleepFor(std::chrono::milliseconds(0)); // answered on a later turn
    co_return script->page(n);
}

// Names run on from the given start, so tools(2, 4) holds t4 and t5. Pages built with matching
// starts join into one gapless series, which the paging test relies on to check order.
Json tools(int count, int from = 0)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(Json{{"name", "t" + std::to_string(from + i)}});
    return list;
}

} // namespace

// QTest data columns carry their values as QVariant, and the paging table has columns of these two
// types.
Q_DECLARE_METATYPE(corvanta::mcp::PageLimits)
Q_DECLARE_METATYPE(std::function<corvanta::Json(int)>)

class TestMcpMethods : public QObject
{
    Q_OBJECT

private slots:
    void tableNamesEveryMethodOnce()
    {
        std::set<std::string_view> names;
        for (const McpMethod &m : mcpMethods()) {
            QCOMPARE(&mcpMethod(m.id), &m);
            // A task-augmented call is tools/call too; the name finds the plain call.
            if (m.id == MethodId::CallToolAsTask) {
                QCOMPARE(findMcpMethod(m.name), &mcpMethod(MethodId::CallTool));
                continue;
            }
            QVERIFY(names.insert(m.name).second);
            QCOMPARE(findMcpMethod(m.name), &m);
        }
        QCOMPARE(names.size(), std::size_t(18));
        QCOMPARE(findMcpMethod("sampling/createMessage"), nullptr);
        QCOMPARE(findMcpMethod("initialize"), nullptr);
    }

    void howAToolRuns_data()
    {
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QString>("support"); // the tool's execution.taskSupport, empty for none
        QTest::addColumn<bool>("modern");
        QTest::addColumn<int>("run");
        const QString taskCalls = R"({"tasks":{"requests":{"tools":{"call":{}}}}})";
        QTest::newRow("required") << taskCalls << "required" << false << int(TaskRun::TaskOnly);
        QTest::newRow("optional") << taskCalls << "optional" << false << int(TaskRun::Either);
        QTest::newRow("forbidden") << taskCalls << "forbidden" << false << int(TaskRun::PlainOnly);
        QTest::newRow("not said") << taskCalls << "" << false << int(TaskRun::PlainOnly);
        QTest::newRow("server takes no task calls") << R"({"tasks":{"list":{}}})"
                                                    << "required" << false << int(TaskRun::PlainOnly);
        QTest::newRow("the server decides (2026)") << taskCalls << "required" << true << int(TaskRun::PlainOnly);
    }

    void howAToolRuns()
    {
        QFETCH(QString, capabilities);
        QFETCH(QString, support);
        QFETCH(bool, modern);
        QFETCH(int, run);
        Json tool{{"name", "t"}, {"inputSchema", {{"type", "object"}}}};
        if (!support.isEmpty())
            tool["execution"] = {{"taskSupport", toStd(support)}};
        QCOMPARE(int(mcp::toolTaskRun(*parseJson(toStd(capabilities)), tool, modern)), run);
    }

    void paramsPassedOn_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("sent"); // "absent" for no params member
        QTest::newRow("ping ignores everything") << "ping"
                                                 << R"({"x":1})"
                                                 << "absent";
        QTest::newRow("list keeps the whole object") << "tools/list"
                                                     << R"({"cursor":"c","_meta":{}})"
                                                     << R"({"cursor":"c","_meta":{}})";
        QTest::newRow("call drops extras") << "tools/call"
                                           << R"({"name":"echo","arguments":{"m":1},"_meta":{"x":1}})"
                                           << R"({"name":"echo","arguments":{"m":1}})";
        QTest::newRow("call without arguments") << "tools/call"
                                                << R"({"name":"echo"})"
                                                << R"({"name":"echo","arguments":{}})";
        QTest::newRow("call with null arguments") << "tools/call"
                                                  << R"({"name":"echo","arguments":null})"
                                                  << R"({"name":"echo","arguments":{}})";
        QTest::newRow("prompt without name") << "prompts/get"
                                             << "{}"
                                             << R"({"name":null,"arguments":{}})";
        QTest::newRow("read takes uri only") << "resources/read"
                                             << R"({"uri":"a://b","x":1})"
                                             << R"({"uri":"a://b"})";
        QTest::newRow("unsubscribe") << "resources/unsubscribe"
                                     << R"({"uri":"a://b"})"
                                     << R"({"uri":"a://b"})";
        QTest::newRow("level only") << "logging/setLevel"
                                    << R"({"level":"debug","extra":true})"
                                    << R"({"level":"debug"})";
        QTest::newRow("level as text") << "logging/setLevel"
                                       << R"({"level":3})"
                                       << R"({"level":"3"})";
        QTest::newRow("task ids only") << "tasks/get"
                                       << R"({"taskId":"t1","_meta":{"x":1}})"
                                       << R"({"taskId":"t1"})";
        QTest::newRow("task update") << "tasks/update"
                                     << R"({"taskId":"t1","inputResponses":{"k":{"action":"accept"}},"x":1})"
                                     << R"({"taskId":"t1","inputResponses":{"k":{"action":"accept"}}})";
        QTest::newRow("completion whole") << "completion/complete"
                                          << R"({"ref":{},"argument":{"name":"a","value":""}})"
                                          << R"({"ref":{},"argument":{"name":"a","value":""}})";
    }

    // The result is compared as dumped text, so the order of the members counts as well as their
    // values.
    void paramsPassedOn()
    {
        QFETCH(QString, method);
        QFETCH(QString, given);
        QFETCH(QString, sent);
        const McpMethod *m = findMcpMethod(toStd(method));
        QVERIFY(m);
        const auto params = methodParams(*m, *parseJson(toStd(given)));
        QCOMPARE(params ? QString::fromStdString(dumpJson(*params)) : QString("absent"), sent);
    }

    void paging_data()
    {
        QTest::addColumn<std::function<Json(int)>>("page");
        QTest::addColumn<PageLimits>("limits");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("requests");

        using Page = std::function<Json(int)>;
        // Page n starts at n * size and always offers a fresh cursor, so only a limit can end the
        // run. With size 300, page 1 holds t300 to t599 and names c2 as the next cursor.
        const auto endless = [](int size) -> Page {
            return [size](int n) { return Json{{"tools", tools(size, n * size)}, {"nextCursor", "c" + std::to_string(n + 1)}}; };
        };
        PageLimits thousand;
        thousand.items = 1000;
        PageLimits onePage;
        onePage.pages = 1;

        QTest::newRow("one page") << Page([](int) { return Json{{"tools", tools(3)}}; }) << PageLimits{} << 3 << 1;
        // The item limit is tested between pages and never cuts one: 900 items after three pages
        // is below 1000, so a fourth is fetched and kept whole, giving 1200.
        QTest::newRow("300 a page up to 1000") << endless(300) << thousand << 1200 << 4;
        // Reaching the limit is enough to stop: 500 + 500 is 1000, and no third request follows.
        QTest::newRow("limit reached exactly") << endless(500) << thousand << 1000 << 2;
        QTest::newRow("first page only") << endless(10) << onePage << 10 << 1;
        QTest::newRow("empty cursor ends") << Page([](int) {
            return Json{{"tools", tools(2)}, {"nextCursor", ""}};
        }) << PageLimits{} << 2 << 1;
        // Request 1 brings a new cursor, c2, but no items, and that alone ends the run after two
        // requests.
        QTest::newRow("page adding nothing ends") << Page([](int n) {
            return Json{{"tools", tools(n == 0 ? 5 : 0)}, {"nextCursor", "c" + std::to_string(n + 1)}};
        }) << PageLimits{} << 5 << 2;
        QTest::newRow("absent list adds nothing") << Page([](int) { return Json{{"nextCursor", "again"}}; }) << PageLimits{} << 0 << 1;
        // The cursor from page 0 is used for request 1, which returns it again. Following it would
        // repeat a request, so two items from two requests remain.
        QTest::newRow("same cursor again") << Page([](int n) {
            return Json{{"tools", tools(1, n)}, {"nextCursor", "same"}};
        }) << PageLimits{} << 2 << 2;
        // The cursors go a, b, a. The third differs from the one just before it, so the helper has
        // to remember all cursors seen, not only the last; it stops with three items.
        QTest::newRow("cursor cycle") << Page([](int n) {
            return Json{{"tools", tools(1, n)}, {"nextCursor", n % 2 == 0 ? "a" : "b"}};
        }) << PageLimits{} << 3 << 3;
    }

    void paging()
    {
        QFETCH(std::function<Json(int)>, page);
        QFETCH(PageLimits, limits);
        QFETCH(int, items);
        QFETCH(int, requests);
        auto script = std::make_shared<PageScript>();
        script->page = page;
        // This lambda is not a coroutine itself. It hands the shared pointer on by value, so the
        // running request does not depend on the lambda's captures staying alive.
        PageFetcher fetch = [script](std::optional<Json> params) { return scriptedPage(script, std::move(params)); };
        const auto collected = waitTask(collectPages(mcpMethod(MethodId::ListTools), fetch, limits));
        QVERIFY(collected);
        QCOMPARE(int(collected->size()), items);
        QCOMPARE(int(script->sent.size()), requests);
        // The first page goes without params, each later one with only the previous cursor.
        QVERIFY(!script->sent.front());
        // Calling page again for n - 1 is allowed because each scripted page depends on its number
        // alone; it gives the same cursor the run received.
        for (int n = 1; n < requests; ++n)
            QCOMPARE(*script->sent[std::size_t(n)], Json({{"cursor", script->page(n - 1)["nextCursor"]}}));
        for (int i = 0; i < items && i < 1200; ++i)
            QCOMPARE((*collected)[std::size_t(i)]["name"], Json("t" + std::to_string(i)));
    }

    // Two runs over one script: the first fails on its second request, the second is given up
    // after its first.
    void pagingFailureAndAbandon()
    {
        auto script = std::make_shared<PageScript>();
        // Page 0 succeeds and leads on to page 1, which throws. The items already collected must
        // not come back as a partial result.
        script->page = [](int n) -> Json {
            if (n == 1)
                throw Error(std::string("MCP error -32603: page two broke"));
            return Json{{"prompts", Json::array({Json{{"name", "p"}}})}, {"nextCursor", "next"}};
        };
        PageFetcher fetch = [script](std::optional<Json> params) { return scriptedPage(script, std::move(params)); };
        try {
            waitTask(collectPages(mcpMethod(MethodId::ListPrompts), fetch));
            QFAIL("a failing page must fail the run");
        } catch (const Error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString("MCP error -32603: page two broke"));
        }

        // A newer run took over after the first page: nothing is handed back, nothing more asked.
        script->sent.clear();
        // Clearing sent above also restarts the request numbers, so this run begins with page 0
        // again and does not meet the scripted failure.
        int asked = 0;
        // The first call already answers no, since 1 < 1 is false. One request is still sent,
        // which shows that the question is put after a page arrives and not before the first
        // request.
        PagingWanted wanted = [&asked] { return ++asked < 1; };
        const auto abandoned = waitTask(collectPages(mcpMethod(MethodId::ListPrompts), fetch, {}, wanted));
        QVERIFY(!abandoned);
        QCOMPARE(script->sent.size(), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestMcpMethods)
#include "tst_mcpmethods.moc"
