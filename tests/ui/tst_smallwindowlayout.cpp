// The main window at the smallest size it allows, with the events panel open, against real
// servers over stdio: every view keeps its action in reach, titles and inputs match across
// views, long names elide, the top bar keeps its parts apart, and the connection selector
// keeps its place while open.
#include "Contrast.h"
#include "StoreFixture.h"
#include "WindowHelpers.h"

#include "ui/common/Badge.h"
#include "ui/common/Theme.h"
#include "ui/features/FeatureArea.h"
#include "ui/features/ListFilter.h"
#include "ui/features/PromptsView.h"
#include "ui/features/ResourcesView.h"
#include "ui/features/SchemaForm.h"
#include "ui/features/ToolsView.h"
#include "ui/features/ListDetailColumns.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/TopBar.h"

#include <QLabel>
#include <QLineEdit>
#include <cmath>
#include <QAbstractItemView>
#include <QToolButton>
#include <QtTest>

using namespace corvanta;
using test::kServerTimeout;
using test::reachable;
using test::showFeature;

class TestSmallWindowLayout : public QObject
{
    Q_OBJECT

    test::EverythingSession m_session;
    std::unique_ptr<test::StoreFixture> &m_fixture = m_session.fixture;
    QString &m_everything = m_session.everything;

    std::unique_ptr<MainWindow> openSmallest() { return test::openSmallestWindow(m_fixture->store.get()); }

private slots:
    void initTestCase() { QVERIFY(m_session.start()); }
    void cleanupTestCase() { m_fixture.reset(); }

    void everyViewKeepsItsActionInReachAtTheSmallestSize()
    {
        m_fixture->store->setActiveConfig(m_everything);
        auto window = openSmallest();
        QCOMPARE(window->size(), MainWindow::kMinimumSize);

        auto *tools = qobject_cast<ToolsView *>(showFeature(*window, QStringLiteral("tools")));
        QVERIFY(tools);
        QTRY_VERIFY_WITH_TIMEOUT(!tools->model().isLoading() && !tools->model().tools().empty(), kServerTimeout);
        // The tool with the longest title shows the wrapping at its worst.
        QString longest;
        QString longestName;
        for (const Json &tool : tools->model().tools()) {
            if (ToolsModel::displayName(tool).size() > longest.size()) {
                longest = ToolsModel::displayName(tool);
                longestName = toQString(tool["name"].get<std::string>());
            }
        }
        tools->selectTool(longestName);
        QTRY_VERIFY(tools->runButton());
        QTRY_VERIFY(tools->runButton()->isVisible());
        QString why;
        QVERIFY2(reachable(tools->runButton(), &why), qPrintable("Run tool: " + why));
        // The title gets the column's width: a few words a line, not one.
        QLabel *title = tools->titleLabel();
        const int lines = title->height() / title->fontMetrics().lineSpacing();
        QVERIFY2(lines <= 2, qPrintable(QString::number(lines) + " lines for " + longest));
        QVERIFY2(title->width() >= 200, qPrintable(QString::number(title->width())));

        auto *resources = qobject_cast<ResourcesView *>(showFeature(*window, QStringLiteral("resources")));
        QVERIFY(resources);
        QTRY_VERIFY_WITH_TIMEOUT(!resources->model().isLoading() && !resources->resourceItems().isEmpty(), kServerTimeout);
        QTest::mouseClick(resources->resourceItems().at(0), Qt::LeftButton);
        QTRY_VERIFY(resources->readButton() && resources->readButton()->isVisible());
        QVERIFY2(reachable(resources->readButton(), &why), qPrintable("Read: " + why));
        QTRY_VERIFY(resources->subscribeButton()->isVisible());
        QVERIFY2(reachable(resources->subscribeButton(), &why), qPrintable("Subscribe: " + why));
        QVERIFY2(reachable(resources->uriInput(), &why), qPrintable("URI: " + why));

        auto *prompts = qobject_cast<PromptsView *>(showFeature(*window, QStringLiteral("prompts")));
        QVERIFY(prompts);
        QTRY_VERIFY_WITH_TIMEOUT(!prompts->model().isLoading() && !prompts->items().isEmpty(), kServerTimeout);
        // The prompt with the most arguments pushes the button furthest down.
        QTest::mouseClick(prompts->items().last(), Qt::LeftButton);
        QTRY_VERIFY(prompts->getButton() && prompts->getButton()->isVisible());
        QVERIFY2(reachable(prompts->getButton(), &why), qPrintable("Get prompt: " + why));
        for (QLineEdit *input : prompts->findChildren<QLineEdit *>())
            QVERIFY2(!input->isVisible() || input->width() >= 150, qPrintable(input->accessibleName()));
    }

