// Renders the main window offscreen, connected to the reference server, with the Resources view
// showing a read resource, the Prompts view showing rendered messages, and the events panel docked
// and expanded, in the light and the dark theme:
//   QT_QPA_PLATFORM=offscreen panels_shots [output folder]   (default: <build>/screenshots)
#include "TestSupport.h"

#include "connections/ConnectionRegistry.h"
#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/features/ArgumentCompleter.h"
#include "ui/features/FeatureArea.h"
#include "ui/features/PromptsView.h"
#include "ui/features/ResourcesView.h"
#include "ui/features/ListDetailColumns.h"
#include "ui/workspace/EventsPanel.h"
#include "ui/workspace/EventsPanelDock.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/SessionWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>
#include <QTest>

#include <cstdio>
#include <functional>

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

void shootBoth(QWidget &window, const QString &path)
{
    for (const char *theme : {"light", "dark"}) {
        ui::Theme::instance().setSetting(QString::fromLatin1(theme));
        test::settle(300);
        const QString file = path + "-" + QString::fromLatin1(theme) + ".png";
        if (!window.grab().save(file))
            qFatal("could not write %s", qPrintable(file));
        std::printf("%s\n", qPrintable(file));
    }
    ui::Theme::instance().setSetting(QStringLiteral("light"));
}

// The window with the completion popup of `input` open over it (the popup is a window of its own).
// The input is asked for anew after each change of theme, which rebuilds the argument inputs.
void shootPopup(MainWindow &window, const std::function<QLineEdit *()> &input, const QString &path)
{
    for (const char *theme : {"light", "dark"}) {
        ui::Theme::instance().setSetting(QString::fromLatin1(theme));
        test::settle(100);
        // Typed anew, so the rebuilt input asks the server and opens its popup.
        QLineEdit *typed = input();
        const QString text = typed->text();
        typed->setFocus();
        typed->clear();
        QTest::keyClicks(typed, text);
        QAbstractItemView *popup = input()->completer()->popup();
        test::waitForOrAbort([&] { return popup->isVisible(); }, 15000);
        test::settle(200);
        QPixmap shot = window.grab();
        if (popup->isVisible()) {
            QPainter painter(&shot);
            painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)), popup->grab());
        }
        const QString file = path + "-" + QString::fromLatin1(theme) + ".png";
        if (!shot.save(file))
            qFatal("could not write %s", qPrintable(file));
        std::printf("%s\n", qPrintable(file));
        popup->hide();
    }
    ui::Theme::instance().setSetting(QStringLiteral("light"));
}

void showFeature(MainWindow &window, const QString &feature)
{
    QTabBar *tabs = window.mainView()->featureArea()->tabBar();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabData(i).toString() == feature)
            tabs->setCurrentIndex(i);
}

