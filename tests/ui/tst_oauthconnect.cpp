// Connecting an OAuth configuration from the main window, against a real OAuth-protected
// server (tests/fixtures/oauth-server.js), with the real keyring, the real URL opener (its
// "http" handler plays the browser) and the saved store read back after a restart.
#include "connections/AuthorizedConnection.h"
#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "host/CredentialStore.h"
#include "host/HostHttpClient.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/TopBar.h"

#include "oauth/HeadlessBrowser.h"
#include "TestSupport.h"

#include <QDesktopServices>
#include <QDirIterator>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanta;
using corvanta::test::waitTask;

// Registered as the desktop's handler for http URLs: the system browser of these tests.
class Browser : public QObject
{
    Q_OBJECT
public:
    // When false, the address is only noted and nobody completes the authorization, so the
    // connection stays in Authorizing until it is cancelled.
    bool returns = true;
    // Headless Chromium instead of following the redirects here: the loopback page's script really runs.
    bool chromium = false;
    // Its size tells how often a browser was asked for. It keeps growing from test to test unless
    // a test clears it.
    QStringList opened;
    // A member, because open() returns long before the page has done its work; the test that
    // starts it also kills it.
    QProcess real;
    QTemporaryDir profile;
public slots:
    // QDesktopServices calls this by its name, so it must remain a slot that takes one QUrl.
    void open(const QUrl &url)
    {
        opened << url.toString();
        if (!returns)
            return;
        if (chromium) {
            real.setProcessChannelMode(QProcess::MergedChannels);
            real.start("chromium",
                {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
                    "--user-data-dir=" + profile.path(), url.toString(QUrl::FullyEncoded)});
            return;
        }
        // The address is a parameter and not a capture: a coroutine keeps its parameters in its
        // own frame, while captures would vanish with the lambda object at the first suspension.
        // The returned task is dropped and runs on by itself, so open() returns at once.
        [](QString address) -> QCoro::Task<void> {
            try {
                auto browsing = oauth::followAuthorization(address);
                co_await browsing;
            } catch (const std::exception &e) {
                // Nobody awaits this task, so an exception would go unseen; as a warning it at
                // least reaches the test log.
                qWarning("browser: %s", e.what());
            }
        }(url.toString(QUrl::FullyEncoded));
    }
};

class TestOAuthConnect : public QObject
{
    Q_OBJECT

    test::ServerProcess m_server;
    QString m_base;
    Browser m_browser;
    std::unique_ptr<host::KeyValueStore> m_storage;
    std::unique_ptr<host::CredentialStore> m_credentials;
    std::unique_ptr<Connector> m_connector;
    std::unique_ptr<ConnectionStore> m_store;
    std::unique_ptr<MainWindow> m_window;
    // The statuses the active configuration went through since the last click, without repeats in
    // a row.
    QStringList m_statuses;

    TopBar *bar() const { return m_window->mainView()->topBar(); }
    QString active() const { return *m_store->activeConfigId(); }
    ConnectionStatus status() const { return m_store->runtime(active()).status; }

