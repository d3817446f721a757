// Renders the main window's states offscreen into PNG files:
//   corvanta_screenshots <output folder>
// Uses a private data folder and the reference server over stdio.
#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "connections/PendingRequests.h"
#include "connections/ServerRequests.h"
#include "mcp/McpClientSession.h"
#include "host/HostHttpClient.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/features/AssertionEditor.h"
#include "ui/features/CallProgress.h"
#include "ui/features/CollectionsView.h"
#include <QProgressBar>
#include "ui/features/FeatureArea.h"
#include "ui/features/SchemaForm.h"
#include "ui/features/ToolsView.h"
#include "oauth/HeadlessBrowser.h"
#include "ui/workspace/AuthorizationView.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/ConnectionsDialog.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/PendingRequestCard.h"
#include "ui/workspace/PendingRequestsPanel.h"
#include "ui/workspace/TopBar.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTest>
#include <QStyleFactory>
#include <QTemporaryDir>

using namespace corvanta;

namespace {

// Produces a fixed series of PNG files by driving the real main window, with each state shot in
// one or both themes. main() builds the store and the window on a temporary home, then walks
// through disconnected, connected, pending requests, a running tool call and the connections
// dialog. The steps share one window, store and theme, so each leaves a state that the next one
// starts from, and their order matters. Before each picture the event loop runs for a moment, so
// that pending layout and painting are finished.
void shoot(QWidget *window, const QString &folder, const QString &name)
{
    test::settle(150);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    window->grab().save(path);
    qInfo("wrote %s", qPrintable(path));
}

// A sampling request being answered and an elicitation form, each beside the tool call that
// caused it, at the smallest size with events.
void shootPendingRequests(MainWindow &window, ConnectionStore &store, const QString &id, const QString &folder)
{
    if (!store.connector() || !store.connector()->find(store.runtime(id).connectionId.value_or(QString())))
        return;
    window.resize(MainWindow::kMinimumSize);
    window.mainView()->setEventsVisible(true);
    FeatureArea *area = window.mainView()->featureArea();
    for (int i = 0; i < area->tabBar()->count(); ++i)
        if (area->tabBar()->tabData(i).toString() == QLatin1String("tools"))
            area->tabBar()->setCurrentIndex(i);
    auto *tools = qobject_cast<ToolsView *>(area->currentView());
    if (!tools)
        return;
    test::waitFor([&] { return !tools->model().isLoading() && !tools->model().tools().empty(); }, 30000);
    PendingRequests &pending = store.connector()->pending();
    const struct
    {
        const char *tool;
        const char *name;
    } requests[] = {{"trigger-sampling-request", "sampling"}, {"trigger-elicitation-request", "elicitation"}};
    for (const auto &request : requests) {
        tools->selectTool(QString::fromLatin1(request.tool));
        test::settle(100);
        if (auto *prompt = tools->form() ? qobject_cast<QLineEdit *>(tools->form()->fieldWidget(QStringLiteral("prompt"))) : nullptr)
            QTest::keyClicks(prompt, QStringLiteral("Summarise the release notes in two sentences"));
        tools->runTool();
        test::waitForOrAbort(
            [&] { return pending.count() == 1 && tools->requestSlot() && tools->requestSlot()->findChild<PendingRequestCard *>(); }, 30000);
        PendingRequestCard *card = tools->requestSlot()->findChild<PendingRequestCard *>();
        if (card->answerText())
            card->answerText()->setPlainText(QStringLiteral("The release adds sampling and elicitation. Roots now follow the editor."));
        for (const char *mode : {"light", "dark"}) {
            ui::Theme::instance().setSetting(QString::fromLatin1(mode));
            shoot(&window, folder, QStringLiteral("pending-%1-%2").arg(QLatin1String(request.name), QLatin1String(mode)));
        }
        const PendingRequest &shown = pending.items().front();
        pending.answer(shown.id,
            shown.isSampling() ? PendingRequestCard::samplingResult(QStringLiteral("Done."), QStringLiteral("manual"), {})
                               : Json{{"action", "cancel"}});
        test::waitForOrAbort([&] { return !tools->isRunning(); }, 30000);
    }
    ui::Theme::instance().setSetting(QStringLiteral("light"));
    window.mainView()->setEventsVisible(false);
    window.resize(MainWindow::kInitialSize);
}

// A collection run from its tab, one assertion failing, with the editor open on it; at the
// smallest size, without events.
void shootCollections(MainWindow &window, FeatureArea *area, const QString &folder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("everything.collection.json"));
    Collection collection;
    for (const char *message : {"hello", "second"}) {
        CollectionCall call;
        call.method = "tools/call";
        call.name = "echo";
        call.arguments = Json{{"message", message}};
        call.assertions.push_back(CollectionAssertion{});
        collection.calls.push_back(std::move(call));
    }
    CollectionAssertion wrong;
    wrong.kind = AssertionKind::Equals;
    wrong.path = "/content/0/text";
    wrong.expected = "Echo: goodbye";
    collection.calls[0].assertions.push_back(wrong);
    saveCollection(collection, path);
    window.mainView()->setEventsVisible(false);
    for (int i = 0; i < area->tabBar()->count(); ++i)
        if (area->tabBar()->tabData(i).toString() == QLatin1String("collections"))
            area->tabBar()->setCurrentIndex(i);
    auto *view = qobject_cast<CollectionsView *>(area->currentView());
    if (!view)
        return;
    view->model().open(path);
    test::waitTask(view->model().runAll());
    auto &theme = ui::Theme::instance();
    for (const char *mode : {"light", "dark"}) {
        theme.setSetting(QString::fromLatin1(mode));
        shoot(&window, folder, QStringLiteral("collections-run-%1-880").arg(QLatin1String(mode)));
    }
    view->editAssertion(0, 1);
    for (const char *mode : {"light", "dark"}) {
        theme.setSetting(QString::fromLatin1(mode));
        shoot(&window, folder, QStringLiteral("collections-editor-%1-880").arg(QLatin1String(mode)));
    }
    view->editAssertion(0, std::nullopt);
    view->assertionEditor()->setKind(AssertionKind::Matches);
    view->assertionEditor()->valueEdit()->setText(QStringLiteral("(unclosed"));
    view->assertionEditor()->saveButton()->click();
    shoot(&window, folder, QStringLiteral("collections-editor-problem-dark-880"));
    theme.setSetting(QStringLiteral("light"));
}

