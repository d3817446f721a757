// Renders the main window's states offscreen into PNG files:
//   corvanta_screenshots <output folder>
// Uses a private data folder and the reference server over stdio.
#include "connections/ConnectionRegistry.h"
#include "connections/ConnectionStore.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/TopBar.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStyleFactory>

using namespace corvanta;

namespace {

void shoot(QWidget *window, const QString &folder, const QString &name)
{
    test::settle(150);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    window->grab().save(path);
    qInfo("wrote %s", qPrintable(path));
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
    installConnectionLifecycle(store);
    auto &theme = ui::Theme::instance();
    theme.attachStorage(&storage);
    theme.setSetting(QStringLiteral("light"));
    MainWindow window(&store);
    window.show();
    test::waitTask(store.load());
    window.storeReady();
    const QString id = *store.activeConfigId();
    store.updateConfig(id, {{"name", "Everything server"},
                            {"stdio", {{"command", "node"}, {"args", toStd("\"" + test::everythingServerScript() + "\" stdio")}, {"env", Json::object()}}}});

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
    test::waitTask(store.disconnect());
    return 0;
}
