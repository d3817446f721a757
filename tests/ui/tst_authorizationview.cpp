// The authorization view in real windows rendered offscreen, against a real OAuth-protected MCP
// server with its own authorization server (tests/fixtures/oauth-server.js), the browser played by
// the headless follower of the loopback page: its rows for a good flow and for failing ones, its
// "Next step" that holds the flow, and the two places it opens from.
#include "host/HostHttpClient.h"
#include "oauth/HeadlessBrowser.h"
#include "ui/workspace/AuthorizationView.h"
#include "ui/workspace/ConnectionsDialog.h"
#include "ui/workspace/ErrorBanner.h"

#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/workspace/MainWindow.h"

#include "TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

using namespace corvanta;
using corvanta::test::fetchJson;
using corvanta::test::waitTask;

namespace {

ConnectorSettings browsingSettings()
{
    ConnectorSettings settings;
    settings.authorization.openBrowser = [](QString url) -> QCoro::Task<void> {
        auto browsing = oauth::followAuthorization(url);
        co_await browsing;
    };
    return settings;
}

QStringList rows(const AuthorizationView &view)
{
    const auto *list = view.findChild<QListWidget *>("AuthStepList");
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QStringList visibleTexts(const AuthorizationView &view, const char *objectName)
{
    QStringList out;
    for (const QLabel *label : view.findChildren<QLabel *>(objectName))
        if (label->isVisibleTo(&view))
            out << label->text();
    return out;
}

bool ended(AuthorizationView &view)
{
    const auto state = view.run().state();
    return state != AuthorizationRun::State::Paused && state != AuthorizationRun::State::Running;
}

const QRegularExpression kSecret(QStringLiteral("s3cret-view-xyz|\\b(at|rt|code)-\\d+\\b"));

} // namespace

class TestAuthorizationView : public QObject
{
    Q_OBJECT

    test::ServerProcess m_server;
    QString m_base;

    ConnectionConfig config() const
    {
        const Json http = {{"url", toStd(m_base + "/mcp")}, {"authMode", "oauth"}};
        return ConnectionConfig{Json{{"id", "cfg-1"}, {"name", "fixture"}, {"transport", "streamable-http"}, {"http", http}}};
    }
    void script(const Json &behaviour) { fetchJson(m_base + "/__config", behaviour); }
    int tokenRequests()
    {
        int count = 0;
        for (const Json &r : fetchJson(m_base + "/__log"))
            count += r.value("path", "") == "/token" ? 1 : 0;
        return count;
    }

private slots:
    void initTestCase()
    {
        qputenv("QT_LOGGING_RULES", "qt.network.*=false");
        m_base = QStringLiteral("http://127.0.0.1:%1").arg(test::freePort());
        QVERIFY2(m_server.start("node", {test::fixturePath("oauth-server.js")}, QUrl(m_base).port()), qPrintable(m_server.output()));
        ui::Theme::instance().apply();
    }
    void cleanupTestCase() { test::settle(100); }

