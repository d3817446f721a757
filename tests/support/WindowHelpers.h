#pragma once

// Needs corvanta_ui_workspace linked in (header only, so the support library stays below it).

#include "ui/features/FeatureArea.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"

#include <QTabBar>
#include <QTest>

#include <memory>

namespace corvanta::test {

// Shows the feature's tab ("tools", "resources", "prompts") and returns its view, or null.
inline QWidget *showFeature(MainWindow &window, const QString &feature)
{
    FeatureArea *area = window.mainView()->featureArea();
    QTabBar *tabs = area->tabBar();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabData(i).toString() == feature)
            tabs->setCurrentIndex(i);
    }
    return area->shownFeature() == feature ? area->currentView() : nullptr;
}

// The main window over the store at its smallest size with the events panel open, shown and active.
inline std::unique_ptr<MainWindow> openSmallestWindow(ConnectionStore *store)
{
    auto window = std::make_unique<MainWindow>(store);
    window->storeReady();
    window->resize(MainWindow::kMinimumSize);
    window->show();
    window->mainView()->setEventsVisible(true);
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
    return window;
}

} // namespace corvanta::test
