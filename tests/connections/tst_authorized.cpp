// The authorized connection attempt against a real OAuth-protected MCP server with its own
// authorization server (tests/fixtures/oauth-server.js), over the real HTTP client and
// transports, with a scripted browser that follows redirects into the loopback listener.
#include "connections/Connector.h"
#include "connections/RequestGateway.h"
#include "host/HostHttpClient.h"
#include "oauth/Discovery.h"
#include "oauth/OAuthClient.h"

#include "oauth/HeadlessBrowser.h"
#include "TestSupport.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

// Global because a Qt message handler is a plain function pointer and cannot carry state of its
// own.
QStringList g_diagnostics;
void captureDiagnostics(QtMsgType, const QMessageLogContext &, const QString &message) { g_diagnostics << message; }

// Goes through the same HTTP client as the connections under test. The answer must be JSON:
// Json::parse throws on anything else, and the status is not looked at.
Json post(const QString &url, const Json &body)
{
    host::FetchOptions options;
    options.method = "POST";
    options.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    options.body = QByteArray::fromStdString(body.dump());
    auto response = waitTask(host::hostFetch()(url, options));
    return Json::parse(waitTask(response->bytes()).toStdString());
}

Json get(const QString &url)
{
    auto response = waitTask(host::hostFetch()(url, {}));
    return Json::parse(waitTask(response->bytes()).toStdString());
}

// True when something accepts on the IPv4 loopback within a second. The tests use it to show that
// the callback listener is gone after an attempt.
bool listening(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(1000);
}

} // namespace

class TestAuthorized : public QObject
{
    Q_OBJECT

    test::ServerProcess m_server;
    QString m_base;
    // What the browser did in the current test; empty: it was never opened.
    std::shared_ptr<QStringList> m_visited = std::make_shared<QStringList>();
    int m_authorizing = 0;
    std::unique_ptr<Connector> m_connector;
    std::shared_ptr<int> m_returned = std::make_shared<int>(0); // the browser came back
    quint16 m_lastPort = 0;
    // OAuth material reported while connected: configuration id and state.
    std::shared_ptr<QList<QPair<QString, Json>>> m_renewed = std::make_shared<QList<QPair<QString, Json>>>();

