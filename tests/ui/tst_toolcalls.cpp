// Running tools in the real window at its smallest size, against real servers over stdio: a busy
// button shows it, a long call shows the server's progress and is cancelled from the view,
// results can be read whole and copied, and each tool keeps its arguments.
#include "Contrast.h"
#include "StoreFixture.h"
#include "WindowHelpers.h"

#include "connections/CallHistory.h"
#include "host/KeyValueStore.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"
#include "ui/features/CallHistoryView.h"
#include "ui/features/CallProgress.h"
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
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/TimeoutFields.h"
#include "ui/workspace/TopBar.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <cmath>
#include <QClipboard>
#include <QProgressBar>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

using namespace corvanta;
using test::countLogged;
using test::firstTextField;
using test::kServerTimeout;
using test::loadedTools;
using test::longRunningToolReady;
using test::reachable;
using test::showFeature;

namespace {

QColor mostCommonColour(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return QColor::fromRgb(best);
}

} // namespace

class TestToolCalls : public QObject
{
    Q_OBJECT

    test::EverythingSession m_session;
    std::unique_ptr<test::StoreFixture> &m_fixture = m_session.fixture;
    QString &m_everything = m_session.everything;

    std::unique_ptr<MainWindow> openSmallest() { return test::openSmallestWindow(m_fixture->store.get()); }
    std::unique_ptr<MainWindow> openEverything() { return m_session.open(); }

private slots:
    void initTestCase() { QVERIFY(m_session.start()); }
    void cleanupTestCase() { m_fixture.reset(); }

    // The ring on a busy filled button must stand out from the button it sits on, in both themes:
    // the pixels the ring turns through are told apart from the rest by two grabs a few frames apart.
    void busyRunButtonShowsItsRing_data() { test::addThemeRows(); }
    void busyRunButtonShowsItsRing()
    {
        QFETCH(QString, theme);
        ui::Theme::instance().setSetting(theme);
        const Json script = {{"tools", {{{"name", "slow"}, {"inputSchema", {{"type", "object"}}}}}}};
        const QString id =
            m_fixture->addFixtureServer(QStringLiteral("slow"), QStringLiteral("tools-server.js"), "'" + toQString(script.dump()) + "'");
        QVERIFY(m_fixture->connect(id));
        auto window = openSmallest();
        auto *tools = qobject_cast<ToolsView *>(showFeature(*window, QStringLiteral("tools")));
        QTRY_VERIFY_WITH_TIMEOUT(tools && !tools->model().isLoading() && !tools->model().tools().empty(), kServerTimeout);
        tools->selectTool(QStringLiteral("slow"));
        QTRY_VERIFY(tools->runButton() && tools->runButton()->isEnabled());
        QPushButton *run = tools->runButton();
        QString why;
        QVERIFY2(reachable(run, &why), qPrintable(why));
        QTest::mouseClick(run, Qt::LeftButton);
        QVERIFY(tools->isRunning());
        QVERIFY(ui::Spinner::isBusy(run));

        const QImage first = run->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QTest::qWait(160);
        const QImage second = run->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(tools->isRunning());
        QCOMPARE(first.size(), second.size());
        const QColor background = mostCommonColour(first);
        double best = 1.0;
        int changed = 0;
        for (int y = 0; y < first.height(); ++y) {
            for (int x = 0; x < first.width(); ++x) {
                if (first.pixel(x, y) == second.pixel(x, y))
                    continue;
                ++changed;
                best = std::max({best, test::contrast(QColor::fromRgb(first.pixel(x, y)), background),
                    test::contrast(QColor::fromRgb(second.pixel(x, y)), background)});
            }
        }
        QVERIFY2(changed > 10, "the ring does not turn");
        QVERIFY2(best >= 3.0, qPrintable(QStringLiteral("ring contrast %1 on %2").arg(best).arg(background.name())));

        QTRY_VERIFY_WITH_TIMEOUT(!tools->isRunning(), kServerTimeout);
        QVERIFY(!ui::Spinner::isBusy(run));
        QVERIFY(run->isEnabled());
        QVERIFY(!run->property("busy").toBool());
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        m_fixture->store->setActiveConfig(m_everything);
    }

