// The step-by-step authorization run behind the authorization view, against a real OAuth-protected
// MCP server with its own authorization server (tests/fixtures/oauth-server.js), over the real HTTP
// client, with a scripted browser that follows redirects into the loopback listener.
#include "connections/AuthorizationRun.h"
#include "host/HostHttpClient.h"

#include "oauth/HeadlessBrowser.h"
#include "TestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanta;
using corvanta::test::fetchJson;
using corvanta::test::waitTask;

namespace {

// What the fixture hands out and must never show: its client secret, tokens and codes.
const QRegularExpression kSecret(QStringLiteral("s3cret-run-xyz|\\b(at|rt|code)-\\d+\\b"));

QStringList namesOf(const std::vector<oauth::AuthStep> &steps)
{
    QStringList out;
    for (const oauth::AuthStep &step : steps)
        out << step.name + ": " + oauth::stepVerdictText(step.verdict);
    return out;
}

} // namespace

class TestAuthorizationRun : public QObject
{
    Q_OBJECT

    test::ServerProcess m_server;
    QString m_base;
    ConnectorSettings m_settings;

    ConnectionConfig config() const
    {
        // A stored token would skip the flow: the run must not use it.
        const Json http = {{"url", toStd(m_base + "/mcp")}, {"authMode", "oauth"},
            {"oauth", {{"tokens", {{"access_token", "stale"}, {"token_type", "Bearer"}}}}}};
        return ConnectionConfig{Json{{"id", "cfg-1"}, {"name", "fixture"}, {"transport", "streamable-http"}, {"http", http}}};
    }
    void script(const Json &behaviour) { fetchJson(m_base + "/__config", behaviour); }
    int requestsTo(const std::string &path, const char *grant = nullptr)
    {
        int count = 0;
        for (const Json &r : fetchJson(m_base + "/__log"))
            if (r.value("path", "") == path && (!grant || r.dump().find(grant) != std::string::npos))
                ++count;
        return count;
    }
    static bool ended(const AuthorizationRun &run)
    {
        return run.state() != AuthorizationRun::State::Paused && run.state() != AuthorizationRun::State::Running;
    }

private slots:
    void initTestCase()
    {
        qputenv("QT_LOGGING_RULES", "qt.network.*=false");
        m_base = QStringLiteral("http://127.0.0.1:%1").arg(test::freePort());
        QVERIFY2(m_server.start("node", {test::fixturePath("oauth-server.js")}, QUrl(m_base).port()), qPrintable(m_server.output()));
        m_settings.authorization.openBrowser = [](QString url) -> QCoro::Task<void> {
            auto browsing = oauth::followAuthorization(url);
            co_await browsing;
        };
    }
    void cleanupTestCase() { test::settle(100); }

    // Stepping: the run waits before each step and sends nothing of it until let go; the token
    // request in particular leaves only after the click. Then the refresh runs too.
    void pausesBeforeEachStep()
    {
        script({{"clientSecret", "s3cret-run-xyz"}, {"iss", "correct"}, {"issSupported", true}});
        AuthorizationRun run(m_settings);
        run.start(config());
        QStringList pausedBefore;
        for (int guard = 0; guard < 40 && !ended(run); ++guard) {
            QVERIFY(test::waitFor([&] { return run.state() == AuthorizationRun::State::Paused || ended(run); }, 20000));
            if (ended(run))
                break;
            pausedBefore << run.pendingStep();
            if (run.pendingStep() == QLatin1String(oauth::steps::kTokenRequest)) {
                // Held: nothing of the token request has reached the server, however long it waits.
                QCOMPARE(requestsTo("/token"), 0);
                QCOMPARE(run.state(), AuthorizationRun::State::Paused);
            }
            const std::size_t before = run.steps().size();
            run.nextStep();
            QVERIFY(test::waitFor([&] { return run.steps().size() > before || ended(run); }, 20000));
        }
        QVERIFY2(run.state() == AuthorizationRun::State::Authorized, qPrintable(run.outcome()));
        QCOMPARE(requestsTo("/token", "authorization_code"), 1);
        QCOMPARE(requestsTo("/token", "refresh_token"), 1);
        QVERIFY2(pausedBefore.contains("Token request") && pausedBefore.contains("Refresh")
                && pausedBefore.contains("Authorization request") && pausedBefore.front() == "Protected resource metadata",
            qPrintable(pausedBefore.join(", ")));
        const QStringList steps = namesOf(run.steps());
        // The browser's return is followed by a second discovery: the code is redeemed where the browser was sent.
        for (const char *expected :
            {"Protected resource metadata: passed", "Authorization server metadata: passed", "Client registration: passed",
                "Authorization request: passed", "Browser return: passed", "Token request: passed", "Refresh: passed"})
            QVERIFY2(steps.contains(expected), qPrintable(steps.join("\n")));
        QCOMPARE(run.outcome(), QStringLiteral("Authorized: a token was obtained, and refreshed."));

        // Copied or saved, the transcript carries every exchange and no secret.
        const QString transcript = run.transcript();
        QVERIFY2(transcript.contains("grant_type=authorization_code") && transcript.contains("\"access_token\": \"••••••\""),
            qPrintable(transcript));
        static const QRegularExpression heading(QStringLiteral("^\\d+\\. .*$"), QRegularExpression::MultilineOption);
        QStringList headings;
        for (auto it = heading.globalMatch(transcript); it.hasNext();)
            headings << it.next().captured(0);
        QVERIFY2(headings.contains("8. Token request — passed") && headings.contains("11. Refresh — passed")
                && headings.size() == int(run.steps().size()),
            qPrintable(headings.join("\n")));
        QTemporaryDir dir;
        const QString path = dir.filePath("authorization.txt");
        QCOMPARE(run.saveTranscript(path), std::nullopt);
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(saved.readAll());
        QCOMPARE(text, transcript);
        const QRegularExpressionMatch leaked = kSecret.match(text);
        QVERIFY2(!leaked.hasMatch(), qPrintable(leaked.captured(0)));
        QVERIFY(!run.saveTranscript(dir.filePath("missing/folder/t.txt")).value_or(QString()).isEmpty());
    }

