#include "connections/AppBridge.h"
#include "connections/ConnectionConfig.h"

#include "TestSupport.h"

#include <QtTest>

using namespace corvanta;

// The host side of an app's channel without a web view: what a tool's metadata and resource
// declare, the policy built from it, and the bridge's answers, refusals and bounds.
class TestAppBridge : public QObject
{
    Q_OBJECT

    struct Channel
    {
        std::unique_ptr<AppBridge> bridge;
        std::vector<Json> sent;
        Json lastWith(const std::string &key, const Json &value) const
        {
            for (auto it = sent.rbegin(); it != sent.rend(); ++it)
                if (it->value(key, Json()) == value)
                    return *it;
            return nullptr;
        }
        void receive(const Json &message) { bridge->receive(toQString(dumpJson(message))); }
        void request(int id, const char *method, Json params = Json::object())
        {
            receive({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
        }
    };
    static std::unique_ptr<Channel> channel(Json tool = {{"name", "t"}})
    {
        auto c = std::make_unique<Channel>();
        c->bridge = std::make_unique<AppBridge>(nullptr, std::move(tool));
        QObject::connect(c->bridge.get(), &AppBridge::send,
            [raw = c.get()](const QString &text) { raw->sent.push_back(parseJson(toStd(text)).value_or(Json())); });
        return c;
    }

private slots:
    void resourceUriOfATool_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("uri");
        QTest::newRow("ui meta") << R"({"name":"a","_meta":{"ui":{"resourceUri":"ui://a/app.html"}}})"
                                 << "ui://a/app.html";
        QTest::newRow("flat key") << R"({"name":"a","_meta":{"ui/resourceUri":"ui://a/b"}})"
                                  << "ui://a/b";
        QTest::newRow("not ui scheme") << R"({"name":"a","_meta":{"ui":{"resourceUri":"https://a.example/app"}}})"
                                       << "";
        QTest::newRow("not a string") << R"({"name":"a","_meta":{"ui":{"resourceUri":7}}})"
                                      << "";
        QTest::newRow("no meta") << R"({"name":"a"})"
                                 << "";
    }
    void resourceUriOfATool()
    {
        QFETCH(QString, tool);
        QFETCH(QString, uri);
        QCOMPARE(appResourceUri(*parseJson(toStd(tool))).value_or(QString()), uri);
    }

    // Only well-formed origins reach the policy: a declared entry cannot add a directive or a keyword.
    void policyKeepsToDeclaredOrigins()
    {
        const Json csp = {{"connectDomains", {"https://api.example.com", "https://x.example; script-src *", "*", "'unsafe-eval'"}},
            {"resourceDomains", {"https://*.cdn.example:8443", "javascript:alert(1)"}}};
        const QString policy = contentSecurityPolicy(csp);
        QVERIFY(policy.contains("connect-src https://api.example.com;"));
        QVERIFY(policy.contains("https://*.cdn.example:8443"));
        QVERIFY(!policy.contains("x.example"));
        QVERIFY(!policy.contains("javascript:"));
        QVERIFY(policy.contains("frame-src 'none'"));
        QVERIFY(policy.startsWith("default-src 'none'"));
        QVERIFY(contentSecurityPolicy(Json::object()).contains("connect-src 'none'"));

        const QString page = withContentSecurityPolicy("<!DOCTYPE html><html><head><script>x()</script>", policy);
        QVERIFY(page.startsWith("<!DOCTYPE html><meta http-equiv=\"Content-Security-Policy\""));
        QVERIFY(page.indexOf("Content-Security-Policy") < page.indexOf("<script>"));
        QVERIFY(withContentSecurityPolicy("<script>x()</script>", policy).startsWith("<meta http-equiv"));
    }

    void requestsAllowedByTheDeclaredOrigins_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("connect");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("declared api") << "https://api.example.com/v1/x" << true << true;
        QTest::newRow("api as a resource") << "https://api.example.com/lib.js" << false << false;
        QTest::newRow("other host") << "https://evil.example/x" << true << false;
        QTest::newRow("other port") << "https://api.example.com:444/x" << true << false;
        QTest::newRow("other scheme") << "http://api.example.com/x" << true << false;
        QTest::newRow("subdomain wildcard") << "https://a.b.cdn.example:8443/lib.js" << false << true;
        QTest::newRow("wildcard wrong port") << "https://a.cdn.example/lib.js" << false << false;
        QTest::newRow("suffix is not a subdomain") << "https://evilcdn.example:8443/lib.js" << false << false;
        QTest::newRow("file") << "file:///etc/passwd" << false << false;
    }
    void requestsAllowedByTheDeclaredOrigins()
    {
        QFETCH(QString, url);
        QFETCH(bool, connect);
        QFETCH(bool, allowed);
        const Json csp = {{"connectDomains", {"https://api.example.com"}}, {"resourceDomains", {"https://*.cdn.example:8443"}}};
        QCOMPARE(originAllowed(csp, url, connect), allowed);
    }

