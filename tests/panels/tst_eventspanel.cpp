#include "PanelsFixture.h"

#include "ui/common/EmptyState.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"
#include "ui/render/JsonViewer.h"
#include "ui/workspace/EventsPanel.h"
#include "ui/workspace/EventsPanelDock.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/TopBar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

// Given to addFixture, this replaces the fixture server's default capabilities. The logging entry
// is what makes the panel offer its level selector.
const Json kLoggingCaps = {{"tools", Json::object()}, {"logging", Json::object()}};

void flood(test::PanelsFixture &f, int count)
{
    auto task = f.requester->request(mcp::MethodId::CallTool, Json{{"name", "flood"}, {"arguments", {{"count", count}}}});
    waitTask(std::move(task));
}

// The message numbers of the drawn log rows ("message 7 of 700" gives 7).
QList<int> drawnMessages(const EventsPanel &panel)
{
    // A row without a viewer, or whose text has no "message ", counts as -1, which is how a tool
    // call shows up. Otherwise the number starts 8 characters after the match, the length of
    // "message ", and ends at the next blank.
    QList<int> out;
    for (EventRow *row : panel.rows()) {
        const QString text = row->viewers().isEmpty() ? QString() : row->viewers()[0]->displayText();
        const int at = text.indexOf("message ");
        out.append(at < 0 ? -1 : text.mid(at + 8).section(' ', 0, 0).toInt());
    }
    return out;
}

// Also true when there is nothing to scroll, as value and maximum are then equal. A test that
// means a real scroll position has to check that the maximum is above 0 first.
bool atBottom(const EventsPanel &panel)
{
    const QScrollBar *bar = panel.body()->verticalScrollBar();
    return bar->value() == bar->maximum();
}

// Records every width a widget takes.
class WidthWatch : public QObject
{
public:
    // The list belongs to the caller and has to outlive the watch, which keeps just the pointer.
    WidthWatch(QWidget *widget, QList<int> *widths) : m_widths(widths) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            m_widths->append(static_cast<QResizeEvent *>(event)->size().width());
        // Returning false lets the event go on to the widget; true would swallow the resize.
        return false;
    }

private:
    QList<int> *m_widths;
};

// A window holding one panel, shown offscreen.
struct PanelWindow
{
    QWidget window;
    EventsPanel *panel;
    // The panel gets plain pointers to the fixture's store and requester, so the fixture must be
    // declared first and destroyed last. The panel itself is a child of the window and goes with
    // it. Without a close callback the panel has no close button.
    PanelWindow(test::PanelsFixture &f, std::function<void()> close = {})
    {
        auto *layout = new QVBoxLayout(&window);
        panel = new EventsPanel(f.store.get(), f.requester.get(), std::move(close), &window);
        layout->addWidget(panel);
        window.resize(440, 700);
        window.show();
    }
};

} // namespace

class TestEventsPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ui::Theme::instance().apply();
        // A static setting that holds for the tests that follow, so the dock takes a new width
        // without animation. mainViewDocksThePanel switches it off for a moment.
        EventsPanelDock::setReducedMotion(true);
    }
    void init()
    {
        // Drawing into an empty device (an icon asked for at 0×0) only shows up as this warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QPainter")));
    }

    void levelSelectorAndLiveLogMessages()
    {
        test::PanelsFixture f;
        const QString id = f.addEverything();
        QVERIFY(f.connect(id));
        const QString live = f.liveId(id);

        bool closed = false;
        PanelWindow w(f, [&closed] { closed = true; });
        EventsPanel *panel = w.panel;
        QVERIFY(!panel->isReady());
        QVERIFY(panel->spinner()->isVisibleTo(&w.window)); // the handshake is already in the log
        QTRY_VERIFY(panel->isReady());
        QVERIFY(!panel->spinner()->isVisibleTo(&w.window));
        QCOMPARE(panel->liveId(), std::optional<QString>(live));
        QVERIFY(panel->recordCount() >= 2);
        QCOMPARE(panel->countLabel()->text(), QString::number(panel->recordCount()) + " events");
        const auto rowFor = [&](const QString &method) -> EventRow * {
            for (EventRow *row : panel->rows())
                if (row->methodText() == method)
                    return row;
            return nullptr;
        };
        EventRow *initialize = rowFor("initialize");
        EventRow *connected = rowFor("connected");
        QVERIFY(initialize && connected);
        // Between them, the notification we send once the handshake is done.
        QCOMPARE(panel->rows().indexOf(connected), panel->rows().indexOf(initialize) + 2);
        QCOMPARE(panel->rows()[panel->rows().indexOf(initialize) + 1]->methodText(), QString("notifications/initialized"));
        QCOMPARE(initialize->directionIcon(), QString("arrow-up-right"));
        QCOMPARE(connected->directionIcon(), QString("info"));
        QCOMPARE(connected->messageText(), QString("Connected to mcp-servers/everything"));
        QVERIFY(connected->viewers().isEmpty());
        // Request and response open, in that order.
        const QList<ui::JsonViewer *> init = initialize->viewers();
        QCOMPARE(init.size(), 2);
        QCOMPARE(init[0]->label(), QString("Request"));
        QCOMPARE(init[1]->label(), QString("Response"));
        QVERIFY(init[0]->isExpanded() && init[1]->isExpanded());
        QVERIFY(init[0]->body() && init[1]->body());

        // Header: logging selector at "info", clear and close.
        QVERIFY(panel->hasLogging());
        QComboBox *box = panel->levelSelector();
        QVERIFY(box->isVisible());
        QCOMPARE(box->size(), QSize(96, 28));
        QCOMPARE(box->currentText(), QString("info"));
        QCOMPARE(box->placeholderText(), QString("Log level"));
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items.append(box->itemText(i));
        QCOMPARE(items, QStringList({"debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"}));
        QCOMPARE(panel->clearButton()->toolTip(), QString("Clear events"));
        QCOMPARE(panel->closeButton()->toolTip(), QString("Close panel"));
        QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
        QVERIFY(closed);

        // Picking a level sends it at once; the gateway's record shows in the panel.
        box->setCurrentIndex(0);
        emit box->activated(0);
        QCOMPARE(panel->level(), QString("debug"));
        QTRY_VERIFY(rowFor("logging/setLevel"));
        QCOMPARE(Json::parse(rowFor("logging/setLevel")->viewers()[0]->displayText().toStdString()), Json({{"level", "debug"}}));

        // The simulated logging sends one message at once, at a random level: all levels pass "debug".
        auto start = f.requester->request(mcp::MethodId::CallTool, Json{{"name", "toggle-simulated-logging"}});
        waitTask(std::move(start));
        QTRY_VERIFY_WITH_TIMEOUT(rowFor("notifications/message"), 10000);
        EventRow *message = rowFor("notifications/message");
        QVERIFY2(EventsPanel::levels().contains(message->levelText()), qPrintable(message->levelText()));
        QCOMPARE(message->directionIcon(), QString("arrow-down-left"));
        const auto kept = f.connector->snapshotEvents(live);
        const auto record = std::find_if(kept.begin(), kept.end(), [&](const EventRecord &r) { return r.id == message->recordId(); });
        QVERIFY(record != kept.end());
        QCOMPARE(message->levelText(), *record->level);
        QCOMPARE(message->timeText(), EventRow::formatTime(record->ts));
        QVERIFY(QRegularExpression("\\d{1,2}:\\d{2}:\\d{2}").match(message->timeText()).hasMatch());
        QTRY_COMPARE(panel->rows().last()->recordId(), f.connector->snapshotEvents(live).back().id);
        QTRY_VERIFY(atBottom(*panel));
        auto stop = f.requester->request(mcp::MethodId::CallTool, Json{{"name", "toggle-simulated-logging"}});
        waitTask(std::move(stop));

        // A failed request shows its error, open.
        try {
            auto failing = f.requester->request(mcp::MethodId::ReadResource, Json{{"uri", "demo://resource/dynamic/text/abc"}});
            waitTask(std::move(failing));
        } catch (const McpRequestError &) { }
        QTRY_VERIFY(rowFor("resources/read"));
        const QList<ui::JsonViewer *> failed = rowFor("resources/read")->viewers();
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed[1]->label(), QString("Error"));
        QVERIFY(failed[1]->isExpanded());
        QCOMPARE(Json::parse(failed[1]->displayText().toStdString())["name"], Json("McpError"));
    }

    void sevenHundredRecordsDrawFiftyAndPageBack()
    {
        test::PanelsFixture f;
        const QString id = f.addFixture("Flood", kLoggingCaps);
        QVERIFY(f.connect(id));
        const QString live = f.liveId(id);
        flood(f, 700);
        // 2 handshake records + 700 notifications + the tool call: the log keeps the last 500.
        QTRY_COMPARE(f.connector->snapshotEvents(live).size(), std::size_t(500));

        PanelWindow w(f);
        EventsPanel *panel = w.panel;
        QTRY_VERIFY(panel->isReady());
        QCOMPARE(panel->countLabel()->text(), QString("500 events"));
        // Rows are made a few at a time, newest first, until the 50 stand.
        QVERIFY(panel->rows().size() <= EventsPanel::kRowsPerPass);
        QCOMPARE(panel->rows().last()->methodText(), QString("tools/call"));
        QTRY_COMPARE(panel->rows().size(), 50);
        QCOMPARE(panel->hiddenCount(), 450);
        QVERIFY(panel->loadOlderButton()->isVisible());
        QCOMPARE(panel->loadOlderButton()->text(), QString("Load 50 older · 450 hidden"));
        QCOMPARE(panel->rows().last()->methodText(), QString("tools/call"));
        QList<int> expected;
        for (int n = 652; n <= 700; ++n)
            expected.append(n);
        expected.append(-1); // the tool call's own record
        QCOMPARE(drawnMessages(*panel), expected);
        QTRY_VERIFY(panel->body()->verticalScrollBar()->maximum() > 0);
        QTRY_VERIFY(atBottom(*panel));

        // Older records come on top; the view does not jump to the bottom for them.
        QScrollBar *bar = panel->body()->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        const QList<EventRow *> before = panel->rows();
        QTest::mouseClick(panel->loadOlderButton(), Qt::LeftButton);
        QTRY_COMPARE(panel->rows().size(), 100);
        QCOMPARE(panel->loadOlderButton()->text(), QString("Load 50 older · 400 hidden"));
        QCOMPARE(drawnMessages(*panel).first(), 602);
        // The rows already drawn are the same widgets.
        QCOMPARE(panel->rows().mid(50), before);
        QTest::qWait(50);
        QVERIFY(!atBottom(*panel));

        // Reading older records, new ones are counted rather than drawn; the jump brings them.
        QVERIFY(panel->isPaused());
        flood(f, 3);
        QTRY_COMPARE(panel->newWhilePaused(), 4); // three messages and the call
        QCOMPARE(panel->rows().mid(50), before);
        QVERIFY(panel->newEventsButton()->isVisible());
        QTest::mouseClick(panel->newEventsButton(), Qt::LeftButton);
        QTRY_COMPARE(drawnMessages(*panel).mid(96, 3), QList<int>({1, 2, 3}));
        QTRY_VERIFY(atBottom(*panel));
        QVERIFY(panel->newEventsButton()->isHidden());
        QCOMPARE(panel->recordCount(), 500);
        QCOMPARE(panel->rows().size(), 100);
    }

    void readingOlderEventsPausesTheList()
    {
        test::PanelsFixture f;
        const QString id = f.addFixture("Flood", kLoggingCaps);
        QVERIFY(f.connect(id));
        flood(f, 60);
        PanelWindow w(f);
        EventsPanel *panel = w.panel;
        QTRY_COMPARE(panel->rows().size(), 50);
        QTRY_VERIFY(panel->body()->verticalScrollBar()->maximum() > 0 && atBottom(*panel));
        QVERIFY(!panel->isPaused());

        // Following: new records are drawn and kept in view.
        flood(f, 2);
        QTRY_COMPARE(drawnMessages(*panel).mid(47, 2), QList<int>({1, 2}));
        QTRY_VERIFY(atBottom(*panel));

        // The user scrolls up: the list holds still and counts what arrives.
        QScrollBar *bar = panel->body()->verticalScrollBar();
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        QVERIFY(panel->isPaused());
        const QList<EventRow *> before = panel->rows();
        const QList<int> shown = drawnMessages(*panel);
        flood(f, 5);
        QTRY_COMPARE(panel->newWhilePaused(), 6);
        QTRY_VERIFY(panel->newEventsButton()->isVisible());
        QCOMPARE(panel->newEventsButton()->text(), QString("6 new ↓"));
        QCOMPARE(panel->rows(), before);
        QCOMPARE(drawnMessages(*panel), shown);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(panel->countLabel()->text(), QString::number(panel->recordCount()) + " events");
        // The button sits over the bottom of the list, inside it.
        const QRect button = panel->newEventsButton()->geometry();
        QVERIFY(panel->body()->rect().contains(button));
        QVERIFY(button.bottom() > panel->body()->height() / 2);

        // Scrolling back to the bottom by hand follows again, the waiting records drawn.
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        QVERIFY(!panel->isPaused());
        QTRY_COMPARE(drawnMessages(*panel).mid(44, 5), QList<int>({1, 2, 3, 4, 5}));
        QVERIFY(panel->newEventsButton()->isHidden());
        QCOMPARE(panel->newWhilePaused(), 0);
        QTRY_VERIFY(atBottom(*panel));
    }

    // Search reaches into the JSON of each record; the method filter hides periodic noise; each
    // answer carries how long it took.
    void searchMethodFilterAndDurations()
    {
        test::PanelsFixture f;
        const Json caps = {{"tools", Json::object()}, {"logging", Json::object()}, {"resources", Json::object()}};
        const QString id = f.addFixture("Flood", caps);
        QVERIFY(f.connect(id));
        flood(f, 20);
        for (int i = 0; i < 2; ++i) {
            auto ping = f.requester->request(mcp::MethodId::Ping);
            waitTask(std::move(ping));
        }
        auto read = f.requester->request(mcp::MethodId::ReadResource, Json{{"uri", "slow:answer"}});
        waitTask(std::move(read));
        // initialize, initialized, connected, 20 messages, the call, 2 pings, the read
        PanelWindow w(f);
        EventsPanel *panel = w.panel;
        QTRY_COMPARE(panel->rows().size(), 27);
        const auto methods = [panel] {
            QStringList out;
            for (EventRow *row : panel->rows())
                out << row->methodText();
            return out;
        };

        // Durations beside requests only, measured: the slow read took its 400 ms.
        for (EventRow *row : panel->rows()) {
            const bool request = row->methodText() == "tools/call" || row->methodText() == "ping" || row->methodText() == "resources/read";
            QCOMPARE(!row->durationText().isEmpty(), request);
        }
        const EventRecord &readRecord = panel->records().back();
        QCOMPARE(readRecord.method, QString("resources/read"));
        QVERIFY(readRecord.durationMs && *readRecord.durationMs >= 400 && *readRecord.durationMs < 10000);
        QCOMPARE(panel->rows().last()->durationText(), EventRow::formatDuration(*readRecord.durationMs));
        QCOMPARE(EventRow::formatDuration(184), QString("184 ms"));

        // Typed search, ignoring case, matching text inside the params.
        QTest::keyClicks(panel->searchField(), "MESSAGE 1");
        QTRY_COMPARE(panel->search(), QString("MESSAGE 1"));
        QCOMPARE(drawnMessages(*panel), QList<int>({1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
        QCOMPARE(panel->recordCount(), 27); // held, only not drawn
        // The field's clear button, there once text is, empties the search.
        auto *clear = panel->searchField()->findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction"));
        QVERIFY(clear);
        QToolButton *clearButton = nullptr;
        for (QToolButton *button : panel->searchField()->findChildren<QToolButton *>())
            if (button->defaultAction() == clear)
                clearButton = button;
        QVERIFY(clearButton);
        clearButton->click();
        QTRY_COMPARE(panel->search(), QString());
        QTRY_COMPARE(panel->rows().size(), 27);
        panel->setSearch("slow:answer"); // a value inside a request
        QTRY_COMPARE(methods(), QStringList({"resources/read"}));
        panel->setSearch("");
        QTRY_COMPARE(panel->rows().size(), 27);

        // The method filter, from its menu.
        QMenu *menu = panel->methodFilterButton()->menu();
        emit menu->aboutToShow();
        QAction *messages = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == "notifications/message")
                messages = action;
        QVERIFY(messages && messages->isChecked());
        messages->trigger();
        QCOMPARE(panel->hiddenMethods(), QSet<QString>({"notifications/message"}));
        QTRY_COMPARE(methods(),
            QStringList({"initialize", "notifications/initialized", "connected", "tools/call", "ping", "ping", "resources/read"}));
        emit menu->aboutToShow();
        for (QAction *action : menu->actions())
            if (action->text().startsWith("Hide pings"))
                action->trigger();
        QTRY_COMPARE(methods(), QStringList({"initialize", "notifications/initialized", "connected", "tools/call", "resources/read"}));
        // Hidden records arriving now are not drawn either.
        flood(f, 3);
        QTRY_COMPARE(panel->recordCount(), 31);
        QTRY_COMPARE(
            methods(), QStringList({"initialize", "notifications/initialized", "connected", "tools/call", "resources/read", "tools/call"}));
        emit menu->aboutToShow();
        menu->actions().first()->trigger(); // show all
        QTRY_COMPARE(panel->rows().size(), 31);
    }

    // A round of a call that asked for input names its round before the method, and a task's poll
    // its task, also when a row is reused for a record of another kind.
    void roundRowsSayTheirRound()
    {
        EventRecord round;
        round.id = 7;
        round.ts = 1000;
        round.direction = EventDirection::Incoming;
        round.method = "tools/call";
        round.call = "call-3";
        round.round = 2;
        EventRow row(round);
        QCOMPARE(row.methodText(), QString("round 2 · tools/call"));
        EventRecord plain = round;
        plain.id = 8;
        plain.call.reset();
        plain.round.reset();
        QCOMPARE(EventRow::shapeOf(plain), row.shape());
        row.setRecord(plain);
        QCOMPARE(row.methodText(), QString("tools/call"));
        // A task's poll names the task (its id's start) it belongs to.
        EventRecord poll = plain;
        poll.id = 9;
        poll.method = "tasks/get";
        poll.call = "task:7f3e9a41-5b2c-4d1e";
        row.setRecord(poll);
        QCOMPARE(row.methodText(), QString("task 7f3e9a41 · tasks/get"));
    }

    void fewRecordsOfferTheRest()
    {
        test::PanelsFixture f;
        const QString id = f.addFixture("Flood", kLoggingCaps);
        QVERIFY(f.connect(id));
        flood(f, 76); // with the handshake and the call: 80 records
        PanelWindow w(f);
        QTRY_VERIFY(w.panel->isReady());
        QCOMPARE(w.panel->recordCount(), 80);
        QCOMPARE(w.panel->loadOlderButton()->text(), QString("Load 30 older · 30 hidden"));
        QTest::mouseClick(w.panel->loadOlderButton(), Qt::LeftButton);
        QTRY_COMPARE(w.panel->rows().size(), 80);
        QVERIFY(w.panel->loadOlderButton()->isHidden());
        QCOMPARE(w.panel->rows().first()->methodText(), QString("initialize"));
    }

    void clearSwitchAndDisconnect()
    {
        test::PanelsFixture f;
        const QString a = f.addFixture("A", kLoggingCaps);
        QVERIFY(f.connect(a));
        const QString b = f.addFixture("B"); // no logging capability
        QVERIFY(f.connect(b));
        f.store->setActiveConfig(a);
        flood(f, 5);

        PanelWindow w(f);
        EventsPanel *panel = w.panel;
        QTRY_VERIFY(panel->isReady());
        QCOMPARE(panel->recordCount(), 9);
        QVERIFY(panel->levelSelector()->isVisible());
        QVERIFY(!panel->closeButton());

        QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
        QCOMPARE(panel->recordCount(), 0);
        QCOMPARE(panel->countLabel()->text(), QString("0 events"));
        QVERIFY(panel->rows().isEmpty());
        QVERIFY(panel->emptyState()->isVisible());
        QCOMPARE(panel->emptyState()->title(), QString("No notifications yet"));
        QCOMPARE(panel->emptyState()->hint(), QString("Server logs, resource updates and progress events stream here live."));
        QVERIFY(f.connector->snapshotEvents(f.liveId(a)).empty());

        // To B: its own log, and no selector without logging.
        f.store->setActiveConfig(b);
        QCOMPARE(panel->liveId(), std::optional<QString>(f.liveId(b)));
        QCOMPARE(panel->recordCount(), 3);
        QVERIFY(!panel->levelSelector()->isVisible());
        QVERIFY(!panel->hasLogging());

        // Back to A: nothing cleared returns; what came after the clearing does.
        flood(f, 0); // B's own call
        f.store->setActiveConfig(a);
        QCOMPARE(panel->recordCount(), 0);
        flood(f, 1);
        QTRY_COMPARE(panel->recordCount(), 2);
        QCOMPARE(drawnMessages(*panel), QList<int>({1, -1}));
        QVERIFY(panel->rows().first()->recordId() > 8);

        // Disconnecting empties the panel.
        waitTask(f.store->disconnect());
        QVERIFY(!panel->liveId());
        QCOMPARE(panel->recordCount(), 0);
        QVERIFY(panel->emptyState()->isVisible());
        QVERIFY(panel->rows().isEmpty());
    }

    // The wished width is the start width minus dx, held between 320 and 580. What goes beyond 580
    // becomes progress, with 220 pixels making 1.0, and the dock expands when it is released at
    // 1.0. The row names give the direction of the pointer.
    void dockDragArithmetic_data()
    {
        QTest::addColumn<int>("startWidth");
        QTest::addColumn<bool>("startExpanded");
        QTest::addColumn<int>("dx"); // pointer movement, negative to the left
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("expanded"); // after release

        QTest::newRow("100 left") << 420 << false << -100 << 520 << 0.0 << false;
        QTest::newRow("to the maximum") << 420 << false << -160 << 580 << 0.0 << false;
        // 420 + 300 = 720, which is 140 past the maximum of 580, so the progress is 140 / 220.
        QTest::newRow("300 left") << 420 << false << -300 << 580 << 140.0 / 220 << false;
        // One pixel short of the limit: 799 - 580 = 219, so the dock stays docked on release.
        QTest::newRow("379 left") << 420 << false << -379 << 580 << 219.0 / 220 << false;
        // 420 + 380 = 800 is exactly 220 past the maximum, which is enough.
        QTest::newRow("380 left expands") << 420 << false << -380 << 580 << 1.0 << true;
        // Progress stops at 1.0 however far the pointer goes.
        QTest::newRow("far left expands") << 420 << false << -900 << 580 << 1.0 << true;
        // 420 - 200 = 220 would be too narrow, so the width stops at 320.
        QTest::newRow("right, to the minimum") << 420 << false << 200 << 320 << 0.0 << false;
        // A drag from the expanded state counts from 580 and not from the stored start width: 580
        // - 100 = 480.
        QTest::newRow("from expanded starts at 580") << 420 << true << 100 << 480 << 0.0 << false;
        // Counted from 580, moving 220 to the left gives 800 and so reaches full progress again.
        QTest::newRow("from expanded, 220 left again") << 420 << true << -220 << 580 << 1.0 << true;
    }

    void dockDragArithmetic()
    {
        QFETCH(int, startWidth);
        QFETCH(bool, startExpanded);
        QFETCH(int, dx);
        QFETCH(int, width);
        QFETCH(double, progress);
        QFETCH(bool, expanded);

        test::PanelsFixture f;
        QWidget workspace;
        workspace.resize(1400, 800);
        auto *row = new QHBoxLayout(&workspace);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        auto *dock = new EventsPanelDock(f.store.get(), f.requester.get(), {}, &workspace);
        dock->setOverlayHost(&workspace);
        row->addWidget(dock);
        workspace.show();
        dock->setDockVisible(true);
        dock->setDockWidth(startWidth);
        if (startExpanded) {
            // Moving from 1000 to 600 asks for 820, past the 800 needed to expand. endDrag takes
            // its own position into account, so no moveDrag has to come before it.
            dock->beginDrag(1000);
            dock->endDrag(1000 - 400);
            QVERIFY(dock->isExpanded());
        }
        QCOMPARE(dock->progress(), 0.0);

        // A real drag on the handle, in steps as a pointer moves.
        QWidget *handle = dock->handle();
        QVERIFY(handle && handle->isVisible());
        QCOMPARE(handle->cursor().shape(), Qt::SplitHCursor);
        const QPoint start = handle->rect().center();
        // sendEvent delivers at once, so the state can be checked right after. A move carries no
        // button of its own, just the buttons held down, as Qt does for real pointer moves.
        const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent event(
                type, at, handle->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &event);
        };
        // The handle moves with the dock's edge while it is dragged: positions are global.
        const QPoint pressed = handle->mapToGlobal(start);
        const int handleStartX = pressed.x();
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        QVERIFY(dock->isDragging());
        // Pressing the handle already brings an expanded dock back to the docked state; the
        // release then decides again.
        QVERIFY(!dock->isExpanded());
        // The local position is worked out from the global one for each step, because the handle
        // has moved since the step before.
        const auto moveTo = [&](int x) { send(QEvent::MouseMove, handle->mapFromGlobal(QPoint(x, pressed.y())), Qt::LeftButton); };
        moveTo(handleStartX + dx / 2);
        moveTo(handleStartX + dx);
        QCOMPARE(dock->dockWidth(), width);
        QCOMPARE(dock->width(), width); // no animation while dragging
        // Progress is a quotient such as 140 / 220, so it is compared with a small tolerance.
        QVERIFY(qAbs(dock->progress() - progress) < 1e-9);
        // The indicator comes in with the progress: fades, slides left, grows; accent at the end.
        const EventsPanelDock::IndicatorLook look = dock->indicatorLook();
        QCOMPARE(look.icon, QString("maximize-2"));
        QVERIFY(qAbs(look.opacity - progress) < 1e-9);
        // The shift falls from 6 to 0 and the scale grows from 0.7 to 1 as progress goes from 0 to
        // 1. At 140 / 220, about 0.64, that is a shift of about 2.2 and a scale of about 0.89.
        QVERIFY(qAbs(look.shift - (1 - progress) * 6) < 1e-9);
        QVERIFY(qAbs(look.scale - (0.7 + 0.3 * progress)) < 1e-9);
        QCOMPARE(look.accent, progress >= 1.0);
        send(QEvent::MouseButtonRelease, handle->mapFromGlobal(QPoint(handleStartX + dx, pressed.y())), Qt::NoButton);
        QVERIFY(!dock->isDragging());
        QCOMPARE(dock->isExpanded(), expanded);
        // Progress belongs to the drag and returns to 0 on release even if the dock has expanded;
        // the width reached is kept.
        QCOMPARE(dock->progress(), 0.0);
        QCOMPARE(dock->dockWidth(), width);
    }

    void dockExpandedStateAndHiding()
    {
        test::PanelsFixture f;
        QWidget workspace;
        workspace.resize(1400, 800);
        auto *row = new QHBoxLayout(&workspace);
        row->setContentsMargins(0, 0, 0, 0);
        // Stands in for the main area and gives the keyboard focus a place outside the dock.
        auto *main = new QLineEdit(&workspace);
        row->addWidget(main, 1);
        auto *dock = new EventsPanelDock(f.store.get(), f.requester.get(), {}, &workspace);
        dock->setOverlayHost(&workspace);
        row->addWidget(dock);
        workspace.show();
        QVERIFY(QTest::qWaitForWindowExposed(&workspace));

        // Hidden at first: no width, no handle, nothing to reach.
        QVERIFY(!dock->isVisible());
        QVERIFY(!dock->handle()->isVisible());
        dock->setDockVisible(true);
        QTRY_COMPARE(dock->width(), 420);
        QVERIFY(dock->panel()->isVisible());
        // Docked: the handle is centred on the dock's left edge, the indicator beside it.
        const QPoint edge = dock->mapTo(&workspace, QPoint(0, 0));
        // The handle is 12 pixels wide and starts 6 to the left of the edge, so half of it lies on
        // either side.
        QCOMPARE(dock->handle()->geometry(), QRect(edge.x() - 6, edge.y(), 12, dock->height()));
        QVERIFY(dock->indicator()->x() + EventsPanelDock::kIndicatorSize <= dock->handle()->x());
        QCOMPARE(dock->indicator()->y() + EventsPanelDock::kIndicatorSize / 2, edge.y() + dock->height() / 2);

        // Moves 400 pixels to the left, which reaches full progress from a width of 400 or more:
        // 400 + 400 - 580 = 220.
        const auto expand = [&] {
            dock->beginDrag(900);
            dock->moveDrag(900 - 400);
            QCOMPARE(dock->progress(), 1.0);
            dock->endDrag(900 - 400);
            QVERIFY(dock->isExpanded());
        };
        expand();
        // Floating 64 px from the workspace's left, 8 px from its other edges; the column is gone.
        QCOMPARE(dock->floatingFrame()->geometry(), QRect(64, 8, 1400 - 64 - 8, 800 - 16));
        QVERIFY(dock->floatingFrame()->isAncestorOf(dock->panel()));
        QCOMPARE(dock->backdrop()->geometry(), workspace.rect());
        QCOMPARE(dock->handle()->x(), 64 - 6);
        // The dock's own column shrinks to nothing because the panel now lives in the floating
        // frame.
        QTRY_COMPARE(dock->width(), 0);
        // Expanded, the indicator offers to shrink, only while the pointer is on the handle.
        QCOMPARE(dock->indicatorLook().icon, QString("minimize-2"));
        QCOMPARE(dock->indicatorLook().opacity, 0.0);
        QEvent enter(QEvent::HoverEnter);
        QApplication::sendEvent(dock->handle(), &enter);
        QVERIFY(dock->handleHovered());
        QCOMPARE(dock->indicatorLook().opacity, 1.0);
        QEvent leave(QEvent::HoverLeave);
        QApplication::sendEvent(dock->handle(), &leave);
        QCOMPARE(dock->indicatorLook().opacity, 0.0);

        // Escape anywhere in the window: docked again, width kept.
        main->setFocus();
        // The key goes to the line edit, not to the dock, so this shows that Escape works wherever
        // the focus is in the window.
        QTest::keyClick(main, Qt::Key_Escape);
        QVERIFY(!dock->isExpanded());
        // The drag that expanded the dock went through the maximum width, so it returns at 580 and
        // not at the 420 it started from.
        QCOMPARE(dock->dockWidth(), 580);
        QTRY_COMPARE(dock->width(), 580);
        QVERIFY(!dock->floatingFrame());
        QVERIFY(dock->isAncestorOf(dock->panel()));
        QVERIFY(dock->panel()->isVisible());

        // The backdrop: docked at 580.
        dock->setDockWidth(400);
        expand();
        // x = 20 lies left of the floating frame, which starts at 64, so the click hits the
        // backdrop.
        QTest::mouseClick(dock->backdrop(), Qt::LeftButton, {}, QPoint(20, 400));
        QVERIFY(!dock->isExpanded());
        QCOMPARE(dock->dockWidth(), 580);

        // Hiding leaves the expanded state; the panel is out of reach but keeps its records.
        expand();
        // A second drag is left unfinished on purpose of the check below: hiding has to end the
        // drag as well as the expanded state, without an endDrag.
        dock->beginDrag(900);
        dock->moveDrag(900 - 300);
        QVERIFY(dock->progress() > 0);
        dock->setDockVisible(false);
        QVERIFY(!dock->isExpanded());
        QVERIFY(!dock->isDragging());
        QCOMPARE(dock->progress(), 0.0);
        QVERIFY(!dock->isVisible());
        QVERIFY(!dock->panel()->isVisible());
        QVERIFY(!dock->handle()->isVisible());
        QVERIFY(!dock->indicator()->isVisible());
        QVERIFY(!dock->panel()->clearButton()->isVisible());
        // Keyboard focus cannot enter it.
        main->setFocus();
        for (int i = 0; i < 5; ++i) {
            // The key goes to whatever has the focus at that moment, so the five presses walk on
            // through the window instead of starting over at the line edit.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : main, Qt::Key_Tab);
            QVERIFY(!dock->isAncestorOf(QApplication::focusWidget()));
        }
    }

    void mainViewDocksThePanel()
    {
        test::PanelsFixture f;
        const QString id = f.addFixture("Main", kLoggingCaps);
        QVERIFY(f.connect(id));
        // The view factory returns null, so no feature views are built and the test is left with
        // the main view and its dock.
        MainView view(f.store.get(), [](const QString &, ActiveRequester *, QWidget *) -> QWidget * { return nullptr; });
        view.resize(1400, 860);
        view.show();
        auto *dock = view.findChild<EventsPanelDock *>();
        QVERIFY(dock);
        QVERIFY(!dock->isVisible());
        view.setEventsVisible(true);
        QVERIFY(dock->isVisible());
        QTRY_COMPARE(dock->width(), 420);
        // It follows the main view's requester: the active connection's log.
        QTRY_VERIFY(dock->panel()->isReady());
        QCOMPARE(dock->panel()->liveId(), f.store->runtime(id).connectionId);
        QVERIFY(dock->panel()->recordCount() >= 2);
        // Its close button hides it through the main view.
        QTest::mouseClick(dock->panel()->closeButton(), Qt::LeftButton);
        // The main view keeps its own flag for the panel, which has to follow when the panel is
        // closed by its button.
        QVERIFY(!view.eventsVisible());
        QVERIFY(!dock->isVisible());
        QVERIFY(!dock->handle()->isVisible());

        // Opening animates the width when the desktop does not ask for less motion.
        EventsPanelDock::setReducedMotion(false);
        QList<int> widths;
        // Declared after widths and so destroyed before it; the watch writes into that list for as
        // long as it lives.
        WidthWatch watch(dock, &widths);
        view.setEventsVisible(true);
        QTRY_COMPARE(dock->width(), 420);
        // Put back before the checks below, since a failing check leaves the test at once and
        // would skip it.
        EventsPanelDock::setReducedMotion(true);
        // A width strictly between 0 and 420 shows that the dock grew in steps; a jump would
        // record the end value alone. On failure the message gives the number of widths seen.
        QVERIFY2(
            std::any_of(widths.begin(), widths.end(), [](int w) { return w > 0 && w < 420; }), qPrintable(QString::number(widths.size())));
        // While opening, the width must not shrink at any step.
        QVERIFY(std::is_sorted(widths.begin(), widths.end()));
    }
};

QTEST_MAIN(TestEventsPanel)
#include "tst_eventspanel.moc"