    // Run to the end: each failing flow stops at its step with the failed check, and the outcome
    // says why; nothing after that step is sent.
    void failingFlows_data()
    {
        QTest::addColumn<QByteArray>("behaviour");
        QTest::addColumn<QString>("failedStep");
        QTest::addColumn<QString>("failedCheck");
        QTest::newRow("wrong issuer") << QByteArray("{\"issuer\":\"http:/"
                                                    "/evil.example\"}")
                                      << "Authorization server metadata"
                                      << "issuer matches the discovery URL";
        QTest::newRow("registration refused") << QByteArray(R"({"register":500})") << "Client registration"
                                              << "registration accepted";
        QTest::newRow("token endpoint answers html") << QByteArray(R"({"token":"html"})") << "Token request"
                                                     << "token endpoint answered 200";
    }
    void failingFlows()
    {
        QFETCH(QByteArray, behaviour);
        QFETCH(QString, failedStep);
        QFETCH(QString, failedCheck);
        script(Json::parse(behaviour.toStdString()));
        AuthorizationRun run(m_settings);
        run.runToEnd();
        run.start(config());
        QVERIFY(test::waitFor([&] { return ended(run); }, 30000));
        QCOMPARE(run.state(), AuthorizationRun::State::Failed);
        const std::vector<oauth::AuthStep> steps = run.steps();
        const auto failed =
            std::find_if(steps.begin(), steps.end(), [](const oauth::AuthStep &s) { return s.verdict == oauth::StepVerdict::Failed; });
        QVERIFY2(failed != steps.end(), qPrintable(namesOf(steps).join("\n")));
        QCOMPARE(failed->name, failedStep);
        QVERIFY(std::any_of(
            failed->checks.begin(), failed->checks.end(), [&](const oauth::AuthCheck &c) { return c.what == failedCheck && !c.passed; }));
        QVERIFY(!run.outcome().isEmpty());
        if (failedStep != QLatin1String("Token request"))
            QCOMPARE(requestsTo("/token"), 0);
    }

    // Against a real OpenID provider (npm oidc-provider) in front of an SDK server: the browser's
    // return carries the `iss` the provider really sends, and its refresh token is taken.
    void realProvider()
    {
        test::ServerProcess server;
        const test::OidcServer oidc = test::startOidcServer(server);
        QVERIFY2(!oidc.mcpUrl.isEmpty(), qPrintable(server.output()));
        const Json http = {{"url", toStd(oidc.mcpUrl)}, {"authMode", "oauth"}};
        AuthorizationRun run(m_settings);
        run.runToEnd();
        run.start(ConnectionConfig{Json{{"id", "cfg-oidc"}, {"name", "oidc"}, {"transport", "streamable-http"}, {"http", http}}});
        QVERIFY(test::waitFor([&] { return ended(run); }, 30000));
        QVERIFY2(run.state() == AuthorizationRun::State::Authorized, qPrintable(run.outcome() + "\n" + namesOf(run.steps()).join("\n")));
        QCOMPARE(run.outcome(), QStringLiteral("Authorized: a token was obtained, and refreshed."));
        const std::vector<oauth::AuthStep> steps = run.steps();
        const auto back = std::find_if(steps.begin(), steps.end(), [](const oauth::AuthStep &s) { return s.name == "Browser return"; });
        QVERIFY(back != steps.end());
        QVERIFY(std::any_of(
            back->checks.begin(), back->checks.end(), [](const oauth::AuthCheck &c) { return c.what == "iss matches" && c.passed; }));
        QCOMPARE(namesOf(steps).back(), QStringLiteral("Refresh: passed"));
        // The provider's tokens are random: masked where they stood.
        const QString transcript = run.transcript();
        QVERIFY2(transcript.contains("\"access_token\": \"••••••\"") && transcript.contains("\"refresh_token\": \"••••••\"")
                && transcript.contains("refresh_token=••••••"),
            qPrintable(transcript));
    }

    // Cancelled while paused, the run ends there and sends nothing more.
    void cancelWhilePaused()
    {
        script(Json::object());
        AuthorizationRun run(m_settings);
        run.start(config());
        QVERIFY(test::waitFor([&] { return run.state() == AuthorizationRun::State::Paused; }, 20000));
        QCOMPARE(run.pendingStep(), QStringLiteral("Protected resource metadata"));
        run.cancel();
        QVERIFY(test::waitFor([&] { return ended(run); }, 20000));
        QCOMPARE(run.state(), AuthorizationRun::State::Cancelled);
        QCOMPARE(requestsTo("/.well-known/oauth-protected-resource"), 0);
    }
};

QTEST_GUILESS_MAIN(TestAuthorizationRun)
#include "tst_authorizationrun.moc"
