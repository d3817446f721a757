#pragma once

// Needs corvanta_ui_workspace linked in (header only, so the support library stays below it).

#include "connections/Connector.h"
#include "ui/features/FeatureArea.h"
#include "ui/features/ToolGroup.h"
#include "ui/features/ToolsView.h"
#include "ui/render/ContentBlockView.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"

#include "StoreFixture.h"
#include "TestSupport.h"
#include "ui/common/Theme.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTest>

#include <memory>

namespace corvanta::test {

// How long a real server may take to answer a listing or a call.
inline constexpr int kServerTimeout = 30000;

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

// What the window tests start from: the light theme and a store with server-everything connected
// over stdio, opened in the smallest window.
struct EverythingSession
{
    std::unique_ptr<StoreFixture> fixture;
    QString everything; // its configuration's id

    // False when the server could not be connected.
    bool start()
    {
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        ui::Theme::instance().apply();
        fixture = std::make_unique<StoreFixture>();
        everything = fixture->addEverything();
        return fixture->connect(everything);
    }
    std::unique_ptr<MainWindow> open()
    {
        fixture->store->setActiveConfig(everything);
        return openSmallestWindow(fixture->store.get());
    }
};

// The Tools view shown and loaded; null when it does not load.
inline ToolsView *loadedTools(MainWindow &window)
{
    auto *tools = qobject_cast<ToolsView *>(showFeature(window, QStringLiteral("tools")));
    if (tools && !waitFor([&] { return !tools->model().isLoading() && !tools->model().tools().empty(); }, kServerTimeout))
        return nullptr;
    return tools;
}

// The Tools view with server-everything's long-running tool selected and runnable; null when
// it does not get there.
inline ToolsView *longRunningToolReady(MainWindow &window)
{
    auto *tools = qobject_cast<ToolsView *>(showFeature(window, QStringLiteral("tools")));
    if (!tools || !waitFor([tools] { return !tools->model().isLoading() && !tools->model().tools().empty(); }, kServerTimeout))
        return nullptr;
    tools->selectTool(QStringLiteral("trigger-long-running-operation"));
    return waitFor([tools] { return tools->runButton() && tools->runButton()->isEnabled(); }) ? tools : nullptr;
}

// The names the two groups show, in order.
inline QStringList shownTools(ToolsView *tools)
{
    QStringList out;
    for (ui::ToolGroup *group : {tools->readGroup(), tools->writeGroup()}) {
        if (!group->isVisible())
            continue;
        for (int i = 0; i < group->list()->count(); ++i)
            out << group->list()->item(i).name;
    }
    return out;
}

inline QLineEdit *firstTextField(QWidget *form)
{
    const auto edits = form->findChildren<QLineEdit *>();
    return edits.isEmpty() ? nullptr : edits.front();
}

// The text of the result's first text block.
inline QString firstText(const SharedJson &result)
{
    if (!result)
        return {};
    const Json *content = member(*result, "content");
    return content && content->is_array() && !content->empty() ? ui::memberText(content->at(0), "text") : QString();
}

// A key pressed on the target, or on the widget with the focus.
inline void pressKeys(QWidget *target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(target ? target : QApplication::focusWidget(), key, modifiers);
}

// How many records of the live connection's event log go that way with that method.
inline int countLogged(const Connector &connector, const QString &liveId, const QString &direction, const QString &method)
{
    int n = 0;
    for (const EventRecord &r : connector.snapshotEvents(liveId))
        n += eventDirectionText(r.direction) == direction && r.method == method;
    return n;
}

inline QScrollArea *enclosingScrollArea(QWidget *w)
{
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(p); area && area->viewport()->isAncestorOf(w))
            return area;
    }
    return nullptr;
}

// The widget, scrolled to as a user would, lies wholly inside its scroll area's viewport and the window.
inline bool reachable(QWidget *w, QString *why)
{
    if (!w || !w->isVisible()) {
        *why = QStringLiteral("not shown");
        return false;
    }
    if (QScrollArea *area = enclosingScrollArea(w)) {
        area->ensureWidgetVisible(w, 0, 0);
        QCoreApplication::processEvents();
        const QRect inViewport(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
        if (!area->viewport()->rect().contains(inViewport)) {
            *why = QStringLiteral("at %1,%2 %3x%4 outside the viewport %5x%6")
                       .arg(inViewport.x())
                       .arg(inViewport.y())
                       .arg(inViewport.width())
                       .arg(inViewport.height())
                       .arg(area->viewport()->width())
                       .arg(area->viewport()->height());
            return false;
        }
    }
    const QRect inWindow(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    if (!w->window()->rect().contains(inWindow)) {
        *why = QStringLiteral("outside the window");
        return false;
    }
    return true;
}

} // namespace corvanta::test