    // A good flow clicked through with "Next step": each click sends one step, the token request
    // only after its click; every row ends passed and the copied transcript holds no secret.
    void goodFlowStepByStep()
    {
        script({{"clientSecret", "s3cret-view-xyz"}, {"iss", "correct"}, {"issSupported", true}});
        AuthorizationView view(config(), browsingSettings());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *next = view.findChild<QPushButton *>("NextStepButton");
        const auto *status = view.findChild<QLabel *>("AuthRunStatus");
        while (!ended(view)) {
            QVERIFY(test::waitFor([&] { return next->isEnabled() || ended(view); }, 20000));
            if (ended(view))
                break;
            // Paused: the next step is the list's last row, and nothing of it has been sent.
            QCOMPARE(rows(view).back(), "→  Next: " + view.run().pendingStep());
            QVERIFY2(status->text().startsWith("Paused before: " + view.run().pendingStep()), qPrintable(status->text()));
            if (view.run().pendingStep() == QLatin1String("Token request"))
                QCOMPARE(tokenRequests(), 0);
            const qsizetype before = view.run().steps().size();
            QTest::mouseClick(next, Qt::LeftButton);
            QVERIFY(test::waitFor([&] { return qsizetype(view.run().steps().size()) > before || ended(view); }, 20000));
        }
        QCOMPARE(view.run().state(), AuthorizationRun::State::Authorized);
        QCOMPARE(rows(view),
            (QStringList{"✓  1. Protected resource metadata", "✓  2. Authorization server metadata", "✓  3. Client registration",
                "✓  4. Authorization request", "✓  5. Protected resource metadata", "✓  6. Authorization server metadata",
                "✓  7. Browser return", "✓  8. Token request", "✓  9. Protected resource metadata", "✓  10. Authorization server metadata",
                "✓  11. Refresh"}));
        QVERIFY(!next->isEnabled());
        QVERIFY(!view.findChild<QPushButton *>("RunToEndButton")->isEnabled());

        // The token request's details: its checks, and the exchange with its secrets masked.
        view.showStep(7);
        QTRY_COMPARE(visibleTexts(view, "AuthStepName"), QStringList{"8. Token request"});
        QVERIFY2(visibleTexts(view, "AuthCheckRow").contains("✓  access token issued"),
            qPrintable(visibleTexts(view, "AuthCheckRow").join("\n")));
        const auto boxes = view.findChildren<QPlainTextEdit *>("AuthExchangeText");
        QCOMPARE(boxes.size(), 1);
        const QString exchange = boxes.front()->toPlainText();
        QVERIFY2(exchange.contains("POST " + m_base + "/token") && exchange.contains("grant_type=authorization_code")
                && exchange.contains("→ 200") && exchange.contains("\"access_token\": \"••••••\""),
            qPrintable(exchange));

        QTest::mouseClick(view.findChild<QPushButton *>("CopyTranscriptButton"), Qt::LeftButton);
        const QString copied = QApplication::clipboard()->text();
        QCOMPARE(copied, view.run().transcript());
        QVERIFY2(copied.contains("\"client_secret\": \"••••••\""), qPrintable(copied));
        const QRegularExpressionMatch leaked = kSecret.match(copied);
        QVERIFY2(!leaked.hasMatch(), qPrintable(leaked.captured(0)));
    }

