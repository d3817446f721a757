#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "connections/ServerRequests.h"
#include "host/AllocatorTuning.h"
#include "host/AppPaths.h"
#include "host/CredentialStore.h"
#include "host/ExitSignals.h"
#include "host/HostHttpClient.h"
#include "host/KeyValueStore.h"
#include "host/ProcessLauncher.h"
#include "host/UrlOpener.h"
#include "ui/common/Theme.h"
#include "ui/render/MarkdownViewer.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"

#include <QApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QIcon>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>

#include <QCoro/QCoroTask>

using namespace corvanta;

namespace {

QElapsedTimer startClock;

// For the start-up benchmark: reports the first painted frame of the main view, then quits.
class FirstFrameProbe : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            const double ms = double(startClock.nsecsElapsed()) / 1e6;
            QTimer::singleShot(0, qApp, [ms] {
                fprintf(stdout, "first frame %.1f ms after main()\n", ms);
                fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_done = false;
};

// For scripted runs (tests, benchmarks): connects the active configuration once it is loaded.
QCoro::Task<void> connectActive(QPointer<ConnectionStore> store)
{
    try {
        const auto id = store ? store->activeConfigId() : std::nullopt;
        if (!id) {
            qWarning("connect: no active configuration");
            co_return;
        }
        auto connecting = store->connect(*id);
        co_await connecting;
        if (store && store->runtime(*id).error)
            qWarning("connect: %s", qPrintable(*store->runtime(*id).error));
    } catch (const std::exception &e) {
        qWarning("connect: %s", e.what());
    }
}

QCoro::Task<void> loadStore(ConnectionStore *store, QPointer<MainWindow> window)
{
    try {
        auto loading = store->load();
        co_await loading;
    } catch (const std::exception &e) {
        qWarning("storage: %s", e.what());
    }
    if (!window)
        co_return;
    window->storeReady();
    if (qEnvironmentVariableIsSet("CORVANTA_STARTUP_PROBE"))
        window->mainView()->installEventFilter(new FirstFrameProbe(window));
    if (qEnvironmentVariableIsSet("CORVANTA_CONNECT_ON_START"))
        connectActive(store);
}

} // namespace

int main(int argc, char **argv)
{
    startClock.start();
    host::returnLargeBlocksWhenFreed();
    // The event loop stays GLib's: QtKeychain reaches the Secret Service through libsecret, whose
    // replies are dispatched by GLib's main context. Under Qt's own Unix loop (QT_NO_GLIB) they
    // never arrive and loading the saved connections waits for ever.
    QApplication::setApplicationName(QString::fromLatin1(host::kProductName));
    QApplication::setApplicationVersion(QString::fromLatin1(host::kAppVersion));
    QApplication::setDesktopFileName(QString::fromLatin1(host::kAppIdentifier));
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/com.velmora.corvanta.svg")));
    // A termination request ends the app as closing its window does: the event loop ends, the
    // launcher kills every server's process group, and the stores go out of scope in order.
    // Watched from the start; the request is acted on once the event loop runs.
    host::watchExitSignals(&app, [](int) {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });

    // Host services, in order; each is told about the exit in the same order.
    host::ProcessLauncher::instance();
    // The cookie jar is read before any request can need it; a small file, read at once.
    host::HostHttpClient::instance().loadCookies();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        if (!host::HostHttpClient::instance().saveCookies())
            qWarning("cookies: could not write %s", qPrintable(host::HostHttpClient::cookieFile()));
    });

    host::KeyValueStore storage;
    host::CredentialStore credentials;
    ConnectionStore store(&storage, &credentials);
    ConnectorSettings settings;
    // Sampling and elicitation requests wait for the user's answer in the pending-requests panel.
    settings.serverRequests = {true, ElicitationPolicy::Ask};
    AuthorizedConnectionSettings &authorization = settings.authorization;
    authorization.oauthRenewed = [guard = QPointer<ConnectionStore>(&store)](const QString &id, const Json &oauth) {
        if (guard)
            guard->recordOAuth(id, oauth);
    };
    // The top bar names the authorization step a connection waits for.
    authorization.traceAuthorization = store.authorizationStepTracer();
    // Back from the browser, the user sees how the connection went.
    authorization.browserReturned = [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *main = qobject_cast<MainWindow *>(widget)) {
                if (main->isMinimized())
                    main->showNormal();
                main->raise();
                main->activateWindow();
            }
        }
    };
    Connector connector(std::move(settings));
    connector.attach(store);

    auto &theme = ui::Theme::instance();
    theme.attachStorage(&storage);
    // A link in rendered Markdown goes to the desktop through the open-URL policy. Fire and
    // forget: a refused or failed opening only leaves a diagnostic line.
    ui::MarkdownViewer::setLinkOpener([](const QString &href) {
        [](QString address) -> QCoro::Task<void> {
            try {
                auto opening = host::UrlOpener::open(address);
                co_await opening;
            } catch (const std::exception &e) {
                qWarning().noquote() << e.what();
            }
        }(href);
    });
    MainWindow window(&store);

    // The first frame must already have the right colours: with "system", wait briefly for the
    // desktop's answer before showing the window.
    bool shown = false;
    const auto show = [&] {
        if (shown)
            return;
        shown = true;
        theme.apply();
        window.show();
    };
    if (theme.setting() == QLatin1String("system")) {
        theme.watchSystemPreference(show);
        QTimer::singleShot(250, &window, show);
    } else {
        show();
        theme.watchSystemPreference();
    }
    loadStore(&store, &window);

    const int code = app.exec();
    // Requests still out end with their connections, so nothing is left waiting (and no server
    // is left running) when the app ends.
    for (const QString &id : connector.registry().ids())
        connector.closeConnection(id);
    // Requests of no connection (an authorization under way) end too.
    host::HostHttpClient::abortAll();
    host::finishPendingWork([&] { return connector.registry().ids().isEmpty(); }, std::chrono::seconds(2));
    // Secrets saved just before quitting may still wait in the credential store's queue.
    if (credentials.pending())
        host::finishPendingWork([&] { return !credentials.pending(); }, std::chrono::seconds(5));
    return code;
}
