// Renders the main window offscreen with the Tools view connected to the reference server, a tool
// selected, its form filled and its result shown, in the light and the dark theme:
//   QT_QPA_PLATFORM=offscreen toolsview_shots [output folder]   (default: <build>/screenshots)
#include "TestSupport.h"

#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/features/CallHistoryView.h"
#include "ui/features/FeatureArea.h"
#include "ui/render/JsonViewer.h"
#include "ui/features/ListFilter.h"
#include "connections/Tasks.h"
#include "ui/features/SchemaForm.h"
#include "ui/features/TasksView.h"
#include "ui/features/ToolGroup.h"
#include "ui/features/ToolsView.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTest>

#include <cstdio>
#include <functional>

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

// Looks through the read group, then the write group, and sends a real mouse click to the centre
// of the first row with that exact name, so selection takes the same path as a user's. Aborts when
// neither list holds the tool, which includes rows taken out by a filter.
void clickTool(ToolsView *view, const QString &name)
{
    for (ui::ToolGroup *group : {view->readGroup(), view->writeGroup()}) {
        for (int row = 0; row < group->list()->count(); ++row) {
            if (group->list()->item(row).name == name) {
                QTest::mouseClick(group->list(), Qt::LeftButton, {}, group->list()->itemRect(row).center());
                return;
            }
        }
    }
    qFatal("tool %s not listed", qPrintable(name));
}

void shoot(MainWindow &window, const QString &path)
{
    // Lets pending layout and painting finish before the widget is grabbed; state changes made
    // just before the call would otherwise be missing from the picture.
    test::settle(200);
    if (!window.grab().save(path))
        qFatal("could not write %s", qPrintable(path));
    std::printf("%s\n", qPrintable(path));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    test::TempHome home;
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : test::binaryDir() + "/screenshots";
    QDir().mkpath(out);
    ui::Theme::instance().setSetting(QStringLiteral("light"));

    host::KeyValueStore storage(home.path() + "/store");
    ConnectionStore store(&storage, nullptr);
    waitTask(store.load());
    Connector connector;
    connector.attach(store);
    const QString id = store.addConfig(QStringLiteral("server-everything"));
    const QString args = "\"" + test::everythingServerScript() + "\" stdio";
    store.updateConfig(id, {{"stdio", {{"command", "node"}, {"args", toStd(args)}, {"env", Json::object()}}}});

    MainWindow window(&store);
    window.storeReady();
    window.resize(MainWindow::kInitialSize);
    window.show();
    waitTask(store.connect(id));

    const auto toolsView = [&] { return qobject_cast<ToolsView *>(window.mainView()->featureArea()->currentView()); };
    test::waitForOrAbort([&] { return toolsView() && !toolsView()->model().isLoading(); });
    ToolsView *view = toolsView();

    // A tool with an enum argument, structured content and a JSON text block.
    clickTool(view, QStringLiteral("get-structured-content"));
    auto *combo = qobject_cast<QComboBox *>(view->form()->fieldWidget(QStringLiteral("location")));
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::keyClick(combo, Qt::Key_Down);
    view->runButton()->click();
    test::waitForOrAbort([&] { return !view->isRunning(); });
    shoot(window, out + "/tools-structured-light.png");
    ui::Theme::instance().setSetting(QStringLiteral("dark"));
    shoot(window, out + "/tools-structured-dark.png");

    // A required field left empty, and a picture result of another tool.
    ui::Theme::instance().setSetting(QStringLiteral("light"));
    clickTool(view, QStringLiteral("get-tiny-image"));
    view->runButton()->click();
    test::waitForOrAbort([&] { return !view->isRunning(); });
    shoot(window, out + "/tools-image-light.png");
    ui::Theme::instance().setSetting(QStringLiteral("dark"));
    shoot(window, out + "/tools-image-dark.png");

    ui::Theme::instance().setSetting(QStringLiteral("light"));
    clickTool(view, QStringLiteral("echo"));
    shoot(window, out + "/tools-required-light.png");

    // The smallest window with the events panel open, while a long tool call runs.
    window.resize(MainWindow::kMinimumSize);
    window.mainView()->setEventsVisible(true);
    clickTool(view, QStringLiteral("trigger-long-running-operation"));
    view->runButton()->click();
    shoot(window, out + "/tools-running-minimum-light.png");
    ui::Theme::instance().setSetting(QStringLiteral("dark"));
    shoot(window, out + "/tools-running-minimum-dark.png");
    test::waitForOrAbort([&] { return !view->isRunning(); });
    shoot(window, out + "/tools-done-minimum-dark.png");
    ui::Theme::instance().setSetting(QStringLiteral("light"));

    // Still at the smallest size with the panel open: the filter in use, the raw result, the history.
    const auto bothThemes = [&](const QString &name) {
        for (const char *mode : {"light", "dark"}) {
            ui::Theme::instance().setSetting(QString::fromLatin1(mode));
            shoot(window, out + "/" + name + "-" + QLatin1String(mode) + ".png");
        }
        ui::Theme::instance().setSetting(QStringLiteral("light"));
    };
    QTest::keyClicks(view->filter()->edit(), QStringLiteral("get"));
    clickTool(view, QStringLiteral("get-sum"));
    bothThemes(QStringLiteral("tools-filter-minimum"));
    view->filter()->edit()->clear();

    clickTool(view, QStringLiteral("echo"));
    QTest::keyClicks(view->form()->findChild<QLineEdit *>(), QStringLiteral("Hello from the raw view"));
    view->runButton()->click();
    test::waitForOrAbort([&] { return !view->isRunning(); });
    auto *raw = view->resultSection()->findChild<ui::JsonViewer *>(QStringLiteral("rawResult"));
    raw->setExpanded(true);
    test::settle(100);
    view->findChild<QScrollArea *>(QStringLiteral("toolDetailScroll"))->ensureWidgetVisible(raw);
    bothThemes(QStringLiteral("tools-raw-minimum"));

    view->showHistory();
    bothThemes(QStringLiteral("tools-history-minimum"));

    // A tool that must run as a task: "Run as task" is its button; one task finished, one running.
    const auto tasks = connector.registry().find(connector.registry().ids().front())->tasks;
    const auto taskRan = [&] {
        clickTool(view, QStringLiteral("simulate-research-query"));
        QTest::keyClicks(view->form()->findChild<QLineEdit *>(), QStringLiteral("task states"));
        view->runAsTaskButton()->click();
        test::waitForOrAbort([&] { return view->model().followedEntry() && view->taskStatusLabel()->text().contains("Task: working"); });
    };
    taskRan();
    bothThemes(QStringLiteral("tools-run-as-task-minimum"));
    test::waitForOrAbort(
        [&] { return view->model().followedEntry() && view->model().followedEntry()->isFinished() && view->resultSection(); }, 60000);
    bothThemes(QStringLiteral("tools-task-done-minimum"));
    taskRan();
    QTabBar *tabs = window.mainView()->featureArea()->tabBar();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabData(i).toString() == QLatin1String("tasks"))
            tabs->setCurrentIndex(i);
    auto *tasksView = qobject_cast<TasksView *>(window.mainView()->featureArea()->currentView());
    if (!tasksView)
        qFatal("no Tasks view");
    tasksView->openResult(toQString(tasks->entries().front().taskId));
    bothThemes(QStringLiteral("tasks-minimum"));

    for (const QString &live : connector.registry().ids())
        waitTask(connector.closeConnection(live));
    return 0;
}