    void titlesAndInputsMatchAcrossViews()
    {
        m_fixture->store->setActiveConfig(m_everything);
        auto window = openSmallest();
        auto *tools = qobject_cast<ToolsView *>(showFeature(*window, QStringLiteral("tools")));
        QTRY_VERIFY_WITH_TIMEOUT(tools && !tools->model().isLoading() && !tools->model().tools().empty(), kServerTimeout);
        tools->selectTool(toQString(tools->model().tools().front()["name"].get<std::string>()));
        QTRY_VERIFY(tools->titleLabel());
        const QFont toolTitle = tools->titleLabel()->font();
        auto *prompts = qobject_cast<PromptsView *>(showFeature(*window, QStringLiteral("prompts")));
        QTRY_VERIFY_WITH_TIMEOUT(prompts && !prompts->model().isLoading() && !prompts->items().isEmpty(), kServerTimeout);
        QTest::mouseClick(prompts->items().last(), Qt::LeftButton);
        QLabel *promptTitle = nullptr;
        QTRY_VERIFY((promptTitle = prompts->findChild<QLabel *>(QStringLiteral("promptTitle"))));
        QCOMPARE(promptTitle->font().pixelSize(), toolTitle.pixelSize());
        QCOMPARE(promptTitle->font().weight(), toolTitle.weight());

        // One input height: tool fields, prompt arguments, the URI, the list filters.
        QList<QPair<QString, int>> heights;
        tools = qobject_cast<ToolsView *>(showFeature(*window, QStringLiteral("tools")));
        QTRY_VERIFY_WITH_TIMEOUT(tools && !tools->model().isLoading() && !tools->model().tools().empty(), kServerTimeout);
        tools->selectTool(QStringLiteral("echo"));
        QTRY_VERIFY(tools->form() && tools->form()->findChild<QLineEdit *>());
        heights.append({"tool field", tools->form()->findChild<QLineEdit *>()->height()});
        heights.append({"tool filter", tools->filter()->edit()->height()});
        prompts = qobject_cast<PromptsView *>(showFeature(*window, QStringLiteral("prompts")));
        QTRY_VERIFY_WITH_TIMEOUT(prompts && !prompts->model().isLoading() && !prompts->items().isEmpty(), kServerTimeout);
        QTest::mouseClick(prompts->items().last(), Qt::LeftButton);
        QTRY_VERIFY(prompts->detail()->findChild<QLineEdit *>());
        heights.append({"prompt argument", prompts->detail()->findChild<QLineEdit *>()->height()});
        heights.append({"prompt filter", prompts->filter()->edit()->height()});
        auto *resources = qobject_cast<ResourcesView *>(showFeature(*window, QStringLiteral("resources")));
        QTRY_VERIFY_WITH_TIMEOUT(resources && resources->uriInput(), kServerTimeout);
        heights.append({"URI", resources->uriInput()->height()});
        heights.append({"resource filter", resources->filter()->edit()->height()});
        for (const auto &[what, height] : heights)
            QVERIFY2(height == heights.front().second,
                qPrintable(QStringLiteral("%1: %2 px, tool field %3 px").arg(what).arg(height).arg(heights.front().second)));
        QVERIFY(heights.front().second >= 32);
    }

