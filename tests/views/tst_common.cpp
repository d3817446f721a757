/*
 * Checks the small shared UI pieces on live objects: placeholder rows, the empty state, the busy
 * mark on a button, and the tickets that tell the newest request from older ones. QtTest runs
 * initTestCase before the tests, so they share one light theme held by a single instance; apart
 * from that each test builds its own objects. Tests that grab pixels or depend on a layout first
 * wait until the window is exposed.
 */
#include "ui/common/EmptyState.h"
#include "ui/common/Icons.h"
#include "ui/common/LatestRequest.h"
#include "ui/common/SkeletonRows.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <memory>

using namespace corvanta::ui;

class TestCommon : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Theme::instance().setSetting(QStringLiteral("light")); }

    void skeletonBars_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("percent");
        // The ten values fit 55 + (13 * row) % 35: row 3 gives 39 % 35 = 4, so 59.
        const int expected[] = {55, 68, 81, 59, 72, 85, 63, 76, 89, 67};
        for (int n = 0; n < 10; ++n)
            QTest::newRow(qPrintable(QString::number(n))) << n << expected[n];
    }
    void skeletonBars()
    {
        QFETCH(int, row);
        QFETCH(int, percent);
        QCOMPARE(SkeletonRows::barWidthPercent(row), percent);
        SkeletonRows rows(10);
        // Only the width changes; the height stays as the constructor set it for ten rows.
        rows.resize(600, rows.height());
        const qreal rowWidth = 600 - 16; // inside the side padding
        // Both sides are rounded because the percentage rarely falls on a whole pixel: row 0 gives
        // 584 * 55 / 100 = 321.2, so 321.
        QCOMPARE(qRound(rows.barRect(row).width()), qRound(rowWidth * percent / 100.0));
        QCOMPARE(rows.squareRect(row).size(), QSizeF(14, 14));
        QVERIFY(rows.barRect(row).left() > rows.squareRect(row).right());
        QVERIFY(rows.barRect(row).top() >= row * SkeletonRows::kRowHeight);
    }

    void skeletonPulses()
    {
        SkeletonRows rows(7);
        rows.resize(300, rows.height());
        QCOMPARE(rows.height(), 7 * SkeletonRows::kRowHeight);
        rows.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rows));
        // The rows fade and return: two grabs half a pulse apart differ.
        const QImage a = rows.grab().toImage();
        // qWait keeps processing events while it waits, which the animation needs to advance
        // between the two grabs.
        QTest::qWait(700);
        const QImage b = rows.grab().toImage();
        QVERIFY(a != b);
    }

    void emptyState()
    {
        EmptyState state("Select a tool", "Pick a tool to view its instructions and run it with custom inputs.");
        state.resize(900, 300);
        state.show();
        QVERIFY(QTest::qWaitForWindowExposed(&state));
        QCOMPARE(state.minimumHeight(), 160);
        QCOMPARE(state.layout()->contentsMargins(), QMargins(32, 32, 32, 32));
        auto *title = state.findChild<QLabel *>("emptyStateTitle");
        auto *hint = state.findChild<QLabel *>("emptyStateHint");
        QCOMPARE(title->text(), QStringLiteral("Select a tool"));
        QVERIFY(title->property("muted").toBool() && hint->property("muted").toBool());
        QVERIFY(hint->isVisible());
        // The state is 900 wide, which leaves 836 inside its margins, so it is the hint's own
        // limit that is tested here and not a lack of room.
        QVERIFY(hint->width() <= 448);
        QVERIFY(hint->height() >= hint->heightForWidth(hint->width())); // the wrapped hint is not cut
        // Centred: as much room on the left as on the right.
        QCOMPARE(hint->geometry().center().x(), state.rect().center().x());
        QCOMPARE(title->geometry().center().x(), state.rect().center().x());

        state.setHint(QString());
        QVERIFY(!hint->isVisible());
    }

    void emptyStateFollowsANarrowingScrollArea()
    {
        // As the detail column of a view holds it: the hint must wrap at the width it is given,
        // never hold the state wider than the area (which made the area resize it for ever).
        QScrollArea area;
        area.setWidgetResizable(true);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A bar that is always there keeps the viewport width from changing with the height of the
        // content, so the width depends on the area alone.
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto *state = new EmptyState("Select a resource", "Pick a resource from the list, or read one by its URI with the field above.");
        // The scroll area takes ownership of the state, so nothing here deletes it.
        area.setWidget(state);
        area.resize(700, 400);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        auto *hint = state->findChild<QLabel *>("emptyStateHint");
        // The widths shrink to 150 and then grow again, so the hint must also widen back after it
        // was squeezed.
        for (int width : {700, 520, 360, 240, 180, 150, 260, 640}) {
            area.resize(width, 400);
            QTest::qWait(20);
            QCOMPARE(state->width(), area.viewport()->width());
            QCOMPARE(hint->width(), std::min(state->width() - 2 * EmptyState::kPadding, EmptyState::kHintMaximumWidth));
            QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));
        }
    }

    void buttonSpinner()
    {
        QPushButton run("Run tool");
        run.setIcon(icon("play", Qt::black));
        run.show();
        QVERIFY(QTest::qWaitForWindowExposed(&run));
        // Kept to prove at the end that leaving the busy state brings the same icon back.
        const QImage idle = run.icon().pixmap(16).toImage();
        Spinner::setBusy(&run, true);
        QVERIFY(Spinner::isBusy(&run));
        QVERIFY(!run.isEnabled());
        const QImage first = run.icon().pixmap(16).toImage();
        QVERIFY(first != idle);
        QTRY_VERIFY(run.icon().pixmap(16).toImage() != first); // it turns
        Spinner::setBusy(&run, false);
        QVERIFY(!Spinner::isBusy(&run));
        QVERIFY(run.isEnabled());
        QCOMPARE(run.icon().pixmap(16).toImage(), idle);
    }

    // Only the latest start counts; dropping or losing the owner ends every ticket.
    void latestRequestTickets()
    {
        QVERIFY(!LatestRequest::Ticket().current());
        // Held by pointer so that the owner can be destroyed while tickets are still around;
        // asking them afterwards must work.
        auto owner = std::make_unique<LatestRequest>();
        const auto first = owner->start();
        QVERIFY(first.current());
        const auto second = owner->start();
        QVERIFY(!first.current());
        QVERIFY(second.current());
        const auto sameAsSecond = owner->latest(); // without replacing it
        QVERIFY(second.current());
        QVERIFY(sameAsSecond.current());
        owner->drop();
        QVERIFY(!second.current());
        QVERIFY(!sameAsSecond.current());
        // Dropping ends the tickets given out so far but does not close the owner, so a new start
        // counts again.
        const auto third = owner->start();
        QVERIFY(third.current());
        owner.reset();
        QVERIFY(!third.current());
    }
};

QTEST_MAIN(TestCommon)
#include "tst_common.moc"
