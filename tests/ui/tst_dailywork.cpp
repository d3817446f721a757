// Daily work in the real window at its smallest size, against the reference server over stdio:
// the keyboard alone, list filters, results to read and copy, and the call history that
// outlives a restart and turns into a command line that runs.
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
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>
#include <QtTest>

using namespace corvanta;
using test::showFeature;

namespace {

// In milliseconds, the longest wait for anything that needs a server's answer.
constexpr int kServerTimeout = 30000;

// Shows the tools view and returns it once it has tools. It gives null both when the view is of
// another class and when the tools do not arrive in time, so callers check the pointer once.
ToolsView *loadedTools(MainWindow &window)
{
    auto *tools = qobject_cast<ToolsView *>(showFeature(window, QStringLiteral("tools")));
    if (tools && !test::waitFor([&] { return !tools->isLoading() && !tools->tools().empty(); }, kServerTimeout))
        return nullptr;
    return tools;
}

// The names the two groups show, in order.
QStringList shownTools(ToolsView *tools)
{
    // The read group comes before the write group whatever order the server lists its tools in,
    // and the expected lists in the tests follow that. A hidden group adds nothing, even if its
    // list has items.
    QStringList out;
    for (ui::ToolGroup *group : {tools->readGroup(), tools->writeGroup()}) {
        if (!group->isVisible())
            continue;
        for (int i = 0; i < group->list()->count(); ++i)
            out << group->list()->item(i).name;
    }
    return out;
}

// The first line edit found below the form, or null when it has none. Callers that use it
// unchecked have selected echo, which has a message field.
QLineEdit *firstTextField(QWidget *form)
{
    const auto edits = form->findChildren<QLineEdit *>();
    return edits.isEmpty() ? nullptr : edits.front();
}

// The text of the result's first text block.
QString firstText(const SharedJson &result)
{
    // A null pointer means there is no result yet. This and any other missing part give an empty
    // string, so a comparison fails with a readable message instead of a crash.
    if (!result)
        return {};
    const Json *content = member(*result, "content");
    // The block at index 0 is the only one read, and only when the content is an array that is not
    // empty.
    return content && content->is_array() && !content->empty() ? ui::memberText(content->at(0), "text") : QString();
}

// Without a target the key goes to whatever has the focus at that moment. That is what stepping
// with Tab needs, as the focus moves with each press.
void pressKeys(QWidget *target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(target ? target : QApplication::focusWidget(), key, modifiers);
}

} // namespace

class TestDailyWork : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::StoreFixture> m_fixture;
    // The id under which the shared store knows the reference server.
    QString m_everything;

    // An earlier test may have made its own server active, so the reference server is chosen again
    // before the window opens.
    std::unique_ptr<MainWindow> openEverything()
    {
        m_fixture->store->setActiveConfig(m_everything);
        return test::openSmallestWindow(m_fixture->store.get());
    }

