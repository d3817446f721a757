// The real window against the reference server over stdio: prompt arguments and template
// variables offer the server's completions, and template variables build the URI.
#include "StoreFixture.h"
#include "WindowHelpers.h"

#include "ui/common/Theme.h"
#include "ui/features/ArgumentCompleter.h"
#include "ui/features/CallProgress.h"
#include "ui/features/PromptsView.h"
#include "ui/features/ResourcesView.h"
#include "ui/features/ToolsView.h"
#include "ui/features/ListDetailColumns.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"

#include <QLineEdit>
#include <QCompleter>
#include <QAbstractItemView>
#include <QtTest>

using namespace corvanta;
using test::countLogged;
using test::kServerTimeout;
using test::showFeature;

class TestCompletions : public QObject
{
    Q_OBJECT

    test::EverythingSession m_session;
    std::unique_ptr<test::StoreFixture> &m_fixture = m_session.fixture;
    QString &m_everything = m_session.everything;

    std::unique_ptr<MainWindow> openEverything() { return m_session.open(); }

private slots:
    void initTestCase() { QVERIFY(m_session.start()); }
    void cleanupTestCase() { m_fixture.reset(); }

    void promptArgumentsOfferCompletions()
    {
        auto window = openEverything();
        const QString liveId = m_fixture->liveId(m_everything);
        auto *prompts = qobject_cast<PromptsView *>(showFeature(*window, QStringLiteral("prompts")));
        QVERIFY(prompts);
        QTRY_VERIFY_WITH_TIMEOUT(!prompts->model().isLoading() && !prompts->items().isEmpty(), kServerTimeout);
        prompts->select(QStringLiteral("completable-prompt"));
        QLineEdit *department = prompts->argumentInput(QStringLiteral("department"));
        QLineEdit *name = prompts->argumentInput(QStringLiteral("name"));
        QVERIFY(department && name);
        ui::ArgumentCompleter *departments = prompts->argumentCompleter(QStringLiteral("department"));
        ui::ArgumentCompleter *names = prompts->argumentCompleter(QStringLiteral("name"));
        QVERIFY(departments && names);

        // Two keys within the pause ask once, for the latest text.
        const int asked = countLogged(*m_fixture->connector, liveId, QStringLiteral("outgoing"), QStringLiteral("completion/complete"));
        department->setFocus();
        QTest::keyClicks(department, QStringLiteral("Su"));
        QTRY_COMPARE(departments->suggestions(), QStringList{QStringLiteral("Support")});
        QCOMPARE(countLogged(*m_fixture->connector, liveId, QStringLiteral("outgoing"), QStringLiteral("completion/complete")), asked + 1);

        department->clear();
        QTest::keyClicks(department, QStringLiteral("Sales"));
        // The other argument goes along as context and narrows the names.
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("E"));
        QTRY_COMPARE(names->suggestions(), QStringList{QStringLiteral("Eve")});
        QVERIFY(names->completer()->popup()->isVisible());
    }

    void templateVariablesBuildTheUri()
    {
        auto window = openEverything();
        auto *resources = qobject_cast<ResourcesView *>(showFeature(*window, QStringLiteral("resources")));
        QVERIFY(resources);
        QTRY_VERIFY_WITH_TIMEOUT(!resources->model().isLoading() && !resources->templateItems().isEmpty(), kServerTimeout);
        ui::SideListItem *textTemplate = nullptr;
        for (ui::SideListItem *item : resources->templateItems())
            if (item->subtitle() == QStringLiteral("demo://resource/dynamic/text/{resourceId}"))
                textTemplate = item;
        QVERIFY(textTemplate);
        QTest::mouseClick(textTemplate, Qt::LeftButton);
        QLineEdit *id = resources->variableInput(QStringLiteral("resourceId"));
        QVERIFY(id);
        QTRY_VERIFY(id->isVisible());
        QCOMPARE(resources->uriText(), QStringLiteral("demo://resource/dynamic/text/"));
        QVERIFY(!resources->readButton()->isEnabled());

        id->setFocus();
        QTest::keyClicks(id, QStringLiteral("3"));
        QCOMPARE(resources->uriText(), QStringLiteral("demo://resource/dynamic/text/3"));
        QVERIFY(resources->readButton()->isEnabled());
        QTRY_COMPARE(resources->variableCompleter(QStringLiteral("resourceId"))->suggestions(), QStringList{QStringLiteral("3")});
        QTest::mouseClick(resources->readButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(resources->model().contents().has_value(), kServerTimeout);
        QCOMPARE((*resources->model().contents())[0]["uri"], Json("demo://resource/dynamic/text/3"));

        // A value that needs escaping is escaped; an emptied variable disables Read again.
        id->clear();
        QTest::keyClicks(id, QStringLiteral("a b/c"));
        QCOMPARE(resources->uriText(), QStringLiteral("demo://resource/dynamic/text/a%20b%2Fc"));
        id->clear();
        QVERIFY(!resources->readButton()->isEnabled());
        // Typing a URI by hand leaves the template.
        resources->uriInput()->setFocus();
        QTest::keyClicks(resources->uriInput(), QStringLiteral("x"));
        QVERIFY(!resources->selectedTemplate());
        QVERIFY(resources->readButton()->isEnabled());
    }
};

QTEST_MAIN(TestCompletions)
#include "tst_completions.moc"
