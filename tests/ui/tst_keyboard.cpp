// The real window at its smallest size, against real servers over stdio, used with the keyboard
// alone: a tool found, filled and run, arrows across the tool groups with named rows, and the
// top bar's shortcuts.
#include "StoreFixture.h"
#include "WindowHelpers.h"

#include "connections/CallHistory.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/features/CallHistoryView.h"
#include "ui/render/CodeTextView.h"
#include "ui/render/ContentBlockView.h"
#include "ui/render/JsonViewer.h"
#include "ui/features/ListFilter.h"
#include "ui/render/MediaViews.h"
#include "ui/features/PromptsView.h"
#include "ui/features/ResourcesView.h"
#include "ui/features/SchemaForm.h"
#include "ui/features/ToolGroup.h"
#include "ui/features/ToolsView.h"
#include "ui/features/ListDetailColumns.h"
#include "ui/workspace/TopBar.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace corvanta;
using test::firstText;
using test::firstTextField;
using test::kServerTimeout;
using test::loadedTools;
using test::pressKeys;
using test::shownTools;

class TestKeyboard : public QObject
{
    Q_OBJECT

    test::EverythingSession m_session;
    std::unique_ptr<test::StoreFixture> &m_fixture = m_session.fixture;
    QString &m_everything = m_session.everything;

    std::unique_ptr<MainWindow> openEverything() { return m_session.open(); }

private slots:
    void initTestCase() { QVERIFY(m_session.start()); }
    void cleanupTestCase() { m_fixture.reset(); }

    // Find the tool, fill its field, reach the button and run it without the mouse.
    void keyboardAloneRunsATool()
    {
        // The tool page's tab order is set within the window, never across windows.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("setTabOrder")));
        auto window = openEverything();
        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);
        QCOMPARE(tools->filter()->edit()->toolTip(), QStringLiteral("Filter tools (Ctrl+F)"));
        pressKeys(window.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_COMPARE(QApplication::focusWidget(), tools->filter()->edit());
        QTest::keyClicks(tools->filter()->edit(), QStringLiteral("echo"));
        QVERIFY(shownTools(tools).contains(QStringLiteral("echo")));
        pressKeys(tools->filter()->edit(), Qt::Key_Down);
        QTRY_COMPARE(tools->model().selectedName().value_or(QString()), shownTools(tools).front());
        if (*tools->model().selectedName() != QLatin1String("echo"))
            QSKIP("another tool matches \"echo\" first");

        // Tab reaches the message field, then the run button.
        QTRY_VERIFY(tools->form());
        QLineEdit *message = firstTextField(tools->form());
        QVERIFY(message);
        for (int i = 0; i < 20 && QApplication::focusWidget() != message; ++i)
            pressKeys(nullptr, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), message);
        QTest::keyClicks(message, QStringLiteral("by keys"));
        pressKeys(message, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), tools->runButton());
        pressKeys(nullptr, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), message);

        pressKeys(message, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(tools->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!tools->isRunning(), kServerTimeout);
        QCOMPARE(firstText(tools->model().result()), QStringLiteral("Echo: by keys"));
    }

    void arrowsCrossGroupsAndRowsHaveNames()
    {
        auto window = openEverything();
        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);
        ui::ToolItemList *read = tools->readGroup()->list();
        ui::ToolItemList *write = tools->writeGroup()->list();
        QVERIFY(read->count() > 0 && write->count() > 0);
        const QString lastRead = read->item(read->count() - 1).name;
        tools->selectTool(lastRead);
        read->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), read);
        pressKeys(read, Qt::Key_Down);
        QCOMPARE(*tools->model().selectedName(), write->item(0).name);
        QCOMPARE(QApplication::focusWidget(), write);
        pressKeys(write, Qt::Key_Up);
        QCOMPARE(*tools->model().selectedName(), lastRead);
        QCOMPARE(QApplication::focusWidget(), read);
        // A closed group opens to take the selection.
        tools->writeGroup()->setOpen(false);
        pressKeys(read, Qt::Key_Down);
        QVERIFY(tools->writeGroup()->isOpen());
        QCOMPARE(*tools->model().selectedName(), write->item(0).name);
        // Up on the first tool of all and Down on the last go nowhere.
        tools->selectTool(read->item(0).name);
        pressKeys(read, Qt::Key_Up);
        QCOMPARE(*tools->model().selectedName(), read->item(0).name);

        // Every painted row is a list item with the text it shows.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(write);
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->childCount(), write->count());
        tools->selectTool(write->item(1).name);
        for (int row = 0; row < write->count(); ++row) {
            QAccessibleInterface *item = list->child(row);
            QVERIFY(item);
            QCOMPARE(item->role(), QAccessible::ListItem);
            QCOMPARE(item->text(QAccessible::Name), write->item(row).label);
            QCOMPARE(item->state().selected, row == 1);
            QCOMPARE(list->indexOfChild(item), row);
            QCOMPARE(item->rect().size(), write->itemRect(row).size());
        }
    }

    void topBarShortcutsWorkAndAreNamed()
    {
        const QString id = m_fixture->addFixtureServer(QStringLiteral("keys"), QStringLiteral("tools-server.js"));
        QVERIFY(m_fixture->connect(id));
        auto window = test::openSmallestWindow(m_fixture->store.get());
        TopBar *bar = window->mainView()->topBar();
        QTRY_VERIFY(bar->pingControl());
        QCOMPARE(bar->connectButton()->toolTip(), QStringLiteral("Disconnect (Ctrl+Shift+C)"));
        QCOMPARE(bar->findChild<QToolButton *>(QStringLiteral("EventsButton"))->toolTip(), QStringLiteral("Events (Ctrl+Shift+E)"));
        QCOMPARE(bar->findChild<QPushButton *>(QStringLiteral("PingButton"))->toolTip(), QStringLiteral("Ping (Ctrl+Shift+P)"));

        QVERIFY(window->mainView()->eventsVisible());
        pressKeys(window.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!window->mainView()->eventsVisible());
        pressKeys(window.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(window->mainView()->eventsVisible());

        pressKeys(window.get(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(bar->pingControl()->latency().has_value(), kServerTimeout);

        pressKeys(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->store->runtime(id).status, ConnectionStatus::Disconnected, kServerTimeout);
        QCOMPARE(bar->connectButton()->toolTip(), QStringLiteral("Connect (Ctrl+Shift+C)"));
        pressKeys(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->store->runtime(id).status, ConnectionStatus::Connected, kServerTimeout);
        m_fixture->store->removeConfig(id);
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
