// The real window against the reference server over stdio: a long tool call shows the server's
// progress and is cancelled from the view; prompt arguments and template variables offer the
// server's completions; the connection editor keeps the request timeouts.
#include "StoreFixture.h"
#include "WindowHelpers.h"

#include "ui/common/Theme.h"
#include "ui/features/ArgumentCompleter.h"
#include "ui/features/CallProgress.h"
#include "ui/features/FeatureArea.h"
#include "ui/features/PromptsView.h"
#include "ui/features/ResourcesView.h"
#include "ui/features/ToolsView.h"
#include "ui/features/ListDetailColumns.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/TimeoutFields.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QtTest>

using namespace corvanta;

namespace {

// Runs the real window, and once the connection editor alone, against a reference server that the
// tests share through one fixture. The tests act on a view, wait for it to change, and compare
// counts of logged messages to see what went over the wire. Those counts are taken just before a
// step and compared after it, because the log keeps growing from test to test. The timeouts in the
// call tests follow the pace of the server's long-running tool, one step about every two seconds.
constexpr int kServerTimeout = 30000;

using test::showFeature;

int countLogged(const Connector &connector, const QString &liveId, const QString &direction, const QString &method)
{
    int n = 0;
    for (const EventRecord &r : connector.snapshotEvents(liveId))
        n += eventDirectionText(r.direction) == direction && r.method == method;
    return n;
}

} // namespace

class TestProgressUi : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::StoreFixture> m_fixture;
    QString m_everything;

    // The Tools view with server-everything's long-running tool selected and runnable; null when
    // it does not get there.
    ToolsView *longRunningToolReady(MainWindow &window)
    {
        auto *tools = qobject_cast<ToolsView *>(showFeature(window, QStringLiteral("tools")));
        // Loading must have ended with a list that is not empty, or the tool could not be selected
        // by name.
        if (!tools || !test::waitFor([tools] { return !tools->isLoading() && !tools->tools().empty(); }, kServerTimeout))
            return nullptr;
        tools->selectTool(QStringLiteral("trigger-long-running-operation"));
        // The run button may appear or become enabled some time after the selection, so this waits
        // for both.
        return test::waitFor([tools] { return tools->runButton() && tools->runButton()->isEnabled(); }) ? tools : nullptr;
    }

    std::unique_ptr<MainWindow> openWindow()
    {
        // Makes the reference server active before the window is built, so a test does not depend
        // on which configuration was active before it.
        m_fixture->store->setActiveConfig(m_everything);
        return test::openSmallestWindow(m_fixture->store.get());
    }