    // A name too long for its badge ends in an ellipsis instead of being cut mid-letter.
    void longNamesElide()
    {
        const QString longName = QStringLiteral("trigger-a-rather-long-running-operation-with-a-name-that-goes-on-and-on");
        const Json script = {{"tools", {{{"name", toStd(longName)}, {"title", "Long"}, {"inputSchema", {{"type", "object"}}}}}},
            {"serverName", "A server with a rather long name that fits in full"}};
        const QString id = m_fixture->addFixtureServer(
            QStringLiteral("long names"), QStringLiteral("tools-server.js"), "'" + toQString(script.dump()) + "'");
        QVERIFY(m_fixture->connect(id));
        auto window = openSmallest();
        auto *tools = qobject_cast<ToolsView *>(showFeature(*window, QStringLiteral("tools")));
        QTRY_VERIFY_WITH_TIMEOUT(tools && !tools->model().isLoading() && !tools->model().tools().empty(), kServerTimeout);
        tools->selectTool(longName);
        QTRY_VERIFY(tools->runButton() && tools->runButton()->isVisible());
        auto *badge = tools->detail()->findChild<QLabel *>(QStringLiteral("toolNameBadge"));
        QVERIFY(badge);
        QCOMPARE(badge->text(), longName);
        QCOMPARE(badge->toolTip(), longName);
        const QString shown = ui::badgeShownText(badge);
        QVERIFY2(shown.endsWith(QChar(0x2026)) && shown.size() > 10, qPrintable(shown));
        QVERIFY(longName.startsWith(shown.chopped(1)));
        const QRect badgeRect(badge->mapTo(tools, QPoint(0, 0)), badge->size());
        const QRect runRect(tools->runButton()->mapTo(tools, QPoint(0, 0)), tools->runButton()->size());
        QVERIFY(badgeRect.right() < runRect.left());
        QVERIFY(badge->fontMetrics().horizontalAdvance(shown) <= badge->contentsRect().width());

        // The server's name takes the top bar's free room before it is cut.
        window->resize(1280, 832);
        QLabel *name = window->mainView()->topBar()->serverName();
        QTRY_VERIFY2(name->width() >= name->fontMetrics().horizontalAdvance(name->text()),
            qPrintable(QStringLiteral("%1 px for %2").arg(name->width()).arg(name->text())));
        m_fixture->store->setActiveConfig(m_everything);
        m_fixture->store->removeConfig(id);
    }

    void topBarKeepsItsPartsApartWithALongVersion()
    {
        const QString id = m_fixture->addFixtureServer(QStringLiteral("A server with a rather long name"),
            QStringLiteral("tools-server.js"), QStringLiteral("'{\"version\": \"10.20.30-beta.4\"}'"));
        QVERIFY(m_fixture->connect(id));
        auto window = openSmallest();
        TopBar *bar = window->mainView()->topBar();
        auto *version = bar->findChild<QLabel *>(QStringLiteral("VersionBadge"));
        QVERIFY(version);
        QTRY_COMPARE(version->text(), QStringLiteral("v10.20.30-beta.4"));
        QTRY_VERIFY(bar->findChild<QWidget *>(QStringLiteral("PingButton")));
        QCoreApplication::processEvents();

        const QStringList names = {
            "ServerName", "VersionBadge", "ConnectionSelector", "ConnectButton", "ConnectionsButton", "PingButton", "EventsButton"};
        QList<QPair<QString, QRect>> parts;
        for (const QString &name : names) {
            auto *w = bar->findChild<QWidget *>(name);
            QVERIFY2(w && w->isVisible(), qPrintable(name));
            const QRect r(w->mapTo(bar, QPoint(0, 0)), w->size());
            QVERIFY2(bar->rect().contains(r), qPrintable(name + " leaves the top bar"));
            parts.append({name, r});
        }
        for (int i = 0; i < parts.size(); ++i)
            for (int j = i + 1; j < parts.size(); ++j)
                QVERIFY2(!parts[i].second.intersects(parts[j].second), qPrintable(parts[i].first + " overlaps " + parts[j].first));
        // The version is shown whole; the selector gives up width first.
        QVERIFY(version->width() >= version->fontMetrics().horizontalAdvance(version->text()));
        QVERIFY(bar->findChild<QWidget *>(QStringLiteral("ConnectionSelector"))->width() >= ConnectionSelector::kMinWidth);
        m_fixture->store->setActiveConfig(m_everything);
    }

    void openSelectorKeepsItsPlaceWhenTheStoreChanges()
    {
        m_fixture->store->setActiveConfig(m_everything);
        auto window = openSmallest();
        auto *selector = window->mainView()->topBar()->findChild<ConnectionSelector *>();
        QVERIFY(selector && selector->count() >= 2);
        selector->showPopup();
        QTRY_VERIFY(selector->view()->isVisible());
        const int row = selector->count() - 1;
        QVERIFY(row != selector->currentIndex());
        selector->view()->setCurrentIndex(selector->model()->index(row, 0));
        const QString text = selector->view()->currentIndex().data(Qt::DisplayRole).toString();
        // A change in the background: another configuration is added.
        m_fixture->store->addConfig(QStringLiteral("Added meanwhile"));
        QTRY_COMPARE(selector->count(), row + 2);
        QVERIFY(selector->view()->isVisible());
        QCOMPARE(selector->view()->currentIndex().data(Qt::DisplayRole).toString(), text);
        selector->hidePopup();
    }
};

QTEST_MAIN(TestSmallWindowLayout)
#include "tst_smallwindowlayout.moc"