private slots:
    void initTestCase()
    {
        // The look is settled before any window exists, and the connection is made once because
        // starting a server for each test would be slow.
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        ui::Theme::instance().apply();
        m_fixture = std::make_unique<test::StoreFixture>();
        m_everything = m_fixture->addEverything();
        QVERIFY(m_fixture->connect(m_everything));
    }
    // By now the tests have destroyed their windows, which use the store.
    void cleanupTestCase() { m_fixture.reset(); }

    // Find the tool, fill its field, reach the button and run it without the mouse.
    void keyboardAloneRunsATool()
    {
        auto window = openEverything();
        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);
        // The tooltip must name the very shortcut that is pressed next.
        QCOMPARE(tools->filter()->edit()->toolTip(), QStringLiteral("Filter tools (Ctrl+F)"));
        // Sent to the window and not to the field, because the shortcut has to work before the
        // filter has the focus.
        pressKeys(window.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_COMPARE(QApplication::focusWidget(), tools->filter()->edit());
        QTest::keyClicks(tools->filter()->edit(), QStringLiteral("echo"));
        // Besides testing the filter, this guarantees that the list is not empty when its first
        // entry is read below.
        QVERIFY(shownTools(tools).contains(QStringLiteral("echo")));
        pressKeys(tools->filter()->edit(), Qt::Key_Down);
        // Down in the filter field selects the first tool shown. The fallback to an empty string
        // keeps the comparison valid while nothing is selected yet.
        QTRY_COMPARE(tools->selectedName().value_or(QString()), shownTools(tools).front());
        // The filter also searches titles and descriptions, so another tool could come first. The
        // rest needs echo's message field, hence a skip and not a failure.
        if (*tools->selectedName() != QLatin1String("echo"))
            QSKIP("another tool matches \"echo\" first");

        // Tab reaches the message field, then the run button.
        QTRY_VERIFY(tools->form());
        QLineEdit *message = firstTextField(tools->form());
        QVERIFY(message);
        // How many controls lie between the list and the field is left open. The limit of 20 turns
        // an unreachable field into a failed comparison instead of an endless loop.
        for (int i = 0; i < 20 && QApplication::focusWidget() != message; ++i)
            pressKeys(nullptr, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), message);
        QTest::keyClicks(message, QStringLiteral("by keys"));
        // From the field to the button is exactly one step, unlike the way to the field.
        pressKeys(message, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), tools->runButton());
        // Going back shows that the order holds in both directions, and returns the focus to the
        // field for the shortcut.
        pressKeys(nullptr, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), message);

        // The run starts from inside the field, and the view must count as running at once.
        pressKeys(message, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(tools->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!tools->isRunning(), kServerTimeout);
        // The answer contains the typed text, so the keys reached the server and not just the
        // field.
        QCOMPARE(firstText(tools->result()), QStringLiteral("Echo: by keys"));
    }

    void arrowsCrossGroupsAndRowsHaveNames()
    {
        auto window = openEverything();
        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);
        ui::ToolItemList *read = tools->readGroup()->list();
        ui::ToolItemList *write = tools->writeGroup()->list();
        // Both lists need a tool, as the last of one and the first of the other are read below.
        QVERIFY(read->count() > 0 && write->count() > 0);
        const QString lastRead = read->item(read->count() - 1).name;
        // The focus is set separately, since the arrow keys go to the list that has it.
        tools->selectTool(lastRead);
        read->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), read);
        // From the last read tool, Down leads to the first write tool. The focus must move along,
        // because the next key press goes to the list that holds it.
        pressKeys(read, Qt::Key_Down);
        QCOMPARE(*tools->selectedName(), write->item(0).name);
        QCOMPARE(QApplication::focusWidget(), write);
        pressKeys(write, Qt::Key_Up);
        QCOMPARE(*tools->selectedName(), lastRead);
        QCOMPARE(QApplication::focusWidget(), read);
        // A closed group opens to take the selection.
        tools->writeGroup()->setOpen(false);
        // The last read tool is still selected, so a single Down has to enter the closed group.
        pressKeys(read, Qt::Key_Down);
        QVERIFY(tools->writeGroup()->isOpen());
        QCOMPARE(*tools->selectedName(), write->item(0).name);
        // Up on the first tool of all and Down on the last go nowhere.
        tools->selectTool(read->item(0).name);
        // There is nothing above the first read tool, so the selection must stay where it is.
        pressKeys(read, Qt::Key_Up);
        QCOMPARE(*tools->selectedName(), read->item(0).name);

        // Every painted row is a list item with the text it shows.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(write);
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->childCount(), write->count());
        // Selecting row 1 gives the loop one row that must report itself selected while the others
        // must not.
        tools->selectTool(write->item(1).name);
        for (int row = 0; row < write->count(); ++row) {
            QAccessibleInterface *item = list->child(row);
            QVERIFY(item);
            QCOMPARE(item->role(), QAccessible::ListItem);
            QCOMPARE(item->text(QAccessible::Name), write->item(row).label);
            QCOMPARE(item->state().selected, row == 1);
            // The way back from child to index must agree with the way there, or a reader would
            // lose its place.
            QCOMPARE(list->indexOfChild(item), row);
            // Only the sizes are compared, because accessible rectangles are given in screen
            // coordinates.
            QCOMPARE(item->rect().size(), write->itemRect(row).size());
        }
    }

    void topBarShortcutsWorkAndAreNamed()
    {
        // This test disconnects its server, so it uses one of its own and leaves the shared
        // connection alone.
        const QString id = m_fixture->addFixtureServer(QStringLiteral("keys"), QStringLiteral("tools-server.js"));
        QVERIFY(m_fixture->connect(id));
        // Opened directly, because openEverything would make the reference server active instead.
        auto window = test::openSmallestWindow(m_fixture->store.get());
        TopBar *bar = window->mainView()->topBar();
        QTRY_VERIFY(bar->pingControl());
        // The tooltip names what a click would do now, so it reads "Disconnect" here and must
        // change once the connection is closed.
        QCOMPARE(bar->connectButton()->toolTip(), QStringLiteral("Disconnect (Ctrl+Shift+C)"));
        QCOMPARE(bar->findChild<QToolButton *>(QStringLiteral("EventsButton"))->toolTip(), QStringLiteral("Events (Ctrl+Shift+E)"));
        QCOMPARE(bar->findChild<QPushButton *>(QStringLiteral("PingButton"))->toolTip(), QStringLiteral("Ping (Ctrl+Shift+P)"));

        QVERIFY(window->mainView()->eventsVisible());
        // Pressed twice: the first press hides the panel and the second brings it back.
        pressKeys(window.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!window->mainView()->eventsVisible());
        pressKeys(window.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(window->mainView()->eventsVisible());

        pressKeys(window.get(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        // The latency has no value until the answer to the ping is in.
        QTRY_VERIFY_WITH_TIMEOUT(bar->pingControl()->latency().has_value(), kServerTimeout);

        pressKeys(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        // The status is read from the store again on each retry, since the connection closes in
        // the background.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->store->runtime(id).status, ConnectionStatus::Disconnected, kServerTimeout);
        // No wait here: as soon as the store says the server is disconnected, the button must say
        // so too.
        QCOMPARE(bar->connectButton()->toolTip(), QStringLiteral("Connect (Ctrl+Shift+C)"));
        pressKeys(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->store->runtime(id).status, ConnectionStatus::Connected, kServerTimeout);
        // Removed so that later tests do not find this server in the shared store.
        m_fixture->store->removeConfig(id);
    }

    void filtersMatchNameTitleAndDescription()
    {
        // "widget" occurs in a different place in each of the first three tools: in alpha's
        // description, beta's title and gamma's name. delta has it nowhere. The read-only hint
        // puts gamma into the read group, ahead of the others.
        const Json script = {{"tools",
            {{{"name", "alpha"}, {"title", "First"}, {"description", "Counts the Widgets"}, {"inputSchema", {{"type", "object"}}}},
                {{"name", "beta"}, {"title", "Widget maker"}, {"inputSchema", {{"type", "object"}}}},
                {{"name", "gamma-widgetless"}, {"annotations", {{"readOnlyHint", true}}}, {"inputSchema", {{"type", "object"}}}},
                {{"name", "delta"}, {"inputSchema", {{"type", "object"}}}}}}};
        const QString id =
            m_fixture->addFixtureServer(QStringLiteral("filter"), QStringLiteral("tools-server.js"), "'" + toQString(script.dump()) + "'");
        QVERIFY(m_fixture->connect(id));
        auto window = test::openSmallestWindow(m_fixture->store.get());
        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);
        ui::ListFilter *filter = tools->filter();
        QVERIFY(filter->edit()->focusPolicy() & Qt::TabFocus);
        // The expected names are in the order shownTools gives: gamma from the read group first,
        // then the write group in the server's order.
        const struct
        {
            QString typed;
            QStringList shown;
        } cases[] = {
            {"WIDGET", {"gamma-widgetless", "alpha", "beta"}}, // description, title, name; any case
            {"  maker ", {"beta"}}, // surrounding spaces do not count
            {"first", {"alpha"}},
            {"zzz", {}},
            {"", {"gamma-widgetless", "alpha", "beta", "delta"}},
        };
        for (const auto &c : cases) {
            // The text is cleared and typed anew for each case, so no case builds on the one
            // before it.
            filter->edit()->clear();
            QTest::keyClicks(filter->edit(), c.typed);
            QCOMPARE(shownTools(tools), c.shown);
            // The label saying that nothing matches appears exactly when the list is empty, as for
            // "zzz".
            QCOMPARE(filter->noMatchLabel()->isVisible(), c.shown.isEmpty());
            // The count is of all the tools the server has and does not follow the filter, so it
            // stays at 4 in every case.
            QCOMPARE(tools->countLabel()->text(), QStringLiteral("4 tools"));
        }
        // Escape empties the field; a reload keeps the filter applied.
        QTest::keyClicks(filter->edit(), QStringLiteral("delta"));
        pressKeys(filter->edit(), Qt::Key_Escape);
        QCOMPARE(filter->edit()->text(), QString());
        QTest::keyClicks(filter->edit(), QStringLiteral("delta"));
        tools->reload();
        QTRY_VERIFY_WITH_TIMEOUT(!tools->isLoading(), kServerTimeout);
        // The reload fetches the tools again while the field keeps its text, so the new list must
        // be filtered without another key press.
        QCOMPARE(shownTools(tools), QStringList{"delta"});
        // The window goes first, so that none is showing the server when it is removed.
        window.reset();
        m_fixture->store->removeConfig(id);

        // Prompts and resources of the reference server: what shows is what matches.
        auto everything = openEverything();
        auto *prompts = qobject_cast<PromptsView *>(showFeature(*everything, QStringLiteral("prompts")));
        // With fewer than two prompts the filter could not hide one and still show another.
        QTRY_VERIFY_WITH_TIMEOUT(prompts && !prompts->isLoading() && prompts->items().size() > 1, kServerTimeout);
        const QString title = prompts->items().last()->title();
        // Typed in capitals, so that a match also proves that case does not matter.
        QTest::keyClicks(prompts->filter()->edit(), title.toUpper());
        int hidden = 0;
        for (ui::SideListItem *item : prompts->items()) {
            // Checked in one direction only: a prompt with the text in its title must show, but
            // others may show as well, because of a match elsewhere.
            if (item->title().contains(title, Qt::CaseInsensitive))
                QVERIFY2(item->isVisible(), qPrintable(item->title()));
            // A bool adds 0 or 1, so this counts the hidden rows. The check after the loop fails
            // if the filter hid nothing.
            hidden += !item->isVisible();
        }
        QVERIFY(hidden > 0);

        auto *resources = qobject_cast<ResourcesView *>(showFeature(*everything, QStringLiteral("resources")));
        QTRY_VERIFY_WITH_TIMEOUT(resources && !resources->isLoading() && resources->resourceItems().size() > 1, kServerTimeout);
        const QString uri = resources->resourceItems().at(0)->subtitle();
        QTest::keyClicks(resources->filter()->edit(), uri);
        QStringList visible;
        // Resource templates are filtered by the same field, so they are collected together with
        // the resources.
        for (ui::SideListItem *item : resources->resourceItems() + resources->templateItems())
            if (item->isVisible())
                visible << item->subtitle();
        QVERIFY(visible.contains(uri));
        QVERIFY(visible.size() < resources->resourceItems().size());
        // Stricter than for the prompts: a whole URI is typed, so each row still showing must
        // contain it.
        for (const QString &shown : visible)
            QVERIFY2(shown.contains(uri), qPrintable(shown));
    }

    void resultsCanBeReadWholeAndCopied()
    {
        auto window = openEverything();
        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);

        // The output schema's check, as a line.
        tools->selectTool(QStringLiteral("get-structured-content"));
        QTRY_VERIFY(tools->form());
        // The tool's one choice is shown as a combo box, and the first one found in the form is
        // taken.
        auto *location = tools->form()->findChild<QComboBox *>();
        QVERIFY(location);
        // Setting the index from code does not emit activated(), which is why the signal is sent
        // by hand on the next line. Without it the form would not hear of the choice.
        location->setCurrentIndex(location->findText(QStringLiteral("Chicago")));
        emit location->activated(location->currentIndex()); // as a user's pick does
        QTRY_VERIFY(tools->runButton()->isEnabled());
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(tools->result(), kServerTimeout);
        auto *check = tools->resultSection()->findChild<QLabel *>(QStringLiteral("outputSchemaCheck"));
        QVERIFY(check);
        // The verdict may be shown a little after the result arrives, so it is waited for.
        QTRY_VERIFY(check->isVisible());
        QCOMPARE(check->text(), QStringLiteral("Valid against the output schema"));

        // Annotations with their block, an image that opens at its own size, and the raw result.
        tools->selectTool(QStringLiteral("get-annotated-message"));
        QTRY_VERIFY(tools->form());
        auto *kind = tools->form()->findChild<QComboBox *>();
        kind->setCurrentIndex(kind->findText(QStringLiteral("error")));
        emit kind->activated(kind->currentIndex());
        // The check box asks for an image in the answer, which the picture checks below depend on.
        // click() takes the same path as a user's click.
        auto *image = tools->form()->findChild<QCheckBox *>();
        QVERIFY(image);
        image->click();
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(tools->result(), kServerTimeout);
        QTRY_VERIFY(tools->resultSection());
        // The annotations are looked for inside the first block itself, so a label elsewhere in
        // the result would not do. The "error" choice is expected to give priority 1 and both
        // audiences.
        const auto blocks = tools->resultSection()->findChildren<ui::ContentBlockView *>();
        QVERIFY(!blocks.isEmpty());
        auto *annotations = blocks.front()->findChild<QLabel *>(QStringLiteral("blockAnnotations"));
        QVERIFY(annotations);
        QVERIFY2(annotations->text().contains(QStringLiteral("priority: 1")), qPrintable(annotations->text()));
        QVERIFY(annotations->text().contains(QStringLiteral("audience: user, assistant")));

        auto *picture = tools->resultSection()->findChild<ui::ImageView *>();
        QVERIFY(picture && picture->isValid());
        // Clicked where it shows: scrolled into view first, as a user would.
        QTRY_VERIFY(picture->isVisible() && picture->height() > 0);
        // The result may still be growing: scroll again until the picture's corner is on screen.
        auto *detail = tools->findChild<QScrollArea *>(QStringLiteral("toolDetailScroll"));
        // The comma lets each retry scroll first and then test. The visible region leaves out what
        // the scroll area cuts off, and 4,4 is the very point clicked next.
        QTRY_VERIFY((detail->ensureWidgetVisible(picture), picture->visibleRegion().contains(QPoint(4, 4))));
        QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(4, 4));
        QTRY_VERIFY(picture->fullSizeWindow() && picture->fullSizeWindow()->isVisible());
        auto *full = picture->fullSizeWindow()->findChild<QLabel *>(QStringLiteral("fullSizePicture"));
        // The window shows the picture in the size it came in, not scaled to fit.
        QCOMPARE(full->pixmap().size(), picture->image().size());
        picture->fullSizeWindow()->close();

        auto *raw = tools->resultSection()->findChild<ui::JsonViewer *>(QStringLiteral("rawResult"));
        QVERIFY(raw);
        // The raw view is still closed, so the copy below shows that it need not be opened first.
        QVERIFY(!raw->isExpanded());
        // Emptied so that text left from an earlier copy cannot pass for this one.
        QApplication::clipboard()->clear();
        QTest::mouseClick(raw->copyButton(), Qt::LeftButton);
        // The copy is parsed and compared as JSON, so its layout does not matter but every value
        // does.
        const std::optional<Json> copied = parseJson(toStd(QApplication::clipboard()->text()));
        QVERIFY(copied);
        QCOMPARE(*copied, *tools->result());

        // The long base64 line wraps on demand: no sideways scrolling, the same text.
        raw->setExpanded(true);
        ui::CodeTextView *body = raw->body();
        QTRY_VERIFY(body && body->isVisible());
        // Counted before wrapping, when each line takes one row. The comparisons below build on
        // it.
        const int rows = body->lineCount();
        // Proves that a line really is wider than the view, without which wrapping would have
        // nothing to do.
        QTRY_VERIFY(body->horizontalScrollBar()->maximum() > 0);
        QTest::mouseClick(raw->wrapButton(), Qt::LeftButton);
        QVERIFY(body->wrapsLines());
        QVERIFY(body->lineCount() > rows);
        QCOMPARE(body->horizontalScrollBar()->maximum(), 0);
        // The rows that continue a wrapped line have the number 0. If the second of three lines
        // wraps into four rows, there are 6 rows, of which 3 are numbered, as many as before.
        int numbered = 0;
        for (int row = 0; row < body->lineCount(); ++row)
            numbered += body->lineNumberOf(row) != 0;
        QCOMPARE(numbered, rows);
        body->selectAll();
        // Wrapping changes what is shown and not the text, so no line breaks may slip into the
        // selection.
        QCOMPARE(body->selectedText(), raw->displayText());
        QTest::mouseClick(raw->wrapButton(), Qt::LeftButton);
        QCOMPARE(body->lineCount(), rows);
    }

    void eachToolKeepsItsArguments()
    {
        auto window = openEverything();
        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);
        // The first call selects echo and may bring back remembered arguments. The second finds it
        // already selected and so empties the form.
        tools->selectTool(QStringLiteral("echo"));
        tools->selectTool(QStringLiteral("echo")); // afresh: an earlier test ran it
        QTRY_VERIFY(tools->form());
        QCOMPARE(firstTextField(tools->form())->text(), QString());
        QTest::keyClicks(firstTextField(tools->form()), QStringLiteral("kept"));
        tools->selectTool(QStringLiteral("get-sum"));
        QTRY_VERIFY(tools->form());
        // What was typed for echo must not appear in another tool's arguments.
        QCOMPARE(tools->values(), Json::object());
        tools->selectTool(QStringLiteral("echo"));
        // Both the values and the field are checked, since one could come back without the other.
        QCOMPARE(tools->values(), Json({{"message", "kept"}}));
        QCOMPARE(firstTextField(tools->form())->text(), QStringLiteral("kept"));
        // Also in a new view of the same connection.
        window = openEverything();
        tools = loadedTools(*window);
        tools->selectTool(QStringLiteral("echo"));
        QCOMPARE(firstTextField(tools->form())->text(), QStringLiteral("kept"));
        // The selected tool clicked again starts afresh.
        tools->selectTool(QStringLiteral("echo"));
        QCOMPARE(tools->values(), Json::object());
        QCOMPARE(firstTextField(tools->form())->text(), QString());
    }

    // Calls made, the window and store closed, opened again over the same data folder: the calls
    // are listed and one of them runs again; its command line runs too.
    void historyOutlivesARestart()
    {
        test::TempHome home;
        QString configId;
        QString command;
        const auto runEcho = [](ToolsView *tools, const QString &text) {
            tools->selectTool(QStringLiteral("echo"));
            QLineEdit *field = firstTextField(tools->form());
            field->clear();
            QTest::keyClicks(field, text);
            tools->runTool();
            return test::waitFor([&] { return !tools->isRunning() && tools->result(); }, kServerTimeout);
        };
        {
            host::KeyValueStore storage;
            ConnectionStore store(&storage, nullptr);
            test::waitTask(store.load());
            Connector connector;
            connector.attach(store);
            configId = store.addConfig(QStringLiteral("Everything"));
            store.updateConfig(configId,
                {{"stdio",
                    {{"command", "node"}, {"args", "\"" + toStd(test::everythingServerScript()) + "\" stdio"}, {"env", Json::object()}}}});
            store.setActiveConfig(configId);
            test::waitTask(store.connect(configId));
            auto window = test::openSmallestWindow(&store);
            ToolsView *tools = loadedTools(*window);
            QVERIFY(tools);
            QVERIFY(runEcho(tools, QStringLiteral("first call")));
            QVERIFY(runEcho(tools, QStringLiteral("it's second")));
            QTest::mouseClick(tools->historyButton(), Qt::LeftButton);
            QTRY_VERIFY(tools->historyView());
            const QList<QWidget *> rows = tools->historyView()->rows();
            QCOMPARE(rows.size(), 2);
            QCOMPARE(
                rows[0]->findChild<QLabel *>(QStringLiteral("historyArguments"))->text(), QStringLiteral("{\"message\":\"it's second\"}"));
            QCOMPARE(rows[0]->findChild<QLabel *>(QStringLiteral("historyOutcome"))->text(), QStringLiteral("ok"));
            QVERIFY(rows[0]->findChild<QLabel *>(QStringLiteral("historyWhen"))->text().endsWith(QStringLiteral(" ms")));
            QTest::mouseClick(rows[0]->findChild<QPushButton *>(QStringLiteral("historyCopyCli")), Qt::LeftButton);
            command = QApplication::clipboard()->text();
            // The connection by its name, the program by its name: it is not beside the test.
            QVERIFY2(command.startsWith("corvanta-cli --config Everything tools/call echo "), qPrintable(command));

            // Beside the store's file, private as the store is.
            const QFileInfo file(QFileInfo(storage.filePath()).dir().filePath(QString::fromLatin1(CallHistory::kFileName)));
            QVERIFY(file.exists());
            QCOMPARE(
                file.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
            window.reset();
            test::waitTask(connector.closeConnection(*store.runtime(configId).connectionId));
        }

        // The copied command line runs as it stands.
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", test::binaryDir() + "/bin:" + env.value("PATH"));
        shell.setProcessEnvironment(env);
        shell.start("sh", {"-c", command});
        QVERIFY(shell.waitForFinished(60000));
        QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
        QVERIFY2(shell.readAllStandardOutput().contains("Echo: it's second"), qPrintable(command));

        host::KeyValueStore storage;
        ConnectionStore store(&storage, nullptr);
        test::waitTask(store.load());
        Connector connector;
        connector.attach(store);
        store.setActiveConfig(configId);
        test::waitTask(store.connect(configId));
        auto window = test::openSmallestWindow(&store);
        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);
        tools->showHistory();
        QTRY_VERIFY(tools->historyView());
        QTRY_COMPARE(tools->historyView()->rows().size(), 2); // the file is read off the GUI thread
        QList<QWidget *> rows = tools->historyView()->rows();
        QTest::mouseClick(rows[1]->findChild<QPushButton *>(QStringLiteral("historyRerun")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!tools->isShowingHistory() && !tools->isRunning() && tools->result(), kServerTimeout);
        QCOMPARE(firstText(tools->result()), QStringLiteral("Echo: first call"));
        QCOMPARE(firstTextField(tools->form())->text(), QStringLiteral("first call"));
        CallHistory *history = CallHistory::of(&store);
        QCOMPARE(history->calls(configId).size(), 3);
        QCOMPARE(history->calls(configId).front().arguments, Json({{"message", "first call"}}));

        // Turned off: what was written goes, and nothing more is written; the run's calls stay listed.
        tools->showHistory();
        QTRY_VERIFY(tools->historyView());
        tools->historyView()->keepBox()->setChecked(false);
        QVERIFY(!host::KeyValueStore({}, QString::fromLatin1(CallHistory::kFileName)).contains(configId));
        QVERIFY(runEcho(tools, QStringLiteral("unkept")));
        QVERIFY(!host::KeyValueStore({}, QString::fromLatin1(CallHistory::kFileName)).contains(configId));
        QCOMPARE(history->calls(configId).size(), 4);
        tools->showHistory();
        QTRY_VERIFY(tools->historyView());
        QVERIFY(!tools->historyView()->keepBox()->isChecked());
        tools->historyView()->keepBox()->setChecked(true);
        QVERIFY(host::KeyValueStore({}, QString::fromLatin1(CallHistory::kFileName)).contains(configId));

        // Removed with its configuration.
        window.reset();
        test::waitTask(connector.closeConnection(*store.runtime(configId).connectionId));
        store.removeConfig(configId);
        QVERIFY(history->calls(configId).isEmpty());
        QVERIFY(!host::KeyValueStore({}, QString::fromLatin1(CallHistory::kFileName)).contains(configId));
    }
};

// Supplies main() with a QApplication, which the focus, clipboard and widget checks need.
QTEST_MAIN(TestDailyWork)
#include "tst_dailywork.moc"
