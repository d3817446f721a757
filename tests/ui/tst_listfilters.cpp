// The list filters of the Tools, Prompts and Resources views in the real window at its smallest
// size, against real servers over stdio: what shows is what matches.
#include "StoreFixture.h"
#include "WindowHelpers.h"

#include "connections/CallHistory.h"
#include "host/KeyValueStore.h"
#include "ui/common/Theme.h"
#include "ui/render/CodeTextView.h"
#include "ui/render/ContentBlockView.h"
#include "ui/features/ListFilter.h"
#include "ui/features/PromptsView.h"
#include "ui/features/ResourcesView.h"
#include "ui/features/SchemaForm.h"
#include "ui/features/ToolGroup.h"
#include "ui/features/ToolsView.h"
#include "ui/features/ListDetailColumns.h"

#include <QLabel>
#include <QtTest>

using namespace corvanta;
using test::kServerTimeout;
using test::loadedTools;
using test::pressKeys;
using test::showFeature;
using test::shownTools;

class TestListFilters : public QObject
{
    Q_OBJECT

    test::EverythingSession m_session;
    std::unique_ptr<test::StoreFixture> &m_fixture = m_session.fixture;
    QString &m_everything = m_session.everything;

    std::unique_ptr<MainWindow> openEverything() { return m_session.open(); }

private slots:
    void initTestCase() { QVERIFY(m_session.start()); }
    void cleanupTestCase() { m_fixture.reset(); }

    void filtersMatchNameTitleAndDescription()
    {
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
            filter->edit()->clear();
            QTest::keyClicks(filter->edit(), c.typed);
            QCOMPARE(shownTools(tools), c.shown);
            QCOMPARE(filter->noMatchLabel()->isVisible(), c.shown.isEmpty());
            QCOMPARE(tools->countLabel()->text(), QStringLiteral("4 tools"));
        }
        // Escape empties the field; a reload keeps the filter applied.
        QTest::keyClicks(filter->edit(), QStringLiteral("delta"));
        pressKeys(filter->edit(), Qt::Key_Escape);
        QCOMPARE(filter->edit()->text(), QString());
        QTest::keyClicks(filter->edit(), QStringLiteral("delta"));
        tools->reload();
        QTRY_VERIFY_WITH_TIMEOUT(!tools->model().isLoading(), kServerTimeout);
        QCOMPARE(shownTools(tools), QStringList{"delta"});
        window.reset();
        m_fixture->store->removeConfig(id);

        // Prompts and resources of the reference server: what shows is what matches.
        auto everything = openEverything();
        auto *prompts = qobject_cast<PromptsView *>(showFeature(*everything, QStringLiteral("prompts")));
        QTRY_VERIFY_WITH_TIMEOUT(prompts && !prompts->model().isLoading() && prompts->items().size() > 1, kServerTimeout);
        const QString title = prompts->items().last()->title();
        QTest::keyClicks(prompts->filter()->edit(), title.toUpper());
        int hidden = 0;
        for (ui::SideListItem *item : prompts->items()) {
            if (item->title().contains(title, Qt::CaseInsensitive))
                QVERIFY2(item->isVisible(), qPrintable(item->title()));
            hidden += !item->isVisible();
        }
        QVERIFY(hidden > 0);

        auto *resources = qobject_cast<ResourcesView *>(showFeature(*everything, QStringLiteral("resources")));
        QTRY_VERIFY_WITH_TIMEOUT(resources && !resources->model().isLoading() && resources->resourceItems().size() > 1, kServerTimeout);
        const QString uri = resources->resourceItems().at(0)->subtitle();
        QTest::keyClicks(resources->filter()->edit(), uri);
        QStringList visible;
        for (ui::SideListItem *item : resources->resourceItems() + resources->templateItems())
            if (item->isVisible())
                visible << item->subtitle();
        QVERIFY(visible.contains(uri));
        QVERIFY(visible.size() < resources->resourceItems().size());
        for (const QString &shown : visible)
            QVERIFY2(shown.contains(uri), qPrintable(shown));
    }
};

QTEST_MAIN(TestListFilters)
#include "tst_listfilters.moc"