    void resourceDocumentIsFound()
    {
        const Json read = {{"contents",
            {{{"uri", "ui://a"}, {"mimeType", "text/plain"}, {"text", "no"}},
                {{"uri", "ui://a"}, {"mimeType", kAppMimeType}, {"blob", "PGgxPmhpPC9oMT4="},
                    {"_meta", {{"ui", {{"csp", {{"connectDomains", {"https://a.example"}}}}}}}}}}}};
        const AppResource resource = appResourceFrom(read, "ui://a");
        QCOMPARE(resource.html, QString("<h1>hi</h1>"));
        QCOMPARE(declaredOrigins(resource.csp, "connectDomains"), QStringList{"https://a.example"});
        QVERIFY_THROWS_EXCEPTION(Error, appResourceFrom(read, "ui://other"));
    }

    // Corvanta advertises the apps extension with the app MIME type.
    void appsExtensionIsAdvertised()
    {
        ConnectionConfig config;
        const Json declared = config.declaredExtensions();
        QCOMPARE(declared.value(std::string(kAppsExtension), Json()), Json({{"mimeTypes", {kAppMimeType}}}));
    }

    // Initialization answers with the host context; the tool's input and result follow once the
    // app says it is ready, and a theme change reaches it.
    void initializationThenCallThenContextChanges()
    {
        auto c = channel({{"name", "get-time"}});
        c->bridge->setHostContext({false, {{"--color-text-primary", "#000000"}}, 800, 1600});
        c->bridge->setToolCall({{"a", 1}}, SharedJson(Json{{"content", Json::array()}, {"structuredContent", {{"time", "now"}}}}));
        QVERIFY(c->sent.empty());
        c->request(1, "ui/initialize", {{"appInfo", {{"name", "x"}, {"version", "1"}}}, {"protocolVersion", kAppProtocolVersion}});
        const Json init = c->lastWith("id", 1);
        QCOMPARE(init["result"]["hostContext"]["theme"], Json("light"));
        QCOMPARE(init["result"]["hostContext"]["toolInfo"]["tool"]["name"], Json("get-time"));
        QCOMPARE(init["result"]["hostContext"]["containerDimensions"]["width"], Json(800));
        QVERIFY(init["result"]["hostCapabilities"].contains("serverTools"));
        QCOMPARE(c->sent.size(), 1u);

        c->receive({{"jsonrpc", "2.0"}, {"method", "ui/notifications/initialized"}});
        QCOMPARE(c->lastWith("method", "ui/notifications/tool-input")["params"]["arguments"], Json({{"a", 1}}));
        QCOMPARE(c->lastWith("method", "ui/notifications/tool-result")["params"]["structuredContent"]["time"], Json("now"));

        c->bridge->setHostContext({true, {{"--color-text-primary", "#ffffff"}}, 800, 1600});
        const Json changed = c->lastWith("method", "ui/notifications/host-context-changed");
        QCOMPARE(changed["params"]["theme"], Json("dark"));
        QCOMPARE(changed["params"]["styles"]["variables"]["--color-text-primary"], Json("#ffffff"));
        QVERIFY(!changed["params"].contains("containerDimensions"));

        QSignalSpy height(c->bridge.get(), &AppBridge::heightRequested);
        c->receive({{"jsonrpc", "2.0"}, {"method", "ui/notifications/size-changed"}, {"params", {{"height", 321}}}});
        QCOMPARE(height.size(), 1);
        QCOMPARE(height.at(0).at(0).toInt(), 321);
    }

