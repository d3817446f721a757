#pragma once

// Needs corvanta_ui_workspace linked in (header only, so the support library stays below it).

#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"

#include "TestSupport.h"

#include <QTest>

#include <memory>

namespace corvanta::test {

// The main window as a user first meets it: a private home and XDG folders, the store saving
// there and attached to a connector of its own (real transports), the theme read from that
// storage, and the window shown over the loaded store.
class WindowFixture
{
public:
    WindowFixture() : home(std::make_unique<TempHome>()), connector(std::make_unique<Connector>()) { }
    ~WindowFixture()
    {
        stop();
        connector.reset();
        home.reset();
    }
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    // Opens storage, store and window; true once the window is shown on screen.
    [[nodiscard]] bool start()
    {
        storage = std::make_unique<host::KeyValueStore>();
        store = std::make_unique<ConnectionStore>(storage.get(), nullptr);
        connector->attach(*store);
        ui::Theme::instance().attachStorage(storage.get());
        ui::Theme::instance().apply();
        window = std::make_unique<MainWindow>(store.get());
        window->show();
        waitTask(store->load());
        window->storeReady();
        return QTest::qWaitForWindowExposed(window.get());
    }
    // Closes every live connection, then window, store and storage; the home and the connector
    // stay, so that start() again is a restart over the same data.
    void stop()
    {
        for (const QString &id : connector->registry().ids())
            waitTask(connector->closeConnection(id));
        window.reset();
        store.reset();
        storage.reset();
    }

    MainView *view() const { return window->mainView(); }
    QString active() const { return *store->activeConfigId(); }

    std::unique_ptr<TempHome> home;
    std::unique_ptr<Connector> connector;
    std::unique_ptr<host::KeyValueStore> storage;
    std::unique_ptr<ConnectionStore> store;
    std::unique_ptr<MainWindow> window;
};

} // namespace corvanta::test