    void longToolCallShowsProgressAndIsCancelled()
    {
        auto window = openEverything();
        const QString liveId = m_fixture->liveId(m_everything);
        ToolsView *tools = longRunningToolReady(*window);
        QVERIFY(tools);
        ui::CallProgress *progress = tools->callProgress();
        QVERIFY(progress && !progress->isVisible());

        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        QVERIFY(tools->isRunning());
        QCOMPARE(progress->state(), ui::CallProgress::State::Running);
        QTRY_VERIFY(progress->isVisible() && progress->cancelButton()->isVisible());
        QCOMPARE(progress->bar()->maximum(), 0); // no total known yet: a moving bar
        // The server's defaults: 5 steps over 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(progress->bar()->maximum() > 0 && progress->bar()->value() > 0, 8000);
        QCOMPARE(progress->bar()->value(), progress->bar()->maximum() / 5);
        QCOMPARE(progress->messageLabel()->text(), QStringLiteral("1 / 5"));

        const int cancelsBefore =
            countLogged(*m_fixture->connector, liveId, QStringLiteral("outgoing"), QStringLiteral("notifications/cancelled"));
        QTest::mouseClick(progress->cancelButton(), Qt::LeftButton);
        // Ended at once, without waiting for the server.
        QVERIFY(!tools->isRunning());
        QCOMPARE(progress->state(), ui::CallProgress::State::Cancelled);
        QCOMPARE(progress->messageLabel()->text(), QStringLiteral("Cancelled"));
        QVERIFY(!progress->cancelButton()->isVisible());
        QVERIFY(tools->runButton()->isEnabled());
        QVERIFY(!tools->model().result() && !tools->model().callError());
        QTRY_COMPARE(countLogged(*m_fixture->connector, liveId, QStringLiteral("outgoing"), QStringLiteral("notifications/cancelled")),
            cancelsBefore + 1);
        QVERIFY(countLogged(*m_fixture->connector, liveId, QStringLiteral("incoming"), QStringLiteral("notifications/progress")) >= 1);

        // The next progress step of the abandoned call changes nothing here.
        const int progressBefore =
            countLogged(*m_fixture->connector, liveId, QStringLiteral("incoming"), QStringLiteral("notifications/progress"));
        QTRY_VERIFY_WITH_TIMEOUT(
            countLogged(*m_fixture->connector, liveId, QStringLiteral("incoming"), QStringLiteral("notifications/progress"))
                > progressBefore,
            5000);
        QCOMPARE(progress->state(), ui::CallProgress::State::Cancelled);
        QVERIFY(!tools->model().result());
    }

    void resultsCanBeReadWholeAndCopied()
    {
        auto window = openEverything();
        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);

        // The output schema's check, as a line.
        tools->selectTool(QStringLiteral("get-structured-content"));
        QTRY_VERIFY(tools->form());
        auto *location = tools->form()->findChild<QComboBox *>();
        QVERIFY(location);
        location->setCurrentIndex(location->findText(QStringLiteral("Chicago")));
        emit location->activated(location->currentIndex()); // as a user's pick does
        QTRY_VERIFY(tools->runButton()->isEnabled());
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(tools->model().result(), kServerTimeout);
        auto *check = tools->resultSection()->findChild<QLabel *>(QStringLiteral("outputSchemaCheck"));
        QVERIFY(check);
        QTRY_VERIFY(check->isVisible());
        QCOMPARE(check->text(), QStringLiteral("Valid against the output schema"));

