#include "connections/ConnectionStore.h"
#include "host/AppPaths.h"
#include "host/CredentialStore.h"
#include "host/KeyValueStore.h"
#include "host/ProcessLauncher.h"
#include "ui/workspace/MainWindow.h"

#include <QApplication>
#include <QStyleFactory>

#include <QCoro/QCoroTask>

using namespace corvanta;

namespace {

QCoro::Task<void> loadStore(ConnectionStore *store, QPointer<MainWindow> window)
{
    try {
        co_await store->load();
    } catch (const std::exception &e) {
        qWarning("storage: %s", e.what());
    }
    if (window)
        window->storeReady();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication::setApplicationName(QString::fromLatin1(host::kProductName));
    QApplication::setApplicationVersion(QString::fromLatin1(host::kAppVersion));
    QApplication::setDesktopFileName(QString::fromLatin1(host::kAppIdentifier));
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // Host services, in order; each is told about the exit in the same order.
    host::ProcessLauncher::instance();

    host::KeyValueStore storage;
    host::CredentialStore credentials;
    ConnectionStore store(&storage, &credentials);

    MainWindow window(&store);
    window.show();
    loadStore(&store, &window);

    return app.exec();
}