// The authorization view at the smallest size against the OAuth fixture: paused before its second
// step, a good flow ended (its token request shown), and two failing flows at their failed step.
void shootAuthorizationView(const QString &fixtureBase, const QString &folder)
{
    auto &theme = ui::Theme::instance();
    ConnectorSettings settings;
    settings.authorization.openBrowser = [](QString url) -> QCoro::Task<void> {
        auto browsing = oauth::followAuthorization(url);
        co_await browsing;
    };
    const ConnectionConfig config{Json{{"id", "cfg-auth"}, {"name", "OAuth server"}, {"transport", "streamable-http"},
        {"http", {{"url", toStd(fixtureBase + "/mcp")}, {"authMode", "oauth"}}}}};
    const auto configure = [&](const char *behaviour) {
        host::FetchOptions options;
        options.method = "POST";
        options.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        options.body = QByteArray(behaviour);
        auto response = test::waitTask(host::hostFetch()(fixtureBase + "/__config", options));
        test::waitTask(response->bytes());
    };
    const auto ended = [](AuthorizationView &view) {
        return view.run().state() != AuthorizationRun::State::Paused && view.run().state() != AuthorizationRun::State::Running;
    };
    const struct
    {
        const char *name;
        const char *behaviour;
        // The step shown at the end (an index into the rows); -1: the run is left paused after one step.
        int shown;
    } flows[] = {{"paused", "{}", -1}, {"good", "{\"clientSecret\":\"s3cret\",\"iss\":\"correct\",\"issSupported\":true}", 7},
        {"wrong-issuer",
            "{\"issuer\":\"http:/"
            "/evil.example\"}",
            1},
        {"token-html", "{\"token\":\"html\"}", 7}};
    for (const auto &flow : flows) {
        configure(flow.behaviour);
        AuthorizationView view(config, settings);
        view.resize(880, 600);
        view.show();
        test::waitForOrAbort([&] { return view.run().state() == AuthorizationRun::State::Paused; }, 30000);
        if (flow.shown < 0) {
            view.run().nextStep();
            test::waitForOrAbort(
                [&] { return view.run().state() == AuthorizationRun::State::Paused && view.run().steps().size() == 1; }, 30000);
        } else {
            view.run().runToEnd();
            test::waitForOrAbort([&] { return ended(view); }, 30000);
            view.showStep(flow.shown);
        }
        for (const char *mode : {"light", "dark"}) {
            theme.setSetting(QString::fromLatin1(mode));
            shoot(&view, folder, QStringLiteral("authview-%1-%2-880").arg(QLatin1String(flow.name), QLatin1String(mode)));
        }
        theme.setSetting(QStringLiteral("light"));
    }
}

} // namespace