    ConnectionConfig config(const Json &oauth = nullptr, const QString &scope = {})
    {
        Json http = {{"url", toStd(m_base + "/mcp")}, {"authMode", "oauth"}};
        if (!scope.isEmpty())
            http["scope"] = toStd(scope);
        if (!oauth.is_null())
            http["oauth"] = oauth;
        return ConnectionConfig{Json{{"id", "cfg-1"}, {"name", "fixture"}, {"transport", "streamable-http"}, {"http", http}}};
    }
    void script(const Json &behaviour) { post(m_base + "/__config", behaviour); }
    Json requests() { return get(m_base + "/__log"); }
    Json requestsTo(const std::string &path)
    {
        Json out = Json::array();
        for (const Json &r : requests())
            if (r["path"] == path)
                out.push_back(r);
        return out;
    }
    QStringList authorizeVisits() const
    {
        QStringList out;
        for (const QString &url : *m_visited)
            if (QUrl(url).path() == QLatin1String("/authorize"))
                out << url;
        return out;
    }
    // A new connector with these settings; the connections of the one before are closed.
    void useSettings(AuthorizedConnectionSettings settings)
    {
        if (m_connector)
            for (const QString &id : m_connector->registry().ids())
                waitTask(m_connector->closeConnection(id));
        ConnectorSettings all;
        all.authorization = std::move(settings);
        m_connector = std::make_unique<Connector>(std::move(all));
    }
    ConnectResult attempt(const ConnectionConfig &c)
    {
        return waitTask(m_connector->runAuthorizedAttempt(c, [this] { ++m_authorizing; }), 30000);
    }
    QString failure(const ConnectionConfig &c)
    {
        try {
            attempt(c);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("<connected>");
    }

private slots:
    void initTestCase()
    {
        qputenv("QT_LOGGING_RULES", "qt.network.*=false");
        m_base = QStringLiteral("http://127.0.0.1:%1").arg(test::freePort());
        QVERIFY2(m_server.start("node", {test::fixturePath("oauth-server.js")}, QUrl(m_base).port()), qPrintable(m_server.output()));
        AuthorizedConnectionSettings settings;
        settings.openBrowser = [this](QString url) -> QCoro::Task<void> {
            m_lastPort = QUrl(oauth::queryParameter(url, "redirect_uri").value_or("")).port();
            auto browsing = oauth::followAuthorization(url, m_visited);
            co_await browsing;
        };
        settings.oauthRenewed = [renewed = m_renewed](const QString &id, const Json &oauth) { renewed->append({id, oauth}); };
        settings.browserReturned = [returned = m_returned] { ++*returned; };
        useSettings(settings);
    }

    // Readers of closed streams end on a later turn of the loop; without one they would still be
    // waiting at exit, which the leak checker reports.
    void cleanupTestCase() { test::settle(100); }

    void init()
    {
        m_visited->clear();
        m_renewed->clear();
        m_authorizing = 0;
        *m_returned = 0;
        script(Json::object());
    }

    void discoveryRequests()
    {
        // Path form first (with the query), then the root form after a 404.
        script({{"prm", "root"}});
        // The trailing slash is dropped when the well-known path is built, while the query goes
        // along: /mcp/?a=1 asks for the path ending in /mcp with ?a=1. Only the first request
        // carries the query.
        const Json prm = waitTask(oauth::discoverResourceMetadata(m_base + "/mcp/?a=1", std::nullopt, host::hostFetch()));
        QCOMPARE(prm["resource"], toStd(m_base + "/mcp"));
        Json log = requests();
        QCOMPARE(log.size(), std::size_t(2));
        QCOMPARE(log[0]["path"], "/.well-known/oauth-protected-resource/mcp");
        QCOMPARE(log[0]["query"], "?a=1");
        QCOMPARE(log[0]["headers"]["mcp-protocol-version"], "2025-11-25");
        QCOMPARE(log[1]["path"], "/.well-known/oauth-protected-resource");
        QCOMPARE(log[1]["query"], "");

        // For a server at the root a 404 is final.
        script({{"prm", "none"}});
        try {
            waitTask(oauth::discoverResourceMetadata(m_base + "/", std::nullopt, host::hostFetch()));
            QFAIL("found");
        } catch (const Error &e) {
            QCOMPARE(e.message(), QStringLiteral("Resource server does not implement OAuth 2.0 Protected Resource Metadata."));
        }
        // Path form and root form are the same address here, so a second request would only repeat
        // the first.
        QCOMPARE(requests().size(), std::size_t(1));

        // OpenID metadata of a tenant, after the OAuth kind's 404.
        script({{"asPath", "/tenant1"}, {"metadata", "openid"}});
        const auto md = waitTask(oauth::discoverServerMetadata(m_base + "/tenant1", host::hostFetch()));
        QVERIFY(md && md->contains("jwks_uri"));
        log = requests();
        QCOMPARE(log.size(), std::size_t(2));
        QCOMPARE(log[0]["path"], "/.well-known/oauth-authorization-server/tenant1");
        QCOMPARE(log[1]["path"], "/.well-known/openid-configuration/tenant1");
        QCOMPARE(log[1]["headers"]["accept"], "application/json");
    }

    void withoutAnyMetadata()
    {
        // Neither kind of metadata: the MCP server's origin with the fixed paths.
        script({{"prm", "none"}, {"metadata", "none"}});
        m_visited->clear();
        const ConnectResult result = attempt(config());
        QVERIFY(m_visited->front().startsWith(m_base + "/authorize?"));
        QVERIFY(!m_visited->front().contains("resource="));
        QCOMPARE(requestsTo("/register").size(), std::size_t(1));
        QCOMPARE(requestsTo("/token").size(), std::size_t(1));
        waitTask(m_connector->closeConnection(result.connectionId));
    }

    void firstConnectionThroughTheBrowser()
    {
        g_diagnostics.clear();
        qInstallMessageHandler(captureDiagnostics);
        const ConnectResult result = attempt(config(nullptr, "mcp:read"));
        qInstallMessageHandler(nullptr);
        QCOMPARE(m_authorizing, 1);
        QVERIFY(!m_visited->isEmpty());
        QCOMPARE(*m_returned, 1);
        const auto conn = m_connector->registry().find(result.connectionId);
        QVERIFY(conn);
        QCOMPARE(toQString(result.serverInfo["name"].get<std::string>()), QStringLiteral("oauth-fixture"));

        // Registration: the client metadata with this attempt's redirect URL and the configured scope.
        const Json reg = requestsTo("/register");
        QCOMPARE(reg.size(), std::size_t(1));
        const Json metadata = Json::parse(reg[0]["body"].get<std::string>());
        QCOMPARE(metadata["client_name"], "Corvanta");
        QCOMPARE(metadata["redirect_uris"], Json::array({toStd(QStringLiteral("http://localhost:%1").arg(m_lastPort))}));
        QCOMPARE(metadata["token_endpoint_auth_method"], "none");
        QCOMPARE(metadata["application_type"], "native");
        QCOMPARE(metadata["scope"], "mcp:read");

        // The authorization URL: PKCE S256, this attempt's state, the resource, consent forced once.
        const QString authorize = m_visited->front();
        const auto param = [&](const char *n) { return oauth::queryParameter(authorize, n).value_or("<absent>"); };
        QCOMPARE(param("response_type"), QStringLiteral("code"));
        QCOMPARE(param("code_challenge_method"), QStringLiteral("S256"));
        QVERIFY2(QRegularExpression("^oauth_[A-Za-z0-9_-]{22}$").match(param("state")).hasMatch(), qPrintable(param("state")));
        QCOMPARE(param("resource"), m_base + "/mcp");
        QCOMPARE(param("prompt"), QStringLiteral("consent"));
        QCOMPARE(authorize.count("prompt="), 1);
        QVERIFY(!authorize.contains("at-") && !authorize.contains("rt-"));

        // The code exchange: verifier of 43 characters whose S256 matches the challenge sent.
        const Json token = requestsTo("/token");
        QCOMPARE(token.size(), std::size_t(1));
        const QString form = toQString(token[0]["body"].get<std::string>());
        const QString verifier = oauth::queryParameter("http://x/?" + form, "code_verifier").value_or("");
        QCOMPARE(verifier.size(), 43);
        QCOMPARE(oauth::pkceChallenge(verifier), param("code_challenge"));
        const QString clientId = toQString((*result.oauth)["clientInformation"]["client_id"].get<std::string>());
        QVERIFY(clientId.startsWith("client-"));
        QCOMPARE(oauth::queryParameter("http://x/?" + form, "client_id").value_or(""), clientId);
        QVERIFY(!token[0]["headers"].contains("authorization"));

        // What goes back to the configuration.
        QVERIFY(result.oauth);
        QVERIFY((*result.oauth)["tokens"]["access_token"].get<std::string>().starts_with("at-"));
        QCOMPARE((*result.oauth)["tokens"]["expires_in"], 3600); // the fixture sends the string "3600"
        QCOMPARE((*result.oauth)["tokenIssuer"], toStd(m_base));
        // The listener was stopped, no session waits, and no token reached the event log or diagnostics.
        QVERIFY(!listening(m_lastPort));
        const std::string access = (*result.oauth)["tokens"]["access_token"];
        for (const EventRecord &r : m_connector->snapshotEvents(result.connectionId))
            QVERIFY(!toQString(dumpJson(r.toJson())).contains(toQString(access)));
        for (const QString &line : g_diagnostics)
            QVERIFY2(!line.contains(toQString(access)) && !line.contains("rt-"), qPrintable(line));
        waitTask(m_connector->closeConnection(result.connectionId));
    }

    // A stored client is registered for one loopback address (the authorization server refuses
    // any other): a later run listens there again while it is free, and registers anew when not.
    void registrationFollowsTheLoopbackPort()
    {
        const ConnectResult first = attempt(config());
        const quint16 registeredPort = m_lastPort;
        Json kept = *first.oauth;
        kept.erase("tokens"); // as after a restart without a credential store
        waitTask(m_connector->closeConnection(first.connectionId));
        const std::string clientId = kept["clientInformation"]["client_id"];

        script(Json::object());
        const ConnectResult again = attempt(config(kept));
        QCOMPARE(m_lastPort, registeredPort);
        QCOMPARE(requestsTo("/register").size(), std::size_t(0));
        QCOMPARE((*again.oauth)["clientInformation"]["client_id"], clientId);
        waitTask(m_connector->closeConnection(again.connectionId));

        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, registeredPort));
        script(Json::object());
        const ConnectResult moved = attempt(config(kept));
        squatter.close();
        QVERIFY(m_lastPort != registeredPort);
        const Json reg = requestsTo("/register");
        QCOMPARE(reg.size(), std::size_t(1));
        const std::string newRedirect = toStd(QStringLiteral("http://localhost:%1").arg(m_lastPort));
        QCOMPARE(Json::parse(reg[0]["body"].get<std::string>())["redirect_uris"], Json::array({newRedirect}));
        QVERIFY((*moved.oauth)["clientInformation"]["client_id"] != clientId);
        QCOMPARE((*moved.oauth)["clientInformation"]["redirect_uris"], Json::array({newRedirect}));
        waitTask(m_connector->closeConnection(moved.connectionId));
    }

    // Headers configured for the MCP server (an API key) go to its origin only, never to an
    // authorization server elsewhere.
    void configuredHeadersStayWithTheServer()
    {
        script({{"asHost", "localhost"}});
        ConnectionConfig c = config();
        c.json["http"]["headers"] = {{"X-Api-Key", "k-secret"}};
        const ConnectResult result = attempt(c);
        QCOMPARE((*result.oauth)["tokenIssuer"], toStd(QStringLiteral("http://localhost:%1").arg(QUrl(m_base).port())));
        int toServer = 0, toAuthorizationServer = 0;
        for (const Json &r : requests()) {
            const std::string path = r["path"];
            const bool carries = r["headers"].contains("x-api-key");
            if (path == "/mcp") {
                QVERIFY(carries);
                ++toServer;
            } else if (path.starts_with("/.well-known/oauth-authorization-server") || path == "/register" || path == "/token") {
                QVERIFY2(!carries, path.c_str());
                ++toAuthorizationServer;
            }
        }
        QVERIFY(toServer > 0);
        QVERIFY(toAuthorizationServer >= 3);
        waitTask(m_connector->closeConnection(result.connectionId));
    }

    // What the checks let through.
    void acceptedServers_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::newRow("bearer in lower case") << R"({"tokenType":"bearer"})";
        QTest::newRow("issuer with a trailing slash") << R"({"issuer":"/"})";
        // An MCP server that is its own authorization server (no resource metadata) names its
        // issuer on its own origin, possibly with a path.
        QTest::newRow("own authorization server, issuer with a path") << R"({"prm":"none","issuer":"/oauth"})";
    }
    void acceptedServers()
    {
        QFETCH(QString, behaviour);
        script(Json::parse(behaviour.toStdString()));
        const ConnectResult result = attempt(config());
        QVERIFY((*result.oauth)["tokens"].contains("access_token"));
        waitTask(m_connector->closeConnection(result.connectionId));
    }

    // A call that needs more scope than the connection got: the browser runs again with the
    // wider scope on the registered redirect address, the call goes through, the tokens are kept.
    // More scope is asked for on top of the scope held, also when the server names only the new one.
    void moreScopeWhileConnected_data()
    {
        QTest::addColumn<bool>("onlyTheNewScope");
        QTest::newRow("server asks for all") << false;
        QTest::newRow("server asks for the new scope only") << true;
    }
    void moreScopeWhileConnected()
    {
        QFETCH(bool, onlyTheNewScope);
        script({{"stepUp", "mcp:write"}, {"stepUpOnly", onlyTheNewScope}});
        const ConnectResult result = attempt(config(nullptr, "mcp:read"));
        QCOMPARE(authorizeVisits().size(), 1);
        const QString firstAuthorize = authorizeVisits().front();
        const Json answer = waitTask(gatewayRequest(m_connector->registry(), result.connectionId, mcp::MethodId::CallTool,
                                         Json{{"name", "write"}, {"arguments", Json::object()}}),
            30000);
        QCOMPARE(answer["content"][0]["text"], "written");

        QCOMPARE(authorizeVisits().size(), 2);
        const QString again = authorizeVisits().at(1);
        QCOMPARE(oauth::queryParameter(again, "scope").value_or(""), QStringLiteral("mcp:read mcp:write"));
        QCOMPARE(oauth::queryParameter(again, "redirect_uri"), oauth::queryParameter(firstAuthorize, "redirect_uri"));
        QCOMPARE(oauth::queryParameter(again, "state"), oauth::queryParameter(firstAuthorize, "state"));
        QCOMPARE(requestsTo("/register").size(), std::size_t(1)); // the client registered once
        QVERIFY(!listening(m_lastPort));
        QCOMPARE(m_authorizing, 1); // the connection stayed connected

        QCOMPARE(m_renewed->size(), 1);
        QCOMPARE(m_renewed->front().first, QStringLiteral("cfg-1"));
        const Json renewed = m_renewed->front().second;
        QVERIFY(renewed["tokens"]["access_token"] != (*result.oauth)["tokens"]["access_token"]);
        QCOMPARE(renewed["clientInformation"], (*result.oauth)["clientInformation"]);
        waitTask(m_connector->closeConnection(result.connectionId));
    }

    // The authorization response's iss is compared as written with the issuer the browser was sent
    // to before the code is redeemed; a refused code never reaches the token endpoint.
    void authorizationResponseIssuer_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("message"); // empty: connects
        QTest::newRow("matching, advertised") << R"({"iss":"correct","issSupported":true})"
                                              << "";
        QTest::newRow("matching, not advertised") << R"({"iss":"correct"})"
                                                  << "";
        QTest::newRow("absent, not advertised") << R"({})"
                                                << "";
        QTest::newRow("absent, advertised")
            << R"({"issSupported":true})"
            << "^The authorization response has no iss parameter, though the authorization server http://127.0.0.1:";
        QTest::newRow("absent, advertised by OpenID metadata")
            << R"({"metadata":"openid","issSupported":true})"
            << "^The authorization response has no iss parameter, though the authorization server http://127.0.0.1:";
        QTest::newRow("matching, OpenID metadata") << R"({"metadata":"openid","iss":"correct","issSupported":true})"
                                                   << "";
        QTest::newRow("wrong, advertised") << R"({"iss":"wrong","issSupported":true})"
                                           << R"(^The authorization response names the issuer "https://evil.example", not ")";
        QTest::newRow("wrong, not advertised") << R"({"iss":"wrong"})"
                                               << R"(^The authorization response names the issuer "https://evil.example", not ")";
        QTest::newRow("trailing slash") << R"({"iss":"slash","issSupported":true})"
                                        << "~written differently from .*must match exactly";
    }
    void authorizationResponseIssuer()
    {
        QFETCH(QString, behaviour);
        QFETCH(QString, message);
        script(Json::parse(behaviour.toStdString()));
        const QString got = failure(config());
        if (message.isEmpty())
            QCOMPARE(got, QStringLiteral("<connected>"));
        else if (message.startsWith('^'))
            QVERIFY2(got.startsWith(message.mid(1)) && got.endsWith("the code was not used."), qPrintable(got));
        else
            QVERIFY2(QRegularExpression(message.mid(1)).match(got).hasMatch(), qPrintable(got));
        QCOMPARE(requestsTo("/token").size(), std::size_t(message.isEmpty() ? 1 : 0));
        for (const QString &id : m_connector->registry().ids())
            waitTask(m_connector->closeConnection(id));
    }

    // A registration belongs to the authorization server that made it: another one (the server
    // moved) gets a registration of its own, and going back finds the first one again. A stored
    // registration from before issuers were recorded is registered anew.
    void registrationsFollowTheIssuer()
    {
        const auto clientAtAuthorize = [this] { return oauth::queryParameter(authorizeVisits().back(), "client_id").value_or("<none>"); };
        const auto withoutTokens = [](Json oauth) {
            oauth.erase("tokens");
            return oauth;
        };
        const ConnectResult first = attempt(config());
        const QString firstClient = clientAtAuthorize();
        QCOMPARE((*first.oauth)["clientIssuer"], toStd(m_base));
        waitTask(m_connector->closeConnection(first.connectionId));

        script({{"asPath", "/tenant2"}});
        const ConnectResult moved = attempt(config(withoutTokens(*first.oauth)));
        QCOMPARE(requestsTo("/register").size(), std::size_t(1));
        const QString movedClient = clientAtAuthorize();
        QVERIFY(movedClient != firstClient);
        for (const Json &token : requestsTo("/token"))
            QVERIFY(!toQString(token["body"].get<std::string>()).contains(firstClient));
        const Json registrations = (*moved.oauth)["registrations"];
        QCOMPARE(registrations.size(), std::size_t(2));
        QCOMPARE(registrations[toStd(m_base + "/tenant2")]["client_id"], toStd(movedClient));
        waitTask(m_connector->closeConnection(moved.connectionId));

        script(Json::object());
        const ConnectResult back = attempt(config(withoutTokens(*moved.oauth)));
        QCOMPARE(requestsTo("/register").size(), std::size_t(0));
        QCOMPARE(clientAtAuthorize(), firstClient);
        waitTask(m_connector->closeConnection(back.connectionId));

        script(Json::object());
        const Json legacy = {{"clientInformation", (*first.oauth)["clientInformation"]}};
        const ConnectResult fromBefore = attempt(config(legacy));
        QCOMPARE(requestsTo("/register").size(), std::size_t(1));
        QVERIFY(clientAtAuthorize() != firstClient);
        waitTask(m_connector->closeConnection(fromBefore.connectionId));
    }

    // A pre-registered client is used as given, where the server offers no registration, and
    // never shown to an authorization server other than the one it belongs to.
    void preRegisteredClient()
    {
        script({{"omitRegistration", true}});
        ConnectionConfig c = config();
        c.json["http"]["clientRegistration"] = {{"mode", "pre-registered"}, {"clientId", "my-app"}, {"clientSecret", "s3cret"}};
        const ConnectResult result = attempt(c);
        QCOMPARE(requestsTo("/register").size(), std::size_t(0));
        QCOMPARE(oauth::queryParameter(authorizeVisits().back(), "client_id").value_or(""), QStringLiteral("my-app"));
        const QString form = toQString(requestsTo("/token").at(0)["body"].get<std::string>());
        QCOMPARE(oauth::queryParameter("http://x/?" + form, "client_secret").value_or(""), QStringLiteral("s3cret"));
        QVERIFY(!result.oauth->contains("registrations"));
        QCOMPARE((*result.oauth)["preRegistered"], (Json{{"clientId", "my-app"}, {"issuer", toStd(m_base)}}));
        waitTask(m_connector->closeConnection(result.connectionId));

        // Without a configured issuer, the one it was first used with counts.
        script({{"omitRegistration", true}, {"asPath", "/tenant2"}});
        ConnectionConfig used = c;
        used.json["http"]["oauth"] = {{"preRegistered", (*result.oauth)["preRegistered"]}};
        m_visited->clear();
        QCOMPARE(failure(used),
            QStringLiteral("The pre-registered client id \"my-app\" was used with the authorization server %1, but this server is now "
                           "protected by %1/tenant2; it was not sent there. If the server moved, give the client id registered with "
                           "%1/tenant2, or name %1/tenant2 as the client's authorization server.")
                .arg(m_base));
        QVERIFY(m_visited->isEmpty());

        c.json["http"]["clientRegistration"]["issuer"] = toStd(m_base);
        const QString got = failure(c);
        QCOMPARE(got,
            QStringLiteral("The pre-registered client id \"my-app\" belongs to the authorization server %1, but this server is now "
                           "protected by %1/tenant2; it was not sent there. Give the client id registered with %1/tenant2, or choose "
                           "automatic registration.")
                .arg(m_base));
        QVERIFY(m_visited->isEmpty());
    }

    // Machine-to-machine modes: one token request, no browser, no listener left, and the grant's
    // secrets nowhere but in the request that carries them.
    void machineGrants_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Json>("machine");
        QTest::addColumn<QString>("grant");
        QTest::addColumn<QString>("secret"); // what the token request carries and nothing else shows
        QTest::newRow("client_secret_post") << "client-credentials"
                                            << Json{{"clientId", "svc"}, {"clientSecret", "cc-s3cret"},
                                                   {"secretMethod", "client_secret_post"}}
                                            << "client_credentials"
                                            << "cc-s3cret";
        QTest::newRow("workload identity") << "workload-identity" << Json{{"assertion", "eyJ.workload-s3cret.sig"}}
                                           << "urn:ietf:params:oauth:grant-type:jwt-bearer"
                                           << "eyJ.workload-s3cret.sig";
    }
    void machineGrants()
    {
        QFETCH(QString, mode);
        QFETCH(Json, machine);
        QFETCH(QString, grant);
        QFETCH(QString, secret);
        ConnectionConfig c = config();
        c.json["http"]["authMode"] = toStd(mode);
        c.json["http"]["machine"] = machine;
        const ConnectResult result = attempt(c);
        QCOMPARE(m_authorizing, 0);
        QVERIFY(authorizeVisits().isEmpty());
        QCOMPARE(requestsTo("/register").size(), std::size_t(0));
        const Json tokenRequests = requestsTo("/token");
        QCOMPARE(tokenRequests.size(), std::size_t(1));
        const QString form = toQString(tokenRequests.at(0)["body"].get<std::string>());
        QCOMPARE(oauth::queryParameter("http://x/?" + form, "grant_type").value_or(""), grant);
        QVERIFY(form.contains(QString::fromLatin1(QUrl::toPercentEncoding(secret))));
        QCOMPARE(oauth::queryParameter("http://x/?" + form, "resource").value_or(""), m_base + "/mcp");
        QVERIFY(!listening(m_lastPort));
        const std::string access = (*result.oauth)["tokens"]["access_token"];
        for (const EventRecord &r : m_connector->snapshotEvents(result.connectionId)) {
            const QString text = toQString(dumpJson(r.toJson()));
            QVERIFY2(!text.contains(secret) && !text.contains(toQString(access)), qPrintable(text));
        }
        for (const QString &line : g_diagnostics)
            QVERIFY2(!line.contains(secret) && !line.contains(toQString(access)), qPrintable(line));
        waitTask(m_connector->closeConnection(result.connectionId));

        // Refused, the grant is not repeated and the browser is not the fallback.
        script({{"machineRefuse", true}});
        ConnectionConfig fresh = c;
        QCOMPARE(failure(fresh), QStringLiteral("client refused"));
        QCOMPARE(requestsTo("/token").size(), std::size_t(1));
        QVERIFY(authorizeVisits().isEmpty());
    }

    // DPoP: the token request and every MCP request carry a proof, the token goes with the DPoP
    // scheme, and tokens bound to the connection's key are not kept for later.
    void dpopBoundTokens()
    {
        script({{"tokenType", "DPoP"}});
        ConnectionConfig c = config();
        c.json["http"]["authMode"] = "oauth-dpop";
        const ConnectResult result = attempt(c);
        const Json token = requestsTo("/token").at(0);
        QVERIFY(token["headers"].contains("dpop"));
        int proved = 0;
        for (const Json &r : requestsTo("/mcp")) {
            const std::string auth = r["headers"].value("authorization", std::string());
            if (auth.empty())
                continue;
            QVERIFY2(auth.starts_with("DPoP at-"), auth.c_str());
            QVERIFY(r["headers"].contains("dpop"));
            ++proved;
        }
        QVERIFY(proved > 0);
        QVERIFY(result.oauth && !result.oauth->contains("tokens") && result.oauth->contains("clientInformation"));
        waitTask(m_connector->closeConnection(result.connectionId));
    }

    // A server that asks for another scope on every call is not followed into the browser forever.
    void endlessStepUpStops()
    {
        script({{"stepUp", "always"}});
        const ConnectResult result = attempt(config());
        m_visited->clear();
        QString message;
        try {
            waitTask(gatewayRequest(m_connector->registry(), result.connectionId, mcp::MethodId::CallTool,
                         Json{{"name", "write"}, {"arguments", Json::object()}}),
                30000);
        } catch (const std::exception &e) {
            message = QString::fromUtf8(e.what());
        }
        QVERIFY2(message.contains(kTooManyAuthorizationsMessage), qPrintable(message));
        QCOMPARE(authorizeVisits().size(), kBrowserAuthorizationsPerWindow);
        QVERIFY(!listening(m_lastPort));
        waitTask(m_connector->closeConnection(result.connectionId));
    }

    void sdkExampleServer()
    {
        // The SDK's example server with its demo authorization server, which approves at once.
        test::ServerProcess sdk;
        const quint16 mcpPort = test::freePort();
        const quint16 authPort = test::freePort();
        const QString script = test::nodeModulePath("@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js");
        QVERIFY2(sdk.start("node", {script, "--oauth", "--oauth-strict"}, mcpPort,
                     {{"MCP_PORT", QString::number(mcpPort)}, {"MCP_AUTH_PORT", QString::number(authPort)}}),
            qPrintable(sdk.output()));
        ConnectionConfig c = config();
        c.json["http"]["url"] = toStd(QStringLiteral("http://localhost:%1/mcp").arg(mcpPort));
        const ConnectResult result = attempt(c);
        QCOMPARE(m_authorizing, 1);
        QVERIFY(result.oauth && (*result.oauth)["tokens"].contains("access_token"));
        // Tokens and client are kept with the issuer its metadata names.
        QCOMPARE((*result.oauth)["tokenIssuer"], toStd(QStringLiteral("http://localhost:%1/").arg(authPort)));
        QCOMPARE((*result.oauth)["clientIssuer"], (*result.oauth)["tokenIssuer"]);
        QVERIFY(!result.serverInfo.is_null());
        waitTask(m_connector->closeConnection(result.connectionId));

        // Its saved tokens connect again without the browser.
        m_visited->clear();
        m_authorizing = 0;
        c.json["http"]["oauth"] = *result.oauth;
        const ConnectResult again = attempt(c);
        QVERIFY(m_visited->isEmpty());
        QCOMPARE(m_authorizing, 0);
        waitTask(m_connector->closeConnection(again.connectionId));
    }

    void storedTokensNeedNoBrowser()
    {
        script({{"acceptToken", "at-stored"}});
        const Json stored = {{"clientInformation", {{"client_id", "c"}, {"redirect_uris", {"http://localhost:1"}}}},
            {"tokens", {{"access_token", "at-stored"}, {"token_type", "Bearer"}}}};
        const ConnectResult result = attempt(config(stored));
        QCOMPARE(m_authorizing, 0);
        QVERIFY(m_visited->isEmpty());
        QCOMPARE(*m_returned, 0);
        QCOMPARE((*result.oauth)["tokens"]["access_token"], "at-stored");
        waitTask(m_connector->closeConnection(result.connectionId));
    }

    void refresh_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("sameIssuer");
        QTest::addColumn<bool>("browser");
        QTest::addColumn<QString>("refreshTokenAfter"); // "old" = kept
        QTest::newRow("rotated") << "rotate" << true << false << "new";
        QTest::newRow("answer without refresh token keeps the old one") << "keep" << true << false << "old";
        QTest::newRow("server error falls back to the browser") << "server_error" << true << true << "new";
        QTest::newRow("expired refresh token falls back to the browser") << "invalid_grant" << true << true << "new";
        QTest::newRow("issued by another origin: never sent") << "rotate" << false << true << "new";
    }
    void refresh()
    {
        QFETCH(QString, mode);
        QFETCH(bool, sameIssuer);
        QFETCH(bool, browser);
        QFETCH(QString, refreshTokenAfter);
        script({{"refresh", toStd(mode)}});
        const Json stored = {{"clientInformation", {{"client_id", "c"}, {"redirect_uris", {"http://localhost:1"}}}},
            {"tokens", {{"access_token", "at-dead"}, {"token_type", "Bearer"}, {"refresh_token", "rt-old"}}},
            {"tokenIssuer", sameIssuer ? toStd(m_base) : "http://127.0.0.1:1"}};
        const ConnectResult result = attempt(config(stored));
        QCOMPARE(!m_visited->isEmpty(), browser);
        QCOMPARE(m_authorizing, browser ? 1 : 0);
        const Json tokens = (*result.oauth)["tokens"];
        QVERIFY(tokens["access_token"] != "at-dead");
        if (refreshTokenAfter == "old")
            QCOMPARE(tokens["refresh_token"], "rt-old");
        else
            QVERIFY(tokens["refresh_token"] != "rt-old");
        const Json refreshes = requestsTo("/token");
        for (const Json &r : refreshes)
            if (!sameIssuer)
                QVERIFY(r["body"].get<std::string>().find("rt-old") == std::string::npos);
        waitTask(m_connector->closeConnection(result.connectionId));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("message"); // "^text": begins with
        QTest::newRow("state differs") << R"({"wrongState":"oauth_forged"})" << QString::fromLatin1(kStateMismatchMessage);
        QTest::newRow("user denies") << R"({"authorize":"deny"})"
                                     << "The user said no";
        QTest::newRow("metadata is HTML") << R"({"metadata":"html"})"
                                          << "^The answer from ";
        QTest::newRow("metadata answers 500") << R"({"metadata":500})"
                                              << "^HTTP 500 trying to load OAuth metadata from http://127.0.0.1:";
        QTest::newRow("metadata without endpoints") << R"({"metadata":{"issuer":"x","response_types_supported":["code"]}})"
                                                    << "^[\n  {\n    \"code\": \"invalid_type\"";
        // The failure says which registration choice would work.
        QTest::newRow("no registration")
            << R"({"omitRegistration":true})"
            << R"(~^Incompatible auth server: does not support dynamic client registration\. Give the )"
               R"(connection a client id registered with http://127\.0\.0\.1:\d+ \(a pre-registered client\)\.$)";
        QTest::newRow("registration 500")
            << R"({"register":500})"
            << R"(~^HTTP 500: Invalid OAuth error response: [\s\S]* \(dynamic registration with http://127\.0\.0\.1:\d+ was refused; a )"
               R"(client id registered there by hand may work instead\)$)";
        QTest::newRow("token error without error") << R"({"token":{"status":400,"body":{"message":"nope"}}})"
                                                   << "^HTTP 400: Invalid OAuth error response: ";
        QTest::newRow("token error with description")
            << R"({"token":{"status":400,"body":{"error":"invalid_request","error_description":"bad code"}}})"
            << "bad code";
        // Authorization servers that must not be trusted ("~": a pattern).
        QTest::newRow("issuer of another server") << R"({"issuer":"https://evil.example"})"
                                                  << R"(~^The authorization server metadata at http://127\.0\.0\.1:\d+/\.well-known/)"
                                                     R"(oauth-authorization-server names the issuer "https://evil\.example", not )"
                                                     R"(http://127\.0\.0\.1:\d+ where it was looked up; refusing it\.$)";
        QTest::newRow("issuer with another path") << R"({"issuer":"/tenant2"})"
                                                  << R"(~names the issuer "http://127\.0\.0\.1:\d+/tenant2", not )";
        QTest::newRow("own authorization server, issuer elsewhere") << R"({"prm":"none","issuer":"https://evil.example"})"
                                                                    << R"(~names the issuer "https://evil\.example", not )";
        QTest::newRow("no challenge methods") << R"({"omitChallengeMethods":true})"
                                              << "Incompatible auth server: its metadata has no code_challenge_methods_supported, so "
                                                 "support for code challenge method S256 cannot be confirmed";
        QTest::newRow("mac token") << R"({"tokenType":"mac"})"
                                   << R"(~^The token endpoint http://127\.0\.0\.1:\d+/token issued a token of type "mac"; )"
                                      R"(only Bearer tokens can be used\.$)";
        QTest::newRow("mailto authorization endpoint")
            << R"({"authorizationEndpoint":"mailto:admin@example.com"})"
            << "The authorization endpoint mailto:admin@example.com is not an https address (plain http only on this machine); it was "
               "not opened.";
        QTest::newRow("tel authorization endpoint")
            << R"({"authorizationEndpoint":"tel:+15550100"})"
            << "The authorization endpoint tel:+15550100 is not an https address (plain http only on this machine); it was not opened.";
        QTest::newRow("plain http elsewhere")
            << R"({"authorizationEndpoint":"http://as.example/authorize"})"
            << "The authorization endpoint http://as.example/authorize is not an https address (plain http only on this machine); it "
               "was not opened.";
        // Bad answers end with a reason, and the browser is never opened for them.
        QTest::newRow("metadata of 10 MB")
            << R"({"metadata":"huge"})"
            << R"(~^The answer from http://127\.0\.0\.1:\d+/\.well-known/oauth-authorization-server is larger than 1 MiB)";
        QTest::newRow("metadata redirects for ever") << R"({"metadata":"loop"})"
                                                     << "^error following redirect for url (";
        QTest::newRow("token answer without access_token")
            << R"({"token":{"status":200,"body":{"token_type":"Bearer","expires_in":60}}})"
            << R"(~^The token endpoint http://127\.0\.0\.1:\d+/token answered without usable tokens \(access_token: Required: expected string, received undefined\)\.$)";
        QTest::newRow("token error without description")
            << R"({"token":{"status":400,"body":{"error":"invalid_request"}}})"
            << R"(~^OAuth error invalid_request from http://127\.0\.0\.1:\d+/token \(HTTP 400, no description given\)$)";
    }
    void failures()
    {
        QFETCH(QString, behaviour);
        QFETCH(QString, message);
        script(Json::parse(behaviour.toStdString()));
        const int before = m_connector->registry().ids().size();
        const QString got = failure(config());
        if (message.startsWith('^'))
            QVERIFY2(got.startsWith(message.mid(1)), qPrintable(got));
        else if (message.startsWith('~'))
            QVERIFY2(QRegularExpression(message.mid(1)).match(got).hasMatch(), qPrintable(got));
        else
            QCOMPARE(got, message);
        // Refused endpoints are never handed to the browser.
        if (got.startsWith("The authorization endpoint"))
            QVERIFY(m_visited->isEmpty());
        QCOMPARE(m_connector->registry().ids().size(), before);
        if (m_lastPort)
            QVERIFY(!listening(m_lastPort));
    }

    void redirectWithoutCode()
    {
        // A browser that comes back with only a state.
        AuthorizedConnectionSettings settings;
        settings.openBrowser = [](QString url) -> QCoro::Task<void> {
            const QString back =
                oauth::queryParameter(url, "redirect_uri").value_or("") + "/?state=" + oauth::queryParameter(url, "state").value_or("");
            auto browsing = oauth::followAuthorization(back);
            co_await browsing;
        };
        useSettings(settings);
        QCOMPARE(failure(config()), QStringLiteral("Authorization callback had no code parameter."));
        initTestCase();
    }

    void abandonedBrowser()
    {
        // The browser never comes back: the wait ends at its limit, or at once when cancelled.
        AuthorizedConnectionSettings settings;
        settings.openBrowser = [](QString) -> QCoro::Task<void> { co_return; };
        settings.waitLimitMs = 500;
        useSettings(settings);
        QCOMPARE(failure(config()), QString::fromLatin1(kAuthorizationTimedOutMessage));

        settings.waitLimitMs = 60000;
        useSettings(settings);
        QVERIFY(!m_connector->cancelAuthorization("cfg-1"));
        QTimer::singleShot(300, [this] { QVERIFY(m_connector->cancelAuthorization("cfg-1")); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(failure(config()), QString::fromLatin1(kAuthorizationCancelledMessage));
        QVERIFY(clock.elapsed() < 10000);
        initTestCase();
    }

    void lapsedSessionCannotFinish()
    {
        oauth::SessionProviderOptions options;
        options.redirectUrl = "http://localhost:1";
        options.state = "oauth_old";
        auto provider = std::make_shared<oauth::SessionOAuthProvider>(options);
        const PendingOAuthSession lapsed{
            provider, config(), m_base + "/mcp", QDateTime::currentMSecsSinceEpoch() - kPendingSessionLifetimeMs - 1};
        try {
            waitTask(m_connector->finishAuthorization(lapsed, "code"));
            QFAIL("finished");
        } catch (const Error &e) {
            QCOMPARE(e.message(), QStringLiteral("OAuth session not found or expired. Try connecting again."));
        }
    }
};

QTEST_MAIN(TestAuthorized)
#include "tst_authorized.moc"