void call(ActiveRequester *requester, const char *tool)
{
    auto task = requester->request(mcp::MethodId::CallTool, Json{{"name", tool}});
    waitTask(std::move(task));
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
    FeatureArea *area = window.mainView()->featureArea();

    // Resources: a Markdown document read, subscribed to.
    showFeature(window, QStringLiteral("resources"));
    const auto resources = [&] { return qobject_cast<ResourcesView *>(area->currentView()); };
    test::waitForOrAbort([&] { return resources() && !resources()->model().isLoading(); });
    for (ui::SideListItem *item : resources()->resourceItems())
        if (item->title() == QLatin1String("features.md"))
            item->click();
    test::waitForOrAbort([&] { return !resources()->model().isReading(); });
    resources()->subscribeButton()->click();
    test::waitForOrAbort([&] { return !resources()->model().subscribed().isEmpty(); });
    shootBoth(window, out + "/resources");

    // Prompts: arguments typed and the messages rendered.
    showFeature(window, QStringLiteral("prompts"));
    const auto prompts = [&] { return qobject_cast<PromptsView *>(area->currentView()); };
    test::waitForOrAbort([&] { return prompts() && !prompts()->model().isLoading(); });
    prompts()->select(QStringLiteral("args-prompt"));
    QTest::keyClicks(prompts()->argumentInput(QStringLiteral("city")), QStringLiteral("Lisbon"));
    prompts()->getButton()->click();
    test::waitForOrAbort([&] { return !prompts()->model().isGetting(); });
    shootBoth(window, out + "/prompts");

    // Prompts at the smallest size with the events panel open: a completion offered for a name.
    window.resize(MainWindow::kMinimumSize);
    window.mainView()->setEventsVisible(true);
    window.activateWindow();
    test::settle(200);
    prompts()->select(QStringLiteral("completable-prompt"));
    QLineEdit *department = prompts()->argumentInput(QStringLiteral("department"));
    QLineEdit *name = prompts()->argumentInput(QStringLiteral("name"));
    if (!department || !name)
        qFatal("no argument inputs: %s", qPrintable(QString::fromStdString(prompts()->model().prompts().dump())));
    department->setFocus();
    QTest::keyClicks(department, QStringLiteral("Engineering"));
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("A"));
    test::waitForOrAbort([&] { return !prompts()->argumentCompleter(QStringLiteral("name"))->suggestions().isEmpty(); });
    shootPopup(
        window, [&] { return prompts()->argumentInput(QStringLiteral("name")); }, out + "/completion-popup");
    window.resize(MainWindow::kInitialSize);

    // The events panel, with log messages of several levels and a resource update.
    window.mainView()->setEventsVisible(true);
    auto *dock = window.mainView()->findChild<EventsPanelDock *>();
    dock->panel()->pickLevel(QStringLiteral("debug"));
    const auto newest = [&] {
        const QList<EventRow *> rows = dock->panel()->rows();
        return rows.size() > 6 ? rows.last()->methodText() : QString();
    };
    // Both come every 5 s. Logging starts just after an update, so that a log message is the
    // newest row for most of each period, not for the moment between two messages.
    call(window.mainView()->requester(), "toggle-subscriber-updates");
    test::waitForOrAbort([&] { return newest() == QLatin1String("notifications/resources/updated"); });
    call(window.mainView()->requester(), "toggle-simulated-logging");
    // Wait for a simulated log message to be the newest, so its level badge is in view.
    test::waitForOrAbort([&] { return newest() == QLatin1String("notifications/message"); });
    shootBoth(window, out + "/events-docked");

    // Reading older events at the smallest size: the list holds still and counts what arrives.
    window.resize(MainWindow::kMinimumSize);
    test::settle(300);
    QScrollBar *bar = dock->panel()->body()->verticalScrollBar();
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    for (int i = 0; i < 3; ++i) {
        auto ping = window.mainView()->requester()->request(mcp::MethodId::Ping);
        waitTask(std::move(ping));
    }
    test::waitForOrAbort([&] { return dock->panel()->newWhilePaused() >= 3; });
    shootBoth(window, out + "/events-paused-880");
    dock->panel()->jumpToNewest();
    window.resize(MainWindow::kInitialSize);

    // The smallest window with the panel docked: both views keep their columns usable.
    window.resize(MainWindow::kMinimumSize);
    showFeature(window, QStringLiteral("prompts"));
    shootBoth(window, out + "/prompts-minimum");
    showFeature(window, QStringLiteral("resources"));
    shootBoth(window, out + "/resources-minimum");
    window.resize(MainWindow::kInitialSize);

    // Expanded by a drag of the handle far past the maximum width.
    dock->beginDrag(1000);
    dock->moveDrag(1000 - 260);
    shootBoth(window, out + "/events-dragging");
    dock->moveDrag(1000 - 420);
    dock->endDrag(1000 - 420);
    shootBoth(window, out + "/events-expanded");

    call(window.mainView()->requester(), "toggle-simulated-logging");
    call(window.mainView()->requester(), "toggle-subscriber-updates");

    // Save session…, then Open session…: the saved records read-only at 880×600, all of them and
    // then searched for the tool calls.
    const QString saved = out + "/session.jsonl";
    if (const auto problem = dock->panel()->saveSession(saved))
        qFatal("could not save the session: %s", qPrintable(*problem));
    SessionWindow *session = SessionWindow::open(saved);
    session->resize(880, 600);
    test::waitForOrAbort([&] { return session->isLoaded() && !session->events()->rows().isEmpty(); });
    shootBoth(*session, out + "/session-open");
    session->events()->setSearch(QStringLiteral("method:tools/call"));
    test::settle(200);
    shootBoth(*session, out + "/session-search");
    delete session;

    for (const QString &live : connector.registry().ids())
        waitTask(connector.closeConnection(live));
    return 0;
}