        // Annotations with their block, an image that opens at its own size, and the raw result.
        tools->selectTool(QStringLiteral("get-annotated-message"));
        QTRY_VERIFY(tools->form());
        auto *kind = tools->form()->findChild<QComboBox *>();
        kind->setCurrentIndex(kind->findText(QStringLiteral("error")));
        emit kind->activated(kind->currentIndex());
        auto *image = tools->form()->findChild<QCheckBox *>();
        QVERIFY(image);
        image->click();
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(tools->model().result(), kServerTimeout);
        QTRY_VERIFY(tools->resultSection());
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
        QTRY_VERIFY((detail->ensureWidgetVisible(picture), picture->visibleRegion().contains(QPoint(4, 4))));
        QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(4, 4));
        QTRY_VERIFY(picture->fullSizeWindow() && picture->fullSizeWindow()->isVisible());
        auto *full = picture->fullSizeWindow()->findChild<QLabel *>(QStringLiteral("fullSizePicture"));
        QCOMPARE(full->pixmap().size(), picture->image().size());
        picture->fullSizeWindow()->close();

        auto *raw = tools->resultSection()->findChild<ui::JsonViewer *>(QStringLiteral("rawResult"));
        QVERIFY(raw);
        QVERIFY(!raw->isExpanded());
        QApplication::clipboard()->clear();
        QTest::mouseClick(raw->copyButton(), Qt::LeftButton);
        const std::optional<Json> copied = parseJson(toStd(QApplication::clipboard()->text()));
        QVERIFY(copied);
        QCOMPARE(*copied, *tools->model().result());

        // The long base64 line wraps on demand: no sideways scrolling, the same text.
        raw->setExpanded(true);
        ui::CodeTextView *body = raw->body();
        QTRY_VERIFY(body && body->isVisible());
        const int rows = body->lineCount();
        QTRY_VERIFY(body->horizontalScrollBar()->maximum() > 0);
        QTest::mouseClick(raw->wrapButton(), Qt::LeftButton);
        QVERIFY(body->wrapsLines());
        QVERIFY(body->lineCount() > rows);
        QCOMPARE(body->horizontalScrollBar()->maximum(), 0);
        int numbered = 0;
        for (int row = 0; row < body->lineCount(); ++row)
            numbered += body->lineNumberOf(row) != 0;
        QCOMPARE(numbered, rows);
        body->selectAll();
        QCOMPARE(body->selectedText(), raw->displayText());
        QTest::mouseClick(raw->wrapButton(), Qt::LeftButton);
        QCOMPARE(body->lineCount(), rows);
    }

    void eachToolKeepsItsArguments()
    {
        auto window = openEverything();
        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);
        tools->selectTool(QStringLiteral("echo"));
        tools->selectTool(QStringLiteral("echo")); // afresh: an earlier test ran it
        QTRY_VERIFY(tools->form());
        QCOMPARE(firstTextField(tools->form())->text(), QString());
        QTest::keyClicks(firstTextField(tools->form()), QStringLiteral("kept"));
        tools->selectTool(QStringLiteral("get-sum"));
        QTRY_VERIFY(tools->form());
        QCOMPARE(tools->model().values(), Json::object());
        tools->selectTool(QStringLiteral("echo"));
        QCOMPARE(tools->model().values(), Json({{"message", "kept"}}));
        QCOMPARE(firstTextField(tools->form())->text(), QStringLiteral("kept"));
        // Also in a new view of the same connection.
        window = openEverything();
        tools = loadedTools(*window);
        tools->selectTool(QStringLiteral("echo"));
        QCOMPARE(firstTextField(tools->form())->text(), QStringLiteral("kept"));
        // The selected tool clicked again starts afresh.
        tools->selectTool(QStringLiteral("echo"));
        QCOMPARE(tools->model().values(), Json::object());
        QCOMPARE(firstTextField(tools->form())->text(), QString());
    }
};

QTEST_MAIN(TestToolCalls)
#include "tst_toolcalls.moc"
