// A value that reaches an argument input through the server's completions (a click in the popup,
// Enter in it, or a paste) is the value shown, the value sent and the context of the next
// completion: prompts against the reference server, template variables against the fixture.
#include "PanelsFixture.h"

#include "ui/common/Theme.h"
#include "ui/features/ArgumentCompleter.h"
#include "ui/features/PromptsView.h"
#include "ui/features/ResourcesView.h"
#include "ui/features/ListDetailColumns.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QCompleter>
#include <QGuiApplication>
#include <QLineEdit>

using namespace corvanta;

namespace {

constexpr int kServerTimeout = 30000;

// Puts `value` into the input the way the row says: typing `prefix` and then clicking the
// suggestion, pressing Enter on the first one, or choosing it with Down and Enter; or pasting.
bool fillIn(QLineEdit *input, ui::ArgumentCompleter *completer, const QString &way, const QString &prefix, const QString &value)
{
    input->setFocus();
    if (way == QLatin1String("paste")) {
        QGuiApplication::clipboard()->setText(value);
        QTest::keySequence(input, QKeySequence::Paste);
        return input->text() == value;
    }
    QTest::keyClicks(input, prefix);
    QAbstractItemView *popup = completer->completer()->popup();
    if (!test::waitFor([&] { return popup->isVisible() && completer->suggestions().contains(value); }, kServerTimeout)) {
        qWarning("no popup offering %s: %s", qPrintable(value), qPrintable(completer->suggestions().join(',')));
        return false;
    }
    const QAbstractItemModel *model = popup->model();
    int row = -1;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 0).data().toString() == value)
            row = r;
    if (way == QLatin1String("click")) {
        const QRect rect = popup->visualRect(model->index(row, 0));
        QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, rect.center());
    } else {
        // "enter": Enter straight away takes the first suggestion; "down enter" walks to it first.
        for (int i = 0; way == QLatin1String("down enter") && i <= row; ++i)
            QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    }
    return test::waitFor([&] { return !popup->isVisible(); }) && input->text() == value;
}

void addWays()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("click") << QStringLiteral("click");
    QTest::newRow("enter") << QStringLiteral("enter");
    QTest::newRow("down enter") << QStringLiteral("down enter");
    QTest::newRow("paste") << QStringLiteral("paste");
}

} // namespace

class TestCompletionPicks : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::PanelsFixture> m_fixture;
    QString m_everything;
    QString m_teams;

private slots:
    void initTestCase()
    {
        ui::Theme::instance().apply();
        m_fixture = std::make_unique<test::PanelsFixture>();
        m_everything = m_fixture->addEverything();
        m_teams = m_fixture->addFixtureServer(QStringLiteral("Teams"), QStringLiteral("panels-server.js"), {},
            Json{{"PANELS_TEAMS", "1"}, {"PANELS_CAPS", Json{{"resources", Json::object()}, {"completions", Json::object()}}.dump()}});
        QVERIFY(m_fixture->connect(m_everything));
        QVERIFY(m_fixture->connect(m_teams));
    }
    void cleanupTestCase() { m_fixture.reset(); }

    void promptArgumentsSendWhatWasPicked_data() { addWays(); }
    void promptArgumentsSendWhatWasPicked()
    {
        QFETCH(QString, way);
        m_fixture->store->setActiveConfig(m_everything);
        const QString live = m_fixture->liveId(m_everything);
        PromptsView view(m_fixture->requester.get());
        view.resize(1000, 700);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTRY_VERIFY_WITH_TIMEOUT(!view.model().isLoading() && !view.model().prompts().empty(), kServerTimeout);
        view.select(QStringLiteral("completable-prompt"));
        QLineEdit *department = view.argumentInput(QStringLiteral("department"));
        QLineEdit *name = view.argumentInput(QStringLiteral("name"));
        QVERIFY(department && name);
        const std::size_t getsBefore = m_fixture->records(live, "prompts/get").size();

        QVERIFY(fillIn(department, view.argumentCompleter("department"), way, "E", "Engineering"));
        // The names are offered for the department shown, not for the letters typed.
        QVERIFY(fillIn(name, view.argumentCompleter("name"), way, "A", "Alice"));
        // Enter in the popup only picks: nothing was sent.
        QVERIFY(!view.model().isGetting());
        QCOMPARE(m_fixture->records(live, "prompts/get").size(), getsBefore);
        const Json expected{{"department", "Engineering"}, {"name", "Alice"}};
        QCOMPARE(view.arguments(), expected);
        // The last question about the name (a paste asks once typing pauses) had the department as context.
        const auto lastNameQuestion = [&]() -> std::optional<Json> {
            const auto asked = m_fixture->records(live, "completion/complete");
            for (auto it = asked.rbegin(); it != asked.rend(); ++it)
                if ((*it->request)["argument"]["name"] == "name")
                    return *it->request;
            return std::nullopt;
        };
        QTRY_VERIFY(lastNameQuestion() && (*lastNameQuestion())["argument"]["value"] == (way == "paste" ? "Alice" : "A"));
        QCOMPARE((*lastNameQuestion())["context"]["arguments"], Json({{"department", "Engineering"}}));

        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(view.model().messages().has_value(), kServerTimeout);
        QCOMPARE((*m_fixture->records(live, "prompts/get").back().request)["arguments"], expected);
        QCOMPARE(QString::fromStdString((*view.model().messages())[0]["content"]["text"].get<std::string>()),
            QString("Please promote Alice to the head of the Engineering team."));
    }

    void templateVariablesReadWhatWasPicked_data() { addWays(); }
    void templateVariablesReadWhatWasPicked()
    {
        QFETCH(QString, way);
        m_fixture->store->setActiveConfig(m_teams);
        const QString live = m_fixture->liveId(m_teams);
        ResourcesView view(m_fixture->requester.get());
        view.resize(1000, 700);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTRY_VERIFY_WITH_TIMEOUT(!view.model().isLoading() && view.templateItems().size() == 1, kServerTimeout);
        QTest::mouseClick(view.templateItems().front(), Qt::LeftButton);
        QLineEdit *team = view.variableInput(QStringLiteral("team"));
        QLineEdit *member = view.variableInput(QStringLiteral("member"));
        QVERIFY(team && member);
        const std::size_t readsBefore = m_fixture->records(live, "resources/read").size();

        QVERIFY(fillIn(team, view.variableCompleter("team"), way, "E", "Engineering"));
        QVERIFY(fillIn(member, view.variableCompleter("member"), way, "A", "Alice"));
        QVERIFY(!view.model().isReading());
        QCOMPARE(m_fixture->records(live, "resources/read").size(), readsBefore);
        QCOMPARE(view.uriText(), QString("fixture://teams/Engineering/Alice"));
        QCOMPARE(view.uriInput()->text(), view.uriText());

        QTest::keyClick(member, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(bool(view.model().contents()), kServerTimeout);
        QCOMPARE((*m_fixture->records(live, "resources/read").back().request)["uri"], Json("fixture://teams/Engineering/Alice"));
    }
};

QTEST_MAIN(TestCompletionPicks)
#include "tst_completionpicks.moc"