    void open()
    {
        m_storage = std::make_unique<host::KeyValueStore>();
        m_credentials = std::make_unique<host::CredentialStore>();
        m_store = std::make_unique<ConnectionStore>(m_storage.get(), m_credentials.get());
        ConnectorSettings settings;
        settings.authorization.traceAuthorization = m_store->authorizationStepTracer();
        m_connector = std::make_unique<Connector>(std::move(settings));
        m_connector->attach(*m_store);
        m_window = std::make_unique<MainWindow>(m_store.get());
        m_window->show();
        waitTask(m_store->load());
        m_window->storeReady();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_statuses.clear();
        connect(m_store.get(), &ConnectionStore::changed, this, [this] {
            if (!m_store->activeConfigId())
                return;
            const QString s = connectionStatusText(status());
            if (m_statuses.isEmpty() || m_statuses.back() != s)
                m_statuses << s;
        });
    }
    void close()
    {
        for (const QString &id : m_connector->registry().ids())
            waitTask(m_connector->closeConnection(id));
        m_window.reset();
        m_store.reset();
        // The keyring writes run in the background; a restart reads what they stored.
        waitTask(m_credentials->flush());
        m_credentials.reset();
        m_storage.reset();
    }
    void clickConnect()
    {
        QVERIFY(bar()->connectButton()->isEnabled());
        m_statuses.clear();
        QTest::mouseClick(bar()->connectButton(), Qt::LeftButton);
    }
    QByteArray savedStorage() const
    {
        QByteArray all;
        QDirIterator it(qEnvironmentVariable("XDG_DATA_HOME"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }

private slots:
    void initTestCase()
    {
        m_base = QStringLiteral("http://127.0.0.1:%1").arg(test::freePort());
        QVERIFY2(m_server.start("node", {test::fixturePath("oauth-server.js")}, QUrl(m_base).port()), qPrintable(m_server.output()));
        QDesktopServices::setUrlHandler("http", &m_browser, "open");
        ui::Theme::instance().apply();
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("http"); }

    void connectAuthorizeRestart()
    {
        open();
        m_store->updateConfig(
            active(), {{"transport", "streamable-http"}, {"http", {{"url", toStd(m_base + "/mcp")}, {"authMode", "oauth"}}}});
        clickConnect();
        QTRY_COMPARE_WITH_TIMEOUT(status(), ConnectionStatus::Connected, 30000);
        QCOMPARE(m_statuses, (QStringList{"connecting", "authorizing", "connected"}));
        QCOMPARE(m_browser.opened.size(), 1);
        const Json *oauth = m_store->activeConfig()->oauth();
        QVERIFY2(oauth && oauth->contains("tokens"), oauth ? dumpJson(*oauth).c_str() : "no oauth");
        // Copied into strings because the pointer leads into the store's configuration, which
        // close() destroys; the token is compared again after the restart.
        const std::string access = (*oauth)["tokens"]["access_token"];
        const std::string refresh = (*oauth)["tokens"]["refresh_token"];
        QVERIFY(!access.empty() && !refresh.empty());
        // The saved JSON keeps the client, never the tokens.
        QTRY_VERIFY(savedStorage().contains("client-"));
        // Means something only after the wait above: once the client is found on disk, the save
        // has happened and a missing token is no accident of timing.
        QVERIFY(!savedStorage().contains(QByteArray::fromStdString(access)));
        QVERIFY(!savedStorage().contains(QByteArray::fromStdString(refresh)));
        close();

        // A restart reads the tokens back from the keyring and connects without the browser.
        open();
        const Json *restored = m_store->activeConfig()->oauth();
        QVERIFY2(restored && restored->contains("tokens"), restored ? dumpJson(*restored).c_str() : "no oauth");
        QCOMPARE(toQString((*restored)["tokens"]["access_token"].get<std::string>()), toQString(access));
        clickConnect();
        QTRY_COMPARE_WITH_TIMEOUT(status(), ConnectionStatus::Connected, 30000);
        // No "authorizing" in between, and the browser count still stands at 1 from the first run:
        // the stored tokens were enough.
        QCOMPARE(m_statuses, (QStringList{"connecting", "connected"}));
        QCOMPARE(m_browser.opened.size(), 1);
        close();
    }

    // The SDK's example OAuth server, with a real browser: its authorization server approves at
    // once, and Chromium runs the loopback page whose script reports the address to "/cb".
    void realBrowserAgainstTheSdkServer()
    {
        QVERIFY2(!QStandardPaths::findExecutable("chromium").isEmpty(), "chromium is missing: run scripts/install-deps");
        test::ServerProcess sdk;
        // The example server listens on two ports, one for MCP and one for authorization, and
        // learns both from its environment.
        const quint16 mcpPort = test::freePort();
        const quint16 authPort = test::freePort();
        const QString script = test::nodeModulePath("@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js");
        QVERIFY2(sdk.start("node", {script, "--oauth"}, mcpPort,
                     {{"MCP_PORT", QString::number(mcpPort)}, {"MCP_AUTH_PORT", QString::number(authPort)}}),
            qPrintable(sdk.output()));
        open();
        const QString url = QStringLiteral("http://localhost:%1/mcp").arg(mcpPort);
        m_store->updateConfig(active(), {{"transport", "streamable-http"}, {"http", {{"url", toStd(url)}, {"authMode", "oauth"}}}});
        m_browser.opened.clear();
        m_browser.chromium = true;
        clickConnect();
        // Twice the usual limit, since Chromium has to start and run the page within it.
        QTRY_COMPARE_WITH_TIMEOUT(status(), ConnectionStatus::Connected, 60000);
        m_browser.chromium = false;
        QCOMPARE(m_statuses, (QStringList{"connecting", "authorizing", "connected"}));
        QCOMPARE(m_browser.opened.size(), 1);
        // Headless Chromium does not quit when the page is done, so it is killed, and waited for
        // so that the process has ended before the test goes on.
        m_browser.real.kill();
        m_browser.real.waitForFinished();
        close();

        open();
        clickConnect();
        QTRY_COMPARE_WITH_TIMEOUT(status(), ConnectionStatus::Connected, 30000);
        QCOMPARE(m_statuses, (QStringList{"connecting", "connected"}));
        // The flag is off again, so a second authorization would be followed in-process and still
        // raise this count to 2.
        QCOMPARE(m_browser.opened.size(), 1);
        close();
    }

    void cancelFromTheTopBar()
    {
        open();
        m_store->updateConfig(
            active(), {{"transport", "streamable-http"}, {"http", {{"url", toStd(m_base + "/mcp")}, {"authMode", "oauth"}}}});
        m_browser.returns = false;
        m_browser.opened.clear();
        QVERIFY(!bar()->cancelAuthorizationButton()->isVisible());
        clickConnect();
        QTRY_COMPARE_WITH_TIMEOUT(status(), ConnectionStatus::Authorizing, 30000);
        QTRY_VERIFY(bar()->cancelAuthorizationButton()->isVisible());
        QTRY_COMPARE(m_browser.opened.size(), 1);
        // The top bar names what it waits for.
        QTRY_VERIFY(bar()->authorizingLabel()->isVisible());
        QCOMPARE(bar()->authorizingLabel()->text(), QStringLiteral("Authorizing: waiting for the browser"));
        QTest::mouseClick(bar()->cancelAuthorizationButton(), Qt::LeftButton);
        QTRY_COMPARE(status(), ConnectionStatus::Error);
        QCOMPARE(m_store->runtime(active()).error.value_or(QString()), QString::fromLatin1(kAuthorizationCancelledMessage));
        QVERIFY(!bar()->cancelAuthorizationButton()->isVisible());
        QVERIFY(!bar()->authorizingLabel()->isVisible());
        QVERIFY(bar()->connectButton()->isEnabled());
        QVERIFY(!m_store->activeConfig()->oauth());
        m_browser.returns = true;
        close();
    }
};

QTEST_MAIN(TestOAuthConnect)
#include "tst_oauthconnect.moc"