private slots:
    void initTestCase()
    {
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        ui::Theme::instance().apply();
        m_fixture = std::make_unique<test::StoreFixture>();
        m_everything = m_fixture->addEverything();
        QVERIFY(m_fixture->connect(m_everything));
    }
    void cleanupTestCase() { m_fixture.reset(); }

    void longToolCallShowsProgressAndIsCancelled()
    {
        auto window = openWindow();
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
        QVERIFY(!tools->result() && !tools->callError());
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
        QVERIFY(!tools->result());
    }

    // Opening the history while a call runs replaces the tool page: its progress goes with it,
    // and the call's later progress and end must not reach the page that is gone.
    void historyWhileACallRuns()
    {
        auto window = openWindow();
        const QString liveId = m_fixture->liveId(m_everything);
        ToolsView *tools = longRunningToolReady(*window);
        QVERIFY(tools);
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        QVERIFY(tools->isRunning());
        tools->showHistory();
        QVERIFY(tools->isShowingHistory());
        QVERIFY(!tools->callProgress());
        const int progressBefore =
            countLogged(*m_fixture->connector, liveId, QStringLiteral("incoming"), QStringLiteral("notifications/progress"));
        QTRY_VERIFY_WITH_TIMEOUT(
            countLogged(*m_fixture->connector, liveId, QStringLiteral("incoming"), QStringLiteral("notifications/progress"))
                > progressBefore,
            8000);
        QTRY_VERIFY_WITH_TIMEOUT(!tools->isRunning(), 15000);
    }

    void promptArgumentsOfferCompletions()
    {
        auto window = openWindow();
        const QString liveId = m_fixture->liveId(m_everything);
        auto *prompts = qobject_cast<PromptsView *>(showFeature(*window, QStringLiteral("prompts")));
        QVERIFY(prompts);
        QTRY_VERIFY_WITH_TIMEOUT(!prompts->isLoading() && !prompts->items().isEmpty(), kServerTimeout);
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
        auto window = openWindow();
        auto *resources = qobject_cast<ResourcesView *>(showFeature(*window, QStringLiteral("resources")));
        QVERIFY(resources);
        QTRY_VERIFY_WITH_TIMEOUT(!resources->isLoading() && !resources->templateItems().isEmpty(), kServerTimeout);
        // The template is found by its URI text, so the test does not depend on the order in which
        // the server lists its templates.
        ui::SideListItem *textTemplate = nullptr;
        for (ui::SideListItem *item : resources->templateItems())
            if (item->subtitle() == QStringLiteral("demo://resource/dynamic/text/{resourceId}"))
                textTemplate = item;
        QVERIFY(textTemplate);
        QTest::mouseClick(textTemplate, Qt::LeftButton);
        QLineEdit *id = resources->variableInput(QStringLiteral("resourceId"));
        QVERIFY(id);
        QTRY_VERIFY(id->isVisible());
        // An empty variable adds nothing, so the URI stops after the last slash, and Read stays
        // off until the variable has a value.
        QCOMPARE(resources->uriText(), QStringLiteral("demo://resource/dynamic/text/"));
        QVERIFY(!resources->readButton()->isEnabled());

        id->setFocus();
        QTest::keyClicks(id, QStringLiteral("3"));
        // Not polled: the URI has to follow the typing directly, while the suggestions below need
        // an answer from the server.
        QCOMPARE(resources->uriText(), QStringLiteral("demo://resource/dynamic/text/3"));
        QVERIFY(resources->readButton()->isEnabled());
        QTRY_COMPARE(resources->variableCompleter(QStringLiteral("resourceId"))->suggestions(), QStringList{QStringLiteral("3")});
        QTest::mouseClick(resources->readButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(resources->contents().has_value(), kServerTimeout);
        // The contents are optional and were waited for above, so they can be dereferenced here.
        QCOMPARE((*resources->contents())[0]["uri"], Json("demo://resource/dynamic/text/3"));

        // A value that needs escaping is escaped; an emptied variable disables Read again.
        id->clear();
        QTest::keyClicks(id, QStringLiteral("a b/c"));
        // The space becomes %20 and the slash %2F, so the slash stays part of the value and does
        // not start a new path segment.
        QCOMPARE(resources->uriText(), QStringLiteral("demo://resource/dynamic/text/a%20b%2Fc"));
        id->clear();
        QVERIFY(!resources->readButton()->isEnabled());
        // Typing a URI by hand leaves the template.
        resources->uriInput()->setFocus();
        QTest::keyClicks(resources->uriInput(), QStringLiteral("x"));
        QVERIFY(!resources->selectedTemplate());
        // The variable is still empty, but once the template has been left it no longer holds Read
        // back; the typed text counts.
        QVERIFY(resources->readButton()->isEnabled());
    }

    void editorKeepsTimeouts()
    {
        const QString id = m_fixture->store->addConfig(QStringLiteral("Timeouts"));
        ConnectionEditor editor(m_fixture->store.get());
        editor.setConfigId(id);
        TimeoutFields *fields = editor.timeoutFields();
        // Absent keys show the defaults.
        QCOMPARE(fields->requestTimeoutInput()->value(), 60000);
        QVERIFY(fields->resetOnProgressBox()->isChecked());
        // A request that keeps reporting progress still ends by default: after 10 minutes.
        QCOMPARE(fields->maxTotalInput()->value(), 600000);
        QVERIFY(!m_fixture->store->config(id)->json.contains(kRequestTimeoutKey));

        fields->requestTimeoutInput()->setValue(5000);
        fields->maxTotalInput()->setValue(30000);
        fields->resetOnProgressBox()->click();
        const ConnectionConfig *config = m_fixture->store->config(id);
        QCOMPARE(config->requestTimeout(), 5000);
        QCOMPARE(config->maxTotalTimeout(), 30000);
        QVERIFY(!config->resetTimeoutOnProgress());
        // Without a maximum of its own, a request timeout longer than the default ceiling is not cut short.
        m_fixture->store->updateConfig(id, {{kMaxTotalTimeoutKey, nullptr}, {kRequestTimeoutKey, 1200000}});
        QCOMPARE(fields->maxTotalInput()->value(), 1200000);
        m_fixture->store->removeConfig(id);
    }
};

QTEST_MAIN(TestProgressUi)
#include "tst_progressui.moc"