    // Failing flows run to the end: the rows stop at the failing step, marked failed, and its
    // details name the check that failed.
    void failingFlows_data()
    {
        QTest::addColumn<QByteArray>("behaviour");
        QTest::addColumn<QStringList>("expectedRows");
        QTest::addColumn<QString>("failedCheck");
        QTest::newRow("wrong issuer") << QByteArray("{\"issuer\":\"http:/"
                                                    "/evil.example\"}")
                                      << QStringList{"✓  1. Protected resource metadata", "✗  2. Authorization server metadata"}
                                      << "✗  issuer matches the discovery URL";
        QTest::newRow("registration refused") << QByteArray("{\"register\":500}")
                                              << QStringList{"✓  1. Protected resource metadata", "✓  2. Authorization server metadata",
                                                     "✗  3. Client registration"}
                                              << "✗  registration accepted";
        QTest::newRow("token endpoint answers html")
            << QByteArray("{\"token\":\"html\"}")
            << QStringList{"✓  1. Protected resource metadata", "✓  2. Authorization server metadata", "✓  3. Client registration",
                   "✓  4. Authorization request", "✓  5. Protected resource metadata", "✓  6. Authorization server metadata",
                   "✓  7. Browser return", "✗  8. Token request"}
            << "✗  token endpoint answered 200";
    }
    void failingFlows()
    {
        QFETCH(QByteArray, behaviour);
        QFETCH(QStringList, expectedRows);
        QFETCH(QString, failedCheck);
        script(Json::parse(behaviour.toStdString()));
        AuthorizationView view(config(), browsingSettings());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(test::waitFor([&] { return view.run().state() == AuthorizationRun::State::Paused; }, 20000));
        QTest::mouseClick(view.findChild<QPushButton *>("RunToEndButton"), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return ended(view); }, 30000));
        QCOMPARE(view.run().state(), AuthorizationRun::State::Failed);
        const QStringList shown = rows(view);
        QVERIFY2(shown.mid(0, expectedRows.size()) == expectedRows, qPrintable(shown.join("\n")));
        // Nothing passes after the failing step.
        for (const QString &row : shown.mid(expectedRows.size()))
            QVERIFY2(!row.startsWith("✓"), qPrintable(shown.join("\n")));
        view.showStep(int(expectedRows.size()) - 1);
        QTRY_VERIFY(!visibleTexts(view, "AuthCheckRow").isEmpty());
        QVERIFY2(visibleTexts(view, "AuthCheckRow").contains(failedCheck), qPrintable(visibleTexts(view, "AuthCheckRow").join("\n")));
        QCOMPARE(view.findChild<QLabel *>("AuthStepVerdict")->text(), QStringLiteral("failed"));
        QCOMPARE(view.findChild<QLabel *>("AuthRunState")->text(), QStringLiteral("Failed"));
        QVERIFY(!view.findChild<QLabel *>("AuthRunStatus")->text().isEmpty());
    }

    // Opened from an authorization failure's error box and from the editor's OAuth section; a
    // failure before any step of the authorization (nothing listens) offers no such view.
    void opensFromTheErrorBoxAndTheEditor()
    {
        script({{"register", 500}});
        test::TempHome home;
        host::KeyValueStore storage;
        ConnectionStore store(&storage, nullptr);
        ConnectorSettings settings = browsingSettings();
        // As the app does: the store hears of each step, and so of the one that failed.
        settings.authorization.traceAuthorization = store.authorizationStepTracer();
        Connector connector(std::move(settings));
        connector.attach(store);
        MainWindow window(&store);
        window.show();
        waitTask(store.load());
        window.storeReady();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString id = *store.activeConfigId();
        store.updateConfig(id, {{"transport", "streamable-http"}, {"http", {{"url", toStd(m_base + "/mcp")}, {"authMode", "oauth"}}}});
        waitTask(store.connect(id));
        QCOMPARE(store.runtime(id).status, ConnectionStatus::Error);
        QVERIFY(store.runtime(id).authorizationFailed);
        auto *banner = window.findChild<ErrorBanner *>();
        QVERIFY(banner && banner->isVisible());
        auto *fromBanner = banner->findChild<QPushButton *>("DebugAuthorizationButton");
        QTRY_VERIFY(fromBanner->isVisible());
        QTest::mouseClick(fromBanner, Qt::LeftButton);
        AuthorizationView *view = window.findChild<AuthorizationView *>();
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QCOMPARE(view->run().serverUrl(), m_base + "/mcp");
        view->close();
        QTRY_VERIFY(!window.findChild<AuthorizationView *>());

        window.openConnectionsDialog();
        ConnectionsDialog *dialog = window.connectionsDialog();
        QTRY_VERIFY(dialog && dialog->isVisible());
        QPushButton *fromEditor = nullptr;
        for (QPushButton *button : dialog->findChildren<QPushButton *>("DebugAuthorizationButton"))
            if (button->isVisibleTo(dialog))
                fromEditor = button;
        QVERIFY(fromEditor);
        fromEditor->click();
        QTRY_VERIFY(window.findChild<AuthorizationView *>());
        QTRY_COMPARE(window.findChild<AuthorizationView *>()->run().state(), AuthorizationRun::State::Paused);
        window.findChild<AuthorizationView *>()->close();
        dialog->close();

        store.updateConfig(id, {{"http", {{"url", toStd(QStringLiteral("http://127.0.0.1:%1/mcp").arg(test::freePort()))}}}});
        waitTask(store.connect(id));
        QCOMPARE(store.runtime(id).status, ConnectionStatus::Error);
        QVERIFY(banner->isVisible());
        QVERIFY(!fromBanner->isVisible());
    }
};

QTEST_MAIN(TestAuthorizationView)
#include "tst_authorizationview.moc"
