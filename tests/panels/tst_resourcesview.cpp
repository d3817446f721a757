#include "PanelsFixture.h"

#include "ui/common/EmptyState.h"
#include "ui/common/SkeletonRows.h"
#include "ui/common/Theme.h"
#include "ui/render/JsonViewer.h"
#include "ui/render/ResourceContentsView.h"
#include "ui/features/ResourcesView.h"
#include "ui/features/ListDetailColumns.h"
#include "ui/workspace/EventsPanel.h"
#include "ui/workspace/EventsPanelDock.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

// Records of one method in the active connection's log.
QString errorBoxText(QWidget *root)
{
    auto *box = root ? root->findChild<QFrame *>("errorBox") : nullptr;
    return box && box->isVisibleTo(root) ? box->findChild<QLabel *>("errorText")->text() : QString();
}

void typeUri(ResourcesView &view, const QString &text)
{
    view.uriInput()->clear();
    QTest::keyClicks(view.uriInput(), text);
}

} // namespace

class TestResourcesView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ui::Theme::instance().apply(); }

    void referenceServerListsReadsAndFillsTemplates()
    {
        test::PanelsFixture f;
        const QString id = f.addEverything();
        QVERIFY(f.connect(id));
        const QString live = f.liveId(id);

        ResourcesView view(f.requester.get());
        view.resize(1100, 700);
        view.show();
        QTRY_VERIFY(!view.model().isLoading());
        QVERIFY(!view.model().listError());
        // The pinned server offers its seven docs and two dynamic templates.
        QCOMPARE(view.listHeader()->text(), QString("7 resources · 2 templates"));
        QCOMPARE(view.resourceItems().size(), 7);
        QCOMPARE(view.templateItems().size(), 2);
        QVERIFY(view.model().canSubscribe());
        QVERIFY(view.detail()->findChild<ui::EmptyState *>()->isVisible());
        QCOMPARE(view.detail()->findChild<ui::EmptyState *>()->title(), QString("Read a resource"));

        // A template gets one input per variable and builds the URI from them; nothing is read yet.
        ui::SideListItem *textTemplate = nullptr;
        for (ui::SideListItem *item : view.templateItems())
            if (item->subtitle().contains("/text/"))
                textTemplate = item;
        QVERIFY(textTemplate);
        QTest::mouseClick(textTemplate, Qt::LeftButton);
        QCOMPARE(view.uriInput()->text(), QString("demo://resource/dynamic/text/"));
        QCOMPARE(view.uriText(), view.uriInput()->text());
        QVERIFY(view.variableInput("resourceId"));
        QVERIFY(!view.readButton()->isEnabled());
        QVERIFY(!textTemplate->isHighlighted());
        QTest::qWait(100);
        QVERIFY(f.records(live, "resources/read").empty());
        QVERIFY(!view.model().contents());

        // Clicking a resource reads it and highlights it.
        ui::SideListItem *item = view.resourceItems().at(0);
        const QString uri = item->subtitle();
        QVERIFY(uri.startsWith("demo://resource/static/document/"));
        QTest::mouseClick(item, Qt::LeftButton);
        QCOMPARE(view.uriInput()->text(), uri);
        QTRY_VERIFY(!view.model().isReading());
        QVERIFY(view.model().contents());
        QVERIFY(item->isHighlighted());
        auto *contents = view.detail()->findChild<ui::ResourceContentsView *>("resourceContents");
        QVERIFY(contents && !contents->isEmpty());
        QCOMPARE((*view.model().contents())[0]["uri"], Json(toStd(uri)));
        auto *raw = view.detail()->findChild<ui::JsonViewer *>("rawResponse");
        QVERIFY(raw);
        QCOMPARE(raw->label(), QString("Raw response"));
        QVERIFY(!raw->isExpanded());
        QCOMPARE(Json::parse(raw->displayText().toStdString()), Json({{"contents", *view.model().contents()}}));
        QVERIFY(!view.detail()->findChild<ui::EmptyState *>());

        // Editing the input moves the highlight, not the contents.
        QTest::keyClick(view.uriInput(), Qt::Key_Backspace);
        QVERIFY(!item->isHighlighted());
        QCOMPARE((*view.model().contents())[0]["uri"], Json(toStd(uri)));

        // A URI filled in from a template reads the dynamic resource.
        typeUri(view, "demo://resource/dynamic/text/3");
        QTest::mouseClick(view.readButton(), Qt::LeftButton);
        QTRY_VERIFY(!view.model().isReading());
        QVERIFY(view.model().contents());
        QVERIFY(QString::fromStdString((*view.model().contents())[0]["text"].get<std::string>())
                    .startsWith("Resource 3: This is a plaintext resource"));

        // A failed read shows the error verbatim and no contents.
        typeUri(view, "demo://resource/dynamic/text/abc");
        QTest::keyClick(view.uriInput(), Qt::Key_Return);
        QTRY_VERIFY(!view.model().isReading());
        QVERIFY(!view.model().contents());
        QVERIFY(view.model().readError());
        QVERIFY2(view.model().readError()->startsWith("MCP error "), qPrintable(*view.model().readError()));
        QVERIFY(view.model().readError()->contains("Unknown resource"));
        QTRY_COMPARE(errorBoxText(view.detail()), *view.model().readError()); // the earlier result goes on the next turn
        QVERIFY(!view.detail()->findChild<ui::EmptyState *>()); // an error is not "nothing read"
    }

    void subscribedUpdatesArriveInTheEventsPanel()
    {
        test::PanelsFixture f;
        const QString id = f.addEverything();
        QVERIFY(f.connect(id));

        QWidget window;
        auto *row = new QHBoxLayout(&window);
        auto *view = new ResourcesView(f.requester.get(), &window);
        auto *panel = new EventsPanel(f.store.get(), f.requester.get(), {}, &window);
        row->addWidget(view, 1);
        row->addWidget(panel);
        panel->setFixedWidth(420);
        window.resize(1400, 800);
        window.show();
        QTRY_VERIFY(!view->model().isLoading());

        const QString uri = view->resourceItems().at(1)->subtitle();
        QVERIFY(view->subscribeButton()->isHidden()); // no URI yet
        QTest::mouseClick(view->resourceItems().at(1), Qt::LeftButton);
        QTRY_VERIFY(view->model().contents());
        QVERIFY(view->subscribeButton()->isVisible());
        QCOMPARE(view->subscribeButton()->toolTip(), QString("Subscribe to updates"));
        auto *badge = view->detail()->findChild<QLabel *>("subscribedBadge");
        QVERIFY(badge && !badge->isVisible());

        const auto sent = [&](const char *method) {
            int n = 0;
            for (const EventRecord &r : f.connector->snapshotEvents(f.liveId(id)))
                n += r.direction == EventDirection::Outgoing && r.method == QLatin1String(method);
            return n;
        };
        // A second click while the request is out sends nothing: the bell waits for the answer.
        QTest::mouseClick(view->subscribeButton(), Qt::LeftButton);
        QVERIFY(view->model().isSubscribing(uri));
        QVERIFY(!view->subscribeButton()->isEnabled());
        QTest::mouseClick(view->subscribeButton(), Qt::LeftButton);
        view->toggleSubscription();
        QTRY_VERIFY(view->model().subscribed().contains(uri));
        QCOMPARE(sent("resources/subscribe"), 1);
        QCOMPARE(sent("resources/unsubscribe"), 0);
        QVERIFY(view->subscribeButton()->isEnabled());
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QString("Subscribed to updates"));
        // The bell says what a click does now; the list marks the subscribed resource only.
        QCOMPARE(view->subscribeButton()->toolTip(), QString("Unsubscribe"));
        QCOMPARE(view->resourceItems().at(1)->markIcon(), QString("bell"));
        QCOMPARE(view->resourceItems().at(0)->markIcon(), QString());

        // The badge follows the URI text, not the contents shown.
        QTest::keyClick(view->uriInput(), Qt::Key_Backspace);
        QVERIFY(!badge->isVisible());
        QTest::keyClicks(view->uriInput(), uri.right(1));
        QVERIFY(badge->isVisible());

        // The server's update for the subscribed URI reaches the events panel live.
        auto toggle = f.requester->request(mcp::MethodId::CallTool, Json{{"name", "toggle-subscriber-updates"}});
        waitTask(std::move(toggle));
        const auto updated = [&]() -> EventRow * {
            for (EventRow *r : panel->rows())
                if (r->methodText() == "notifications/resources/updated")
                    return r;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(updated(), 10000);
        EventRow *event = updated();
        QCOMPARE(event->directionIcon(), QString("arrow-down-left"));
        QCOMPARE(event->viewers().size(), 1);
        QCOMPARE(event->viewers()[0]->label(), QString("params"));
        QVERIFY(!event->viewers()[0]->isExpanded());
        QCOMPARE(Json::parse(event->viewers()[0]->displayText().toStdString()), Json({{"uri", toStd(uri)}}));

        // The shown contents were read again for the update, with the mark saying so.
        QTRY_VERIFY(!view->model().isRefreshing() && view->model().refreshedAt());
        QTRY_VERIFY(view->refreshedMark() && view->refreshedMark()->isVisible());

        // The bell unsubscribes again (updates draw the contents anew, badge included).
        const auto badgeNow = [view] { return view->detail()->findChild<QLabel *>("subscribedBadge"); };
        QVERIFY(badgeNow() && badgeNow()->isVisible());
        QTest::mouseClick(view->subscribeButton(), Qt::LeftButton);
        QTRY_VERIFY(!view->model().subscribed().contains(uri));
        QVERIFY(!badgeNow()->isVisible());
        QCOMPARE(sent("resources/unsubscribe"), 1);
        QCOMPARE(view->subscribeButton()->toolTip(), QString("Subscribe to updates"));
        QCOMPARE(view->resourceItems().at(1)->markIcon(), QString());
        auto stop = f.requester->request(mcp::MethodId::CallTool, Json{{"name", "toggle-subscriber-updates"}});
        waitTask(std::move(stop));
    }

    // Subscriptions belong to the connection, not to the view that made them; the shown contents
    // of a subscribed URI follow the server's updates until the user turns that off.
    void subscriptionOutlivesTheViewAndUpdatesRefresh()
    {
        test::PanelsFixture f;
        const Json caps = {{"tools", Json::object()}, {"resources", {{"subscribe", true}}}};
        const QString id = f.addFixture("Subscribing", caps);
        QVERIFY(f.connect(id));
        const QString live = f.liveId(id);
        const QString uri = QStringLiteral("counter://a");
        const auto notify = [&](const QString &about) {
            auto task = f.requester->request(mcp::MethodId::CallTool,
                Json{{"name", "notify"},
                    {"arguments", {{"method", "notifications/resources/updated"}, {"params", {{"uri", toStd(about)}}}}}});
            waitTask(std::move(task));
        };
        const auto shownText = [](ResourcesView &view) { return toQString(dumpJson(*view.model().contents())); };

        {
            ResourcesView first(f.requester.get());
            first.show();
            typeUri(first, uri);
            QTest::mouseClick(first.subscribeButton(), Qt::LeftButton);
            QTRY_VERIFY(first.model().subscribed().contains(uri));
        }
        // Another view over the same connection (the user switched views and came back).
        ResourcesView view(f.requester.get());
        view.resize(1000, 600);
        view.show();
        QVERIFY(view.model().subscribed().contains(uri));
        typeUri(view, uri);
        QCOMPARE(view.subscribeButton()->toolTip(), QString("Unsubscribe"));
        QTest::mouseClick(view.readButton(), Qt::LeftButton);
        QTRY_VERIFY(view.model().contents());
        QVERIFY(shownText(view).contains("read 1 of counter://a"));
        QVERIFY(view.refreshedMark() && !view.refreshedMark()->isVisible());
        QVERIFY(view.autoRefreshBox()->isVisible() && view.autoRefreshBox()->isChecked());

        // An update for another URI changes nothing; one for the shown URI reads it again.
        notify(QStringLiteral("counter://other"));
        notify(uri);
        QTRY_VERIFY(shownText(view).contains("read 2 of counter://a"));
        QTRY_VERIFY(view.refreshedMark() && view.refreshedMark()->isVisible());
        QVERIFY(view.refreshedMark()->text().startsWith("refreshed "));
        QCOMPARE(f.records(live, "resources/read").size(), std::size_t(2));

        // A read by hand drops the mark; with refreshing off, updates are only logged.
        QTest::mouseClick(view.readButton(), Qt::LeftButton);
        QTRY_VERIFY(view.model().contents() && shownText(view).contains("read 3 of"));
        QVERIFY(!view.refreshedMark()->isVisible());
        view.autoRefreshBox()->click();
        QVERIFY(!view.autoRefresh());
        notify(uri);
        QTRY_COMPARE(f.records(live, "notifications/resources/updated").size(), std::size_t(3));
        QVERIFY(!view.model().isRefreshing());
        QCOMPARE(f.records(live, "resources/read").size(), std::size_t(3));
        view.setAutoRefresh(true);
    }

    void fixtureServerEdgeCases()
    {
        test::PanelsFixture f;
        // Resources without subscribe: no bell, whatever the URI.
        const QString id = f.addFixture("Fixture", Json{{"resources", {{"listChanged", true}}}});
        QVERIFY(f.connect(id));
        const QString live = f.liveId(id);

        ResourcesView view(f.requester.get());
        view.resize(1000, 600);
        view.show();
        QVERIFY(view.model().isLoading());
        auto *skeleton = view.findChild<ui::SkeletonRows *>();
        QVERIFY(skeleton && skeleton->isVisible());
        QCOMPARE(skeleton->rowCount(), 7);
        QVERIFY(view.resourceItems().isEmpty());
        // The first load is slow; a refresh started after it finishes first and wins.
        QTRY_VERIFY(view.listHeader()->refreshButton()->isEnabled() == false);
        view.load();
        QTRY_VERIFY(!view.model().isLoading());
        QTest::qWait(600); // the first, slower answer arrives meanwhile and must change nothing
        QVERIFY(!view.model().isLoading());
        QVERIFY(!view.findChild<ui::SkeletonRows *>());
        // Only the first page is shown; a failed template list is silent.
        QCOMPARE(view.listHeader()->text(), QString("2 resources · 0 templates"));
        QCOMPARE(view.resourceItems().size(), 2);
        QCOMPARE(view.resourceItems()[0]->title(), QString("First resource"));
        QCOMPARE(view.resourceItems()[1]->title(), QString("two"));
        QVERIFY(view.listErrorLabel()->isHidden());
        QVERIFY(!view.model().listError());
        QCOMPARE(f.records(live, "resources/list").size(), std::size_t(2));
        QVERIFY(f.records(live, "resources/list")[1].request == Json::object()); // no cursor asked for

        QVERIFY(!view.model().canSubscribe());
        typeUri(view, "fixture://one");
        QVERIFY(view.subscribeButton()->isHidden());

        // A URI of only spaces is sent as it is.
        typeUri(view, "   ");
        QVERIFY(view.readButton()->isEnabled());
        QTest::mouseClick(view.readButton(), Qt::LeftButton);
        QTRY_VERIFY(!view.model().isReading());
        QCOMPARE((*f.records(live, "resources/read").back().request)["uri"], Json("   "));
        view.uriInput()->clear();
        QVERIFY(!view.readButton()->isEnabled());

        // Only the latest read may show its contents.
        view.read("slow:first");
        QVERIFY(view.model().isReading());
        QVERIFY(!view.readButton()->isEnabled());
        view.read("fixture://two");
        QTRY_VERIFY(!view.model().isReading());
        QCOMPARE((*view.model().contents())[0]["uri"], Json("fixture://two"));
        QTRY_COMPARE(f.records(live, "resources/read").size(), std::size_t(3));
        QCOMPARE((*view.model().contents())[0]["uri"], Json("fixture://two"));
        QVERIFY(!view.model().isReading());
        QVERIFY(view.resourceItems()[1]->isHighlighted());

        // A failed read clears what was shown.
        view.read("missing:thing");
        QTRY_VERIFY(!view.model().isReading());
        QCOMPARE(*view.model().readError(), QString("MCP error -32002: Resource not found: missing:thing"));
        QVERIFY(!view.model().contents());

        // A lost connection: the list error shows the gateway's text, the lists stay.
        waitTask(f.connector->closeConnection(live));
        view.load();
        QTRY_VERIFY(!view.model().isLoading());
        QCOMPARE(*view.model().listError(), QString("Connection not found. It may have been closed — reconnect."));
        QVERIFY(view.listErrorLabel()->isVisible());
        QCOMPARE(view.listErrorLabel()->text(), *view.model().listError());
        QCOMPARE(view.resourceItems().size(), 2);
        // The store marked the configuration as lost, so there is nothing to read from.
        QVERIFY(!f.requester->connectionId());
        QVERIFY(!view.detail());
    }
};

QTEST_MAIN(TestResourcesView)
#include "tst_resourcesview.moc"