    // Each call's input reaches the app as it starts; then either its result or, when it is
    // cancelled or fails, one tool-cancelled with the reason, never both and never twice.
    void callOutcomesReachTheAppOnce()
    {
        const auto count = [](const Channel &c, const char *method) {
            return int(std::count_if(c.sent.begin(), c.sent.end(), [method](const Json &m) { return m.value("method", "") == method; }));
        };
        const auto ready = [](Channel &c) {
            c.request(1, "ui/initialize");
            c.receive({{"jsonrpc", "2.0"}, {"method", "ui/notifications/initialized"}});
        };
        // Cancelled before the app was ready: it hears of the input and the cancellation on start.
        auto early = channel();
        early->bridge->startToolCall({{"q", "a"}});
        early->bridge->cancelToolCall("Cancelled by the user.");
        ready(*early);
        QCOMPARE(count(*early, "ui/notifications/tool-input"), 1);
        QCOMPARE(early->lastWith("method", "ui/notifications/tool-cancelled")["params"]["reason"], Json("Cancelled by the user."));
        QCOMPARE(count(*early, "ui/notifications/tool-result"), 0);

        auto c = channel();
        ready(*c);
        c->bridge->startToolCall({{"q", "b"}});
        QCOMPARE(c->lastWith("method", "ui/notifications/tool-input")["params"]["arguments"], Json({{"q", "b"}}));
        const SharedJson result(Json{{"content", Json::array()}});
        c->bridge->setToolResult(result);
        c->bridge->setToolResult(SharedJson(Json{{"content", Json::array()}})); // the view redrawn
        c->bridge->cancelToolCall("too late");
        QCOMPARE(count(*c, "ui/notifications/tool-result"), 1);
        QCOMPARE(count(*c, "ui/notifications/tool-cancelled"), 0);

        c->bridge->startToolCall({{"q", "c"}});
        c->bridge->cancelToolCall("MCP error -32001: Request timed out");
        c->bridge->cancelToolCall("again");
        QCOMPARE(count(*c, "ui/notifications/tool-input"), 2);
        QCOMPARE(count(*c, "ui/notifications/tool-cancelled"), 1);
        QCOMPARE(c->sent.back()["params"]["reason"], Json("MCP error -32001: Request timed out"));
        // The same result as before, for a new call, is this call's result.
        c->bridge->startToolCall({{"q", "b"}});
        c->bridge->setToolResult(result);
        QCOMPARE(count(*c, "ui/notifications/tool-result"), 2);
    }

    // The app is asked to wind down and its answer (a result or an error) is waited for, within bounds.
    void teardownWaitsForTheAnswerWithinBounds()
    {
        const auto ready = [](Channel &c) {
            c.request(1, "ui/initialize");
            c.receive({{"jsonrpc", "2.0"}, {"method", "ui/notifications/initialized"}});
        };
        // An app that never started has nothing to wind down.
        auto idle = channel();
        QSignalSpy idleDone(idle->bridge.get(), &AppBridge::tornDown);
        idle->bridge->tearDown();
        QCOMPARE(idleDone.size(), 1);
        QCOMPARE(idleDone.at(0).at(0).toBool(), false);
        QVERIFY(idle->sent.empty());

        for (const char *answer : {"result", "error"}) {
            auto c = channel();
            ready(*c);
            QSignalSpy done(c->bridge.get(), &AppBridge::tornDown);
            c->bridge->tearDown(60000);
            c->bridge->tearDown(60000);
            const Json request = c->sent.back();
            QCOMPARE(request["method"], Json("ui/resource-teardown"));
            QVERIFY(std::count_if(c->sent.begin(), c->sent.end(), [](const Json &m) {
                return m.value("method", "") == "ui/resource-teardown";
            }) == 1);
            // An answer to something else, and a request, do not end the wait.
            c->receive({{"jsonrpc", "2.0"}, {"id", request["id"].get<int>() + 1000}, {"result", Json::object()}});
            c->request(request["id"].get<int>(), "ping");
            QCOMPARE(done.size(), 0);
            Json reply = {{"jsonrpc", "2.0"}, {"id", request["id"]}};
            reply[answer] = std::string(answer) == "result" ? Json::object() : Json{{"code", -32601}, {"message", "no"}};
            c->receive(reply);
            QCOMPARE(done.size(), 1);
            QCOMPARE(done.at(0).at(0).toBool(), true);
            c->receive(reply);
            QCOMPARE(done.size(), 1);
        }

        auto silent = channel();
        ready(*silent);
        QSignalSpy silentDone(silent->bridge.get(), &AppBridge::tornDown);
        silent->bridge->tearDown(50);
        QVERIFY(silentDone.wait(10000));
        QCOMPARE(silentDone.at(0).at(0).toBool(), false);
        QCOMPARE(silent->bridge->log().count(AppLog::Kind::Page, "No answer in 50 ms; the view closes anyway."), 1);
    }