int main(int argc, char **argv)
{
    test::TempHome home;
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);

    host::KeyValueStore storage;
    ConnectionStore store(&storage, nullptr);
    ConnectorSettings settings;
    settings.serverRequests = {true, ElicitationPolicy::Ask};
    settings.authorization.traceAuthorization = store.authorizationStepTracer();
    Connector connector(std::move(settings));
    connector.attach(store);
    auto &theme = ui::Theme::instance();
    theme.attachStorage(&storage);
    theme.setSetting(QStringLiteral("light"));
    MainWindow window(&store);
    window.show();
    test::waitTask(store.load());
    window.storeReady();
    const QString id = *store.activeConfigId();
    store.updateConfig(id,
        {{"name", "Everything server"},
            {"stdio",
                {{"command", "node"}, {"args", toStd("\"" + test::everythingServerScript() + "\" stdio")}, {"env", Json::object()}}}});

    for (const char *mode : {"light", "dark"}) {
        theme.setSetting(QString::fromLatin1(mode));
        shoot(&window, folder, QStringLiteral("main-disconnected-%1").arg(QLatin1String(mode)));
    }
    test::waitTask(store.connect(id));
    if (!test::waitFor([&] { return store.runtime(id).status == ConnectionStatus::Connected; }, 30000)) {
        qCritical("could not connect: %s", qPrintable(store.runtime(id).error.value_or(QString())));
        return 1;
    }
    window.mainView()->topBar()->pingControl()->ping();
    test::waitFor([&] { return !window.mainView()->topBar()->pingControl()->pending(); }, 5000);
    for (const char *mode : {"light", "dark"}) {
        theme.setSetting(QString::fromLatin1(mode));
        test::settle(800); // lists load
        shoot(&window, folder, QStringLiteral("main-connected-%1").arg(QLatin1String(mode)));
    }
    shootPendingRequests(window, store, id, folder);

    // A long tool call with the server's progress, in a small window with the events panel open.
    window.resize(880, 600);
    window.mainView()->setEventsVisible(true);
    FeatureArea *area = window.mainView()->featureArea();
    for (int i = 0; i < area->tabBar()->count(); ++i)
        if (area->tabBar()->tabData(i).toString() == QLatin1String("tools"))
            area->tabBar()->setCurrentIndex(i);
    if (auto *tools = qobject_cast<ToolsView *>(area->currentView())) {
        test::waitFor([&] { return !tools->model().isLoading() && !tools->model().tools().empty(); }, 30000);
        tools->selectTool(QStringLiteral("trigger-long-running-operation"));
        test::settle(100);
        tools->runTool();
        test::waitFor([&] { return tools->callProgress() && tools->callProgress()->bar()->maximum() > 0; }, 10000);
        for (const char *mode : {"light", "dark"}) {
            theme.setSetting(QString::fromLatin1(mode));
            shoot(&window, folder, QStringLiteral("tool-progress-%1-880").arg(QLatin1String(mode)));
        }
        tools->cancelCall();
        shoot(&window, folder, QStringLiteral("tool-cancelled-dark-880"));
    }
    shootCollections(window, area, folder);
    window.mainView()->setEventsVisible(false);
    window.resize(1280, 832);
    theme.setSetting(QStringLiteral("light"));
    test::waitTask(store.disconnect());
    store.updateConfig(id, {{"roots", {toStd(home.path() + "/projects/inspector"), toStd(home.path() + "/notes")}}});

    // The connections dialog: a tested stdio server, a remote one with a bearer token, an OAuth one.
    ConnectionsDialog *dialog = window.connectionsDialog();
    window.openConnectionsDialog();
    const QString stdioId = id;
    const QString bearerId = store.addConfig(QStringLiteral("Remote API"));
    store.updateConfig(bearerId,
        {{"transport", "streamable-http"},
            {"http",
                {{"url", "https://api.example.com/mcp"}, {"headers", {{"X-Team", "platform"}, {"X-Request-Source", "corvanta"}}},
                    {"authMode", "bearer"}, {"bearerToken", "sk-example-token"}}}});
    const QString oauthId = store.addConfig(QStringLiteral("Workspace (OAuth)"));
    store.updateConfig(oauthId,
        {{"transport", "sse"},
            {"http",
                {{"url", "https://auth.example.com/sse"}, {"headers", Json::object()}, {"authMode", "oauth"}, {"scope", "read write"},
                    {"oauth", {{"clientInformation", {{"client_id", "abc"}}}, {"tokens", {{"access_token", "x"}}}}}}}});
    store.addConfig(QStringLiteral("A server with a very long name that does not fit in the list column at all"));
    struct Shot
    {
        QString id;
        const char *name;
    };
    const Shot shots[] = {{stdioId, "stdio"}, {bearerId, "http-bearer"}, {oauthId, "oauth"}};
    for (const QSize size : {QSize(1280, 832), QSize(880, 600)}) {
        window.resize(size);
        for (const char *mode : {"light", "dark"}) {
            theme.setSetting(QString::fromLatin1(mode));
            for (const Shot &shot : shots) {
                dialog->select(shot.id);
                if (shot.id == stdioId) { // with the outcome of a test
                    dialog->editor()->test();
                    test::waitForOrAbort([&] { return dialog->editor()->testState() != ConnectionEditor::TestState::Testing; }, 30000);
                }
                shoot(&window, folder,
                    QStringLiteral("dialog-%1-%2-%3").arg(QLatin1String(shot.name), QLatin1String(mode)).arg(size.width()));
            }
            // The OAuth section's end: the authorization's state and "Debug authorization…".
            dialog->select(oauthId);
            for (QPushButton *debug : dialog->findChildren<QPushButton *>(QStringLiteral("DebugAuthorizationButton")))
                for (QWidget *up = debug->parentWidget(); up; up = up->parentWidget())
                    if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                        scroll->ensureWidgetVisible(debug, 0, 40);
                        break;
                    }
            shoot(&window, folder, QStringLiteral("dialog-oauth-debug-%1-%2").arg(QLatin1String(mode)).arg(size.width()));
        }
    }
    window.resize(1280, 832);
    theme.setSetting(QStringLiteral("light"));
    dialog->newButton()->click();
    shoot(&window, folder, QStringLiteral("dialog-name-light"));
    dialog->nameDialog()->close();
    dialog->openImport();
    dialog->importDialog()->scanFile(test::fixturePath(QStringLiteral("import/remote_entries.json")));
    test::waitForOrAbort([&] { return !dialog->importDialog()->isScanning(); }, 5000);
    shoot(&window, folder, QStringLiteral("dialog-import-light"));
    dialog->importDialog()->close();
    dialog->remove(bearerId);
    shoot(&window, folder, QStringLiteral("dialog-deleted-light"));
    dialog->close();

    // Failed connections that say what to do next: the banner, then the editor's test box.
    test::ServerProcess fixture, sse;
    const QString fixtureBase = test::startHttpFixture(fixture);
    const QString sseUrl = test::startEverythingServer(sse, QStringLiteral("sse"));
    const struct
    {
        QString url;
        const char *name;
    } failures[] = {{fixtureBase + QStringLiteral("/status?code=401&body=Unauthorized"), "401"}, {sseUrl, "sse-endpoint"}};
    window.resize(880, 600);
    window.mainView()->setEventsVisible(true);
    const QString failingId = store.addConfig(QStringLiteral("Remote server"));
    for (const auto &failure : failures) {
        store.updateConfig(failingId,
            {{"transport", "streamable-http"}, {"http", {{"url", toStd(failure.url)}, {"headers", Json::object()}, {"authMode", "none"}}}});
        test::waitTask(store.connect(failingId));
        for (const char *mode : {"light", "dark"}) {
            theme.setSetting(QString::fromLatin1(mode));
            shoot(&window, folder, QStringLiteral("error-%1-banner-%2-880").arg(QLatin1String(failure.name), QLatin1String(mode)));
        }
        window.openConnectionsDialog();
        dialog->select(failingId);
        dialog->editor()->test();
        test::waitForOrAbort([&] { return dialog->editor()->testState() != ConnectionEditor::TestState::Testing; }, 30000);
        for (const char *mode : {"light", "dark"}) {
            theme.setSetting(QString::fromLatin1(mode));
            shoot(&window, folder, QStringLiteral("error-%1-test-%2-880").arg(QLatin1String(failure.name), QLatin1String(mode)));
        }
        dialog->close();
    }

    // A server of the 2026-07-28 revision: the editor's protocol choice, then the window connected
    // to it (the revision in the top bar, ping disabled, a list from the cache, the marks of what
    // the revision deprecates), at the smallest size.
    const QString modernId = store.addConfig(QStringLiteral("Modern server"));
    store.updateConfig(modernId,
        {{"protocol", "2026-07-28"},
            {"stdio",
                {{"command", "node"},
                    {"args",
                        toStd("\"" + test::fixturePath(QStringLiteral("modern-server.mjs"))
                            + "\" stdio serve --tools-ttl 60000 --logging --bad-headers")},
                    {"env", Json::object()}}}});
    window.mainView()->setEventsVisible(false);
    window.openConnectionsDialog();
    dialog->select(modernId);
    dialog->editor()->test();
    test::waitForOrAbort([&] { return dialog->editor()->testState() != ConnectionEditor::TestState::Testing; }, 30000);
    for (const char *mode : {"light", "dark"}) {
        theme.setSetting(QString::fromLatin1(mode));
        shoot(&window, folder, QStringLiteral("dialog-protocol-%1-880").arg(QLatin1String(mode)));
    }
    dialog->close();
    test::waitTask(store.connect(modernId));
    if (!test::waitFor([&] { return store.runtime(modernId).status == ConnectionStatus::Connected; }, 30000)) {
        qCritical("could not connect: %s", qPrintable(store.runtime(modernId).error.value_or(QString())));
        return 1;
    }
    for (int i = 0; i < area->tabBar()->count(); ++i)
        if (area->tabBar()->tabData(i).toString() == QLatin1String("tools"))
            area->tabBar()->setCurrentIndex(i);
    if (auto *tools = qobject_cast<ToolsView *>(area->currentView())) {
        test::waitFor([&] { return !tools->model().isLoading() && !tools->model().tools().empty(); }, 30000);
        tools->reload(); // answered from the cache
        test::waitFor([&] { return !tools->model().isLoading(); }, 30000);
    }
    for (const bool events : {false, true}) {
        window.mainView()->setEventsVisible(events);
        for (const char *mode : {"light", "dark"}) {
            theme.setSetting(QString::fromLatin1(mode));
            shoot(&window, folder, QStringLiteral("main-2026-%1%2-880").arg(QLatin1String(mode), events ? "-events" : ""));
        }
    }
    // The tool whose header declarations are invalid: struck through in the list, its page saying why.
    window.mainView()->setEventsVisible(false);
    if (auto *tools = qobject_cast<ToolsView *>(area->currentView())) {
        tools->selectTool(QStringLiteral("route"));
        for (const char *mode : {"light", "dark"}) {
            theme.setSetting(QString::fromLatin1(mode));
            shoot(&window, folder, QStringLiteral("tools-invalid-headers-%1-880").arg(QLatin1String(mode)));
        }
    }

    // An authorization that failed: the banner offers the authorization view.
    test::ServerProcess oauthServer;
    const quint16 oauthPort = test::freePort();
    if (!oauthServer.start("node", {test::fixturePath(QStringLiteral("oauth-server.js"))}, oauthPort)) {
        qCritical("oauth fixture: %s", qPrintable(oauthServer.output()));
        return 1;
    }
    const QString oauthBase = QStringLiteral("http://127.0.0.1:%1").arg(oauthPort);
    {
        host::FetchOptions options;
        options.method = "POST";
        options.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        options.body = QByteArray("{\"register\":500}");
        auto response = test::waitTask(host::hostFetch()(oauthBase + "/__config", options));
        test::waitTask(response->bytes());
    }
    const QString failingOAuthId = store.addConfig(QStringLiteral("OAuth server"));
    store.updateConfig(
        failingOAuthId, {{"transport", "streamable-http"}, {"http", {{"url", toStd(oauthBase + "/mcp")}, {"authMode", "oauth"}}}});
    test::waitTask(store.connect(failingOAuthId));
    window.mainView()->setEventsVisible(false);
    for (const char *mode : {"light", "dark"}) {
        theme.setSetting(QString::fromLatin1(mode));
        shoot(&window, folder, QStringLiteral("error-oauth-banner-%1-880").arg(QLatin1String(mode)));
    }
    theme.setSetting(QStringLiteral("light"));
    shootAuthorizationView(oauthBase, folder);
    return 0;
}
