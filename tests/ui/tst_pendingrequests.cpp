// Sampling and elicitation requests from the reference server answered in the real window,
// and roots edited in the connection editor while connected.
#include "StoreFixture.h"
#include "WindowHelpers.h"

#include "connections/PendingRequests.h"
#include "connections/ServerRequests.h"
#include "mcp/McpClientSession.h"
#include "ui/common/Theme.h"
#include "ui/features/FeatureArea.h"
#include "ui/features/SchemaForm.h"
#include "ui/features/ToolsView.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/PendingRequestCard.h"
#include "ui/workspace/PendingRequestsPanel.h"
#include "ui/workspace/RootsEditor.h"
#include "ui/workspace/TopBar.h"

#include <QApplication>
#include <QComboBox>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

using namespace corvanta;

Q_DECLARE_METATYPE(corvanta::Json)

namespace {

// Drives the real window against one reference-server connection that initTestCase opens and the
// tests share, so their traffic piles up in one log. A tool call makes the server send a request
// back; the test opens the pending panel from the top bar, answers on the card, then reads the
// recorded reply through lastRecord. Two tests go without the main window: the URL test gives a
// panel its own opener, and the roots test works on the connection editor alone.
constexpr int kServerTimeout = 30000;

// Gives null when the widget shown is not a ToolsView, which is why runTool checks the result
// before using it.
ToolsView *showTools(MainWindow &window) { return qobject_cast<ToolsView *>(test::showFeature(window, QStringLiteral("tools"))); }

const EventRecord *lastRecord(const Connector &connector, const QString &liveId, const QString &direction, const QString &method)
{
    const auto connection = connector.find(liveId);
    if (!connection)
        return nullptr;
    const auto &records = connection->log.records();
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (eventDirectionText(it->direction) == direction && it->method == method)
            return &*it;
    return nullptr;
}

} // namespace