    // Errors the app gets: unknown methods, bad messages, no connection, oversize, a flood.
    void refusalsAreAnsweredAndLogged()
    {
        auto c = channel();
        c->request(2, "ui/no-such-method");
        QCOMPARE(c->lastWith("id", 2)["error"]["code"], Json(-32601));
        c->bridge->receive("{not json");
        QCOMPARE(c->sent.back()["error"]["code"], Json(-32700));
        c->receive({{"jsonrpc", "1.0"}, {"id", 3}, {"method", "ping"}});
        QCOMPARE(c->lastWith("id", 3)["error"]["code"], Json(-32600));
        c->request(4, "tools/call", {{"name", "x"}});
        QTRY_VERIFY(!c->lastWith("id", 4).is_null());
        QCOMPARE(c->lastWith("id", 4)["error"]["message"], Json("Not connected to a server."));

        c->bridge->refuseOversize("tools/call", 5, 50 << 20);
        QCOMPARE(c->lastWith("id", 5)["error"]["code"], Json(-32000));
        QString big =
            QString(R"({"jsonrpc":"2.0","id":6,"method":"ping","params":{"x":")") + QString(AppBridge::kMaxMessageBytes, 'x') + "\"}}";
        c->bridge->receive(big);
        QCOMPARE(c->bridge->log().count(AppLog::Kind::Refused, "The message is larger than 4 MiB."), 2);

        // A burst passes, then messages are refused with an error each and counted in the log.
        auto flood = channel();
        for (int i = 0; i < 1000; ++i)
            flood->request(100 + i, "ping");
        int answered = 0;
        int refused = 0;
        for (const Json &m : flood->sent)
            (m.contains("error") ? refused : answered) += 1;
        QCOMPARE(answered + refused, 1000);
        QVERIFY(answered >= AppBridge::kBurst && answered < AppBridge::kBurst + 50);
        QCOMPARE(flood->bridge->log().count(AppLog::Kind::Refused, "Too many messages from the app."), refused);
        QVERIFY(flood->bridge->log().rowCount() < 2 * AppBridge::kBurst + 50);

        // Claims of oversize messages cost the same budget: a flood of them gets few answers.
        auto claims = channel();
        for (int i = 0; i < 1000; ++i)
            claims->bridge->refuseOversize("tools/call", i, 50 << 20);
        QVERIFY(claims->sent.size() < std::size_t(AppBridge::kBurst + 50));
    }

    // Links go through the open-URL policy: a refused one answers isError and shows in the log.
    void linksGoThroughTheOpenUrlPolicy()
    {
        auto c = channel();
        c->request(10, "ui/open-link", {{"url", "javascript:alert(1)"}});
        QTRY_VERIFY(!c->lastWith("id", 10).is_null());
        QCOMPARE(c->lastWith("id", 10)["result"], Json({{"isError", true}}));
        QCOMPARE(c->bridge->log().count(AppLog::Kind::Refused, "Not allowed to open url javascript:alert(1)"), 1);

        auto opened = std::make_shared<QStringList>();
        c->bridge->setUrlOpener([opened](QString url) -> QCoro::Task<void> {
            *opened << url;
            co_return;
        });
        c->request(11, "ui/open-link", {{"url", "https://modelcontextprotocol.io/"}});
        QTRY_VERIFY(!c->lastWith("id", 11).is_null());
        QCOMPARE(c->lastWith("id", 11)["result"], Json::object());
        QCOMPARE(*opened, QStringList{"https://modelcontextprotocol.io/"});
        c->request(12, "ui/open-link", Json::object());
        QCOMPARE(c->lastWith("id", 12)["error"]["code"], Json(-32602));
    }

    // The app's tool calls are refused for a tool its server keeps from apps.
    void toolKeptFromAppsIsRefused()
    {
        const Json tool = {{"name", "secret"}, {"_meta", {{"ui", {{"resourceUri", "ui://s"}, {"visibility", {"model"}}}}}}};
        QVERIFY(!toolOpenToApps(tool));
        QVERIFY(toolOpenToApps({{"name", "x"}}));
        auto c = channel(tool);
        c->request(7, "tools/call", {{"name", "secret"}});
        QTRY_VERIFY(!c->lastWith("id", 7).is_null());
        QCOMPARE(c->lastWith("id", 7)["error"]["message"], Json("The server keeps the tool secret from apps."));
        // Another listed tool of the server, kept from apps, is refused too; an unlisted one goes on.
        c->bridge->setToolLookup([](const std::string &name) -> std::optional<Json> {
            if (name == "model-only")
                return Json{{"name", name}, {"_meta", {{"ui", {{"visibility", {"model"}}}}}}};
            return std::nullopt;
        });
        c->request(8, "tools/call", {{"name", "model-only"}});
        QTRY_VERIFY(!c->lastWith("id", 8).is_null());
        QCOMPARE(c->lastWith("id", 8)["error"]["message"], Json("The server keeps the tool model-only from apps."));
        c->request(9, "tools/call", {{"name", "unlisted"}});
        QTRY_VERIFY(!c->lastWith("id", 9).is_null());
        QCOMPARE(c->lastWith("id", 9)["error"]["message"], Json("Not connected to a server."));
    }
};

QTEST_GUILESS_MAIN(TestAppBridge)
#include "tst_appbridge.moc"