class TestPendingRequests : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::StoreFixture> m_fixture;
    // The configuration's id in the store. The registry and the log are reached by another id,
    // which liveId() derives from this one.
    QString m_everything;

    std::unique_ptr<MainWindow> openWindow() { return test::openSmallestWindow(m_fixture->store.get()); }

    // Runs a tool of the reference server from the Tools view, as a user would.
    void runTool(MainWindow &window, const QString &name, const QMap<QString, QString> &fields = {})
    {
        ToolsView *tools = showTools(window);
        QVERIFY(tools);
        QTRY_VERIFY_WITH_TIMEOUT(!tools->model().isLoading() && !tools->model().tools().empty(), kServerTimeout);
        tools->selectTool(name);
        QTRY_VERIFY(tools->form());
        for (auto it = fields.begin(); it != fields.end(); ++it)
            QTest::keyClicks(tools->form()->fieldWidget(it.key()), it.value());
        QTRY_VERIFY(tools->runButton() && tools->runButton()->isEnabled());
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        ui::Theme::instance().apply();
        m_fixture = std::make_unique<test::StoreFixture>(test::askingSettings());
        m_everything = m_fixture->addEverything();
        QVERIFY(m_fixture->connect(m_everything));
    }
    void cleanupTestCase() { m_fixture.reset(); }

    void samplingCardStandsBesideItsCallAndAnswersWithCtrlEnter()
    {
        auto window = openWindow();
        TopBar *bar = window->mainView()->topBar();
        QVERIFY(!bar->pendingButton()->isVisible());
        // Nothing in the bar moves when a request starts waiting.
        const QList<QWidget *> fixed = {bar->selector(), bar->connectButton(), bar->findChild<QWidget *>("EventsButton")};
        QList<QRect> before;
        for (QWidget *w : fixed)
            before << QRect(w->mapTo(bar, QPoint(0, 0)), w->size());

        runTool(*window, QStringLiteral("trigger-sampling-request"), {{"prompt", "Say hi"}});
        ToolsView *tools = showTools(*window);
        QTRY_VERIFY_WITH_TIMEOUT(tools->requestSlot() && tools->requestSlot()->findChild<PendingRequestCard *>(), kServerTimeout);
        PendingRequestCard *card = tools->requestSlot()->findChild<PendingRequestCard *>();
        QTRY_VERIFY(bar->pendingButton()->isVisible());
        QCOMPARE(bar->pendingButton()->text(), QStringLiteral("1 pending"));
        QVERIFY(!window->mainView()->pendingVisible()); // the call stays in view
        QTRY_COMPARE(QApplication::focusWidget(), card->answerText());
        for (int i = 0; i < fixed.size(); ++i)
            QCOMPARE(QRect(fixed[i]->mapTo(bar, QPoint(0, 0)), fixed[i]->size()), before[i]);

        // Our time-out of the call (60 s here) runs down in the card.
        QVERIFY(card->countdownLabel()->isVisible());
        QVERIFY2(QRegularExpression("^Times out in (1:00|0:5\\d)$").match(card->countdownLabel()->text()).hasMatch(),
            qPrintable(card->countdownLabel()->text()));
        const auto labels = card->findChildren<QLabel *>();
        const bool showsSystemPrompt =
            std::any_of(labels.begin(), labels.end(), [](QLabel *l) { return l->text() == "You are a helpful test server."; });
        QVERIFY(showsSystemPrompt);
        QTest::keyClicks(card->answerText(), QStringLiteral("Written by hand"));
        card->modelEdit()->setText(QStringLiteral("hand-model"));
        card->stopReasonBox()->setCurrentText(QStringLiteral("maxTokens"));
        card->answerText()->setFocus();
        QTest::keyClick(card->answerText(), Qt::Key_Return, Qt::ControlModifier);

        QTRY_VERIFY(!bar->pendingButton()->isVisible());
        QTRY_VERIFY(!tools->requestSlot()->findChild<PendingRequestCard *>());
        const QString liveId = m_fixture->liveId(m_everything);
        QTRY_VERIFY(lastRecord(*m_fixture->connector, liveId, "outgoing", "sampling/createMessage"));
        const EventRecord *answer = lastRecord(*m_fixture->connector, liveId, "outgoing", "sampling/createMessage");
        QVERIFY(answer->response);
        QCOMPARE(*answer->response, PendingRequestCard::samplingResult("Written by hand", "hand-model", "maxTokens"));
        // The tool call the request belonged to completes with the written answer.
        QTRY_VERIFY_WITH_TIMEOUT(!tools->isRunning(), kServerTimeout);
        const EventRecord *call = lastRecord(*m_fixture->connector, liveId, "outgoing", "tools/call");
        QVERIFY(call && call->response);
        QVERIFY(toQString(dumpJson(*call->response)).contains("Written by hand"));
    }

    void elicitationFormStartsFromDefaultsAndNeedsRequiredFields()
    {
        auto window = openWindow();
        runTool(*window, QStringLiteral("trigger-elicitation-request"));
        TopBar *bar = window->mainView()->topBar();
        ToolsView *tools = showTools(*window);
        QTRY_VERIFY_WITH_TIMEOUT(tools->requestSlot() && tools->requestSlot()->findChild<PendingRequestCard *>(), kServerTimeout);
        PendingRequestCard *card = tools->requestSlot()->findChild<PendingRequestCard *>();
        QVERIFY(card->form());
        auto *firstLine = qobject_cast<QLineEdit *>(card->form()->fieldWidget("firstLine"));
        QVERIFY(firstLine);
        QCOMPARE(firstLine->text(), QStringLiteral("It was a dark and stormy night."));
        QVERIFY(!card->primaryButton()->isEnabled()); // "name" is required and empty
        auto *name = qobject_cast<QLineEdit *>(card->form()->fieldWidget("name"));
        QVERIFY(name);
        QTest::keyClicks(name, QStringLiteral("Ada"));
        QVERIFY(card->primaryButton()->isEnabled());
        QVERIFY(card->problemsLabel()->isHidden());
        // The fields are labelled with the titles the server wrote, not its property names.
        QStringList labels;
        for (const QLabel *label : card->form()->findChildren<QLabel *>())
            labels << label->text();
        QVERIFY2(labels.filter(QStringLiteral("String with email format")).size() == 1, qPrintable(labels.join(u'|')));
        QVERIFY2(labels.filter(QRegularExpression(QStringLiteral("^email\\b"))).isEmpty(), qPrintable(labels.join(u'|')));

        // What breaks the requested schema keeps Accept off and is named under the form.
        auto *email = qobject_cast<QLineEdit *>(card->form()->fieldWidget("email"));
        auto *integer = qobject_cast<QLineEdit *>(card->form()->fieldWidget("integer"));
        QVERIFY(email && integer);
        QTest::keyClicks(email, QStringLiteral("not an address"));
        integer->selectAll();
        QTest::keyClicks(integer, QStringLiteral("500"));
        QVERIFY(!card->primaryButton()->isEnabled());
        QVERIFY(card->problemsLabel()->isVisible());
        QCOMPARE(card->problemsLabel()->text(), QStringLiteral("email: must match format \"email\"\ninteger: must be <= 100"));
        email->selectAll();
        QTest::keyClicks(email, QStringLiteral("ada@example.com"));
        integer->selectAll();
        QTest::keyClicks(integer, QStringLiteral("42"));
        QVERIFY(card->primaryButton()->isEnabled());
        QVERIFY(card->problemsLabel()->isHidden());
        QTest::mouseClick(card->primaryButton(), Qt::LeftButton);
        QTRY_VERIFY(!bar->pendingButton()->isVisible());
        QTRY_VERIFY(lastRecord(*m_fixture->connector, m_fixture->liveId(m_everything), "outgoing", "elicitation/create"));
        const EventRecord *answer = lastRecord(*m_fixture->connector, m_fixture->liveId(m_everything), "outgoing", "elicitation/create");
        QVERIFY(answer->response);
        QCOMPARE((*answer->response)["action"], "accept");
        QCOMPARE((*answer->response)["content"]["name"], "Ada");
        QCOMPARE((*answer->response)["content"]["integer"], 42);
    }

    void urlElicitationOpensOnlyOnceConfirmed()
    {
        auto opened = std::make_shared<QStringList>();
        PendingRequestsPanel panel(m_fixture->connector->pending(), [opened](QString url) -> QCoro::Task<void> {
            opened->append(url);
            co_return;
        });
        panel.resize(MainWindow::kMinimumSize);
        panel.show();
        const auto connection = m_fixture->connector->registry().find(m_fixture->liveId(m_everything));
        QVERIFY(connection);
        auto call = connection->client->callTool(
            Json{{"name", "trigger-url-elicitation"}, {"arguments", {{"url", "https://example.com/verify?step=1"}}}});
        QTRY_VERIFY_WITH_TIMEOUT(panel.cards().size() == 1, kServerTimeout);
        PendingRequestCard *card = panel.cards().front();
        QCOMPARE(card->findChild<QLabel *>("ElicitationHost")->text(), QStringLiteral("example.com"));
        QVERIFY(opened->isEmpty()); // shown, not opened
        QTest::mouseClick(card->primaryButton(), Qt::LeftButton);
        QCOMPARE(*opened, QStringList{"https://example.com/verify?step=1"});
        const Json result = test::waitTask(std::move(call), kServerTimeout);
        const EventRecord *answer = lastRecord(*m_fixture->connector, connection->id, "outgoing", "elicitation/create");
        QVERIFY(answer && answer->response);
        QCOMPARE(*answer->response, Json::parse(R"({"action":"accept"})"));
        QVERIFY(!result.value("isError", false));
    }

    void rootsEditedWhileConnectedAreAnnounced()
    {
        QTemporaryDir folder;
        ConnectionEditor editor(m_fixture->store.get());
        editor.setConfigId(m_everything);
        editor.show();
        RootsEditor *roots = editor.rootsEditor();
        QVERIFY(roots->folders().isEmpty());
        // A folder whose name is not UTF-8 arrives with U+FFFD for its bytes: refused where it is
        // picked, and left out of the answer when an older list still holds it.
        const QByteArray rawName = QFile::encodeName(folder.path()) + "/caf\xe9";
        QVERIFY(::mkdir(rawName.constData(), 0700) == 0);
        const QString undecodable = QFile::decodeName(rawName);
        QVERIFY(undecodable.contains(QChar::ReplacementCharacter));
        roots->addFolder(undecodable);
        QVERIFY(roots->folders().isEmpty());
        QVERIFY(roots->refusal()->isVisibleTo(&editor));
        QVERIFY(roots->refusal()->text().contains("not valid UTF-8"));
        m_fixture->store->updateConfig(m_everything, {{"roots", Json::array({toStd(undecodable)})}});
        roots->addFolder(folder.path());
        QVERIFY(!roots->refusal()->isVisibleTo(&editor));
        QCOMPARE(m_fixture->store->config(m_everything)->roots(), (QStringList{undecodable, folder.path()}));
        const QString liveId = m_fixture->liveId(m_everything);
        QTRY_VERIFY(lastRecord(*m_fixture->connector, liveId, "outgoing", "notifications/roots/list_changed"));
        // The server asks again and gets the folder as a file URI.
        QTRY_VERIFY_WITH_TIMEOUT(lastRecord(*m_fixture->connector, liveId, "outgoing", "roots/list")
                && lastRecord(*m_fixture->connector, liveId, "outgoing", "roots/list")->response
                && (*lastRecord(*m_fixture->connector, liveId, "outgoing", "roots/list")->response)["roots"].size() == 1,
            kServerTimeout);
        QCOMPARE((*lastRecord(*m_fixture->connector, liveId, "outgoing", "roots/list")->response)["roots"][0]["uri"],
            toStd(QUrl::fromLocalFile(folder.path()).toString(QUrl::FullyEncoded)));
        roots->removeFolder(1);
        roots->removeFolder(0);
        QVERIFY(m_fixture->store->config(m_everything)->json["roots"].empty());
    }

    void closingDropsPendingRequestsWithANote()
    {
        auto window = openWindow();
        runTool(*window, QStringLiteral("trigger-sampling-request"), {{"prompt", "Say hi"}});
        TopBar *bar = window->mainView()->topBar();
        QPointer<ToolsView> tools = showTools(*window); // goes with the connection
        QTRY_VERIFY_WITH_TIMEOUT(tools->requestSlot() && tools->requestSlot()->findChild<PendingRequestCard *>(), kServerTimeout);
        QVERIFY(bar->pendingButton()->isVisible());
        const QString liveId = m_fixture->liveId(m_everything);
        const auto connection = m_fixture->connector->registry().find(liveId);
        test::waitTask(m_fixture->store->disconnect());
        QTRY_VERIFY(!bar->pendingButton()->isVisible());
        QTRY_VERIFY(!tools || !tools->requestSlot() || !tools->requestSlot()->findChild<PendingRequestCard *>());
        QCOMPARE(window->mainView()->pendingPanel()->cards().size(), 0);
        bool noted = false;
        for (const EventRecord &r : connection->log.records())
            noted = noted || r.message == "Dropped 1 pending request: the connection closed";
        QVERIFY(noted);
        QVERIFY(m_fixture->connect(m_everything));
    }

    // A request that no shown call caused opens the pending panel with the keyboard in its card;
    // one the server withdraws, or whose time runs out, says so and stays until dismissed.
    void requestsThatEndWithoutTheUserSaySo_data()
    {
        QTest::addColumn<Json>("askArgs");
        QTest::addColumn<int>("callTimeoutMs"); // 0: the default
        QTest::addColumn<QString>("endedText");
        QTest::addColumn<int>("answeredCode"); // 0: nothing is answered
        const Json form = Json::parse(R"({"message":"Name?","requestedSchema":{"type":"object","properties":{"name":{"type":"string"}}}})");
        QTest::newRow("withdrawn") << Json{{"method", "elicitation/create"}, {"params", form}, {"cancelAfterMs", 1000}} << 0
                                   << PendingRequests::withdrawnText() << 0;
        QTest::newRow("timed out") << Json{{"method", "elicitation/create"}, {"params", form}} << 1500 << PendingRequests::timedOutText()
                                   << -32001;
    }
    void requestsThatEndWithoutTheUserSaySo()
    {
        QFETCH(Json, askArgs);
        QFETCH(int, callTimeoutMs);
        QFETCH(QString, endedText);
        QFETCH(int, answeredCode);
        const QString asker = m_fixture->addFixtureServer(QStringLiteral("Asker"), QStringLiteral("server-requests.js"));
        if (callTimeoutMs)
            m_fixture->store->updateConfig(asker, {{"requestTimeout", callTimeoutMs}});
        QVERIFY(m_fixture->connect(asker));
        auto window = openWindow();
        MainView *view = window->mainView();
        const auto connection = m_fixture->connector->registry().find(m_fixture->liveId(asker));
        QVERIFY(connection);
        auto call = connection->client->callTool(Json{{"name", "ask"}, {"arguments", askArgs}});
        QTRY_VERIFY_WITH_TIMEOUT(view->pendingVisible() && view->pendingPanel()->cards().size() == 1, kServerTimeout);
        PendingRequestCard *card = view->pendingPanel()->cards().front();
        QTRY_VERIFY(card->isAncestorOf(QApplication::focusWidget()));

        QTRY_VERIFY_WITH_TIMEOUT(card->isEnded(), kServerTimeout);
        QVERIFY(card->endedLabel()->isVisible());
        QCOMPARE(card->endedLabel()->text(), endedText);
        QVERIFY(card->dismissButton()->isVisible());
        QVERIFY(!card->primaryButton()->isVisible());
        QVERIFY(card->countdownLabel()->isHidden());
        // A withdrawn request is not answered; one that timed out is answered with a time-out.
        const EventRecord *answer = lastRecord(*m_fixture->connector, connection->id, "outgoing", "elicitation/create");
        if (answeredCode) {
            QVERIFY(answer && answer->error);
            QCOMPARE((*answer->error)["code"], answeredCode);
        } else {
            QVERIFY(!answer);
        }
        try {
            test::waitTask(std::move(call), kServerTimeout);
        } catch (const std::exception &) {
            QVERIFY(callTimeoutMs); // only our own time-out ends the call without an answer
        }
        // Still there for the user to read, after the request is gone from the count.
        QTRY_VERIFY(!view->topBar()->pendingButton()->isVisible());
        QCOMPARE(view->pendingPanel()->cards().size(), 1);
        QVERIFY(view->pendingVisible());
        QTest::mouseClick(card->dismissButton(), Qt::LeftButton);
        QTRY_COMPARE(view->pendingPanel()->cards().size(), 0);
        QTRY_VERIFY(!view->pendingVisible());
        m_fixture->store->setActiveConfig(m_everything);
        m_fixture->store->removeConfig(asker);
    }
};

QTEST_MAIN(TestPendingRequests)
#include "tst_pendingrequests.moc"
