#include "PanelsFixture.h"

#include "ui/common/EmptyState.h"
#include "ui/common/Theme.h"
#include "ui/render/ContentBlockList.h"
#include "ui/render/JsonViewer.h"
#include "ui/render/MarkdownViewer.h"
#include "ui/features/PromptsView.h"
#include "ui/features/ListDetailColumns.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

// Returns the first item whose "name" property matches exactly, or nullptr. The name is the
// server's identifier, such as "simple-prompt", and can differ from the title shown, "Simple
// Prompt".
ui::SideListItem *itemNamed(PromptsView &view, const QString &name)
{
    for (ui::SideListItem *item : view.items())
        if (item->property("name").toString() == name)
            return item;
    return nullptr;
}

// Searches the whole subtree. A null objectName matches labels of any name, which is how the tests
// look for section headings like "MESSAGES".
QStringList texts(QWidget *root, const QString &objectName)
{
    QStringList out;
    for (QLabel *label : root->findChildren<QLabel *>(objectName))
        out.append(label->text());
    return out;
}

// The text of each message's single block, as the server sent it.
QStringList messageTexts(const PromptsView &view)
{
    QStringList out;
    for (const Json &m : *view.model().messages())
        out.append(QString::fromStdString(m["content"]["text"].get<std::string>()));
    return out;
}

} // namespace

class TestPromptsView : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once, before the first test function, so the theme is in place when the
    // views are built.
    void initTestCase() { ui::Theme::instance().apply(); }

    void referenceServerPromptsWithArguments()
    {
        test::PanelsFixture f;
        const QString id = f.addEverything();
        QVERIFY(f.connect(id));
        const QString live = f.liveId(id);

        PromptsView view(f.requester.get());
        view.resize(1100, 800);
        view.show();
        QTRY_VERIFY(!view.model().isLoading());
        QVERIFY(!view.model().listError());
        QCOMPARE(view.listHeader()->text(), QString::number(view.model().prompts().size()) + " prompts");
        QVERIFY(itemNamed(view, "simple-prompt") && itemNamed(view, "args-prompt"));
        QCOMPARE(itemNamed(view, "simple-prompt")->title(), QString("Simple Prompt"));
        auto *empty = qobject_cast<ui::EmptyState *>(view.detail());
        QVERIFY(empty);
        QCOMPARE(empty->title(), QString("Select a prompt"));
        QCOMPARE(empty->hint(), QString("Fill in its arguments and render the resulting messages."));

        // A prompt without arguments: title, name badge, description, no arguments section.
        QTest::mouseClick(itemNamed(view, "simple-prompt"), Qt::LeftButton);
        QVERIFY(itemNamed(view, "simple-prompt")->isHighlighted());
        QCOMPARE(view.detail()->findChild<QLabel *>("promptTitle")->text(), QString("Simple Prompt"));
        QCOMPARE(view.detail()->findChild<QLabel *>("promptName")->text(), QString("simple-prompt"));
        QCOMPARE(view.detail()->findChild<ui::MarkdownViewer *>()->markdownText(), QString("A prompt with no arguments"));
        QVERIFY(view.detail()->findChildren<QLineEdit *>().isEmpty());
        QVERIFY(!texts(view.detail(), QString()).contains("ARGUMENTS"));
        QTest::mouseClick(view.getButton(), Qt::LeftButton);
        QTRY_VERIFY(!view.model().isGetting());
        QCOMPARE(messageTexts(view), QStringList{"This is a simple prompt without arguments."});
        QCOMPARE(texts(view.detail(), "messageRole"), QStringList{"user"});
        QVERIFY(texts(view.detail(), QString()).contains("MESSAGES"));
        auto *raw = view.detail()->findChild<ui::JsonViewer *>("rawResponse");
        QVERIFY(raw && !raw->isExpanded());
        QCOMPARE(Json::parse(raw->displayText().toStdString()), Json({{"description", nullptr}, {"messages", *view.model().messages()}}));
        // The logged request shows the progress token it went out with.
        Json sent = *f.records(live, "prompts/get").back().request;
        QVERIFY(sent["_meta"]["progressToken"].is_number_integer());
        sent.erase("_meta");
        QCOMPARE(sent, Json({{"name", "simple-prompt"}, {"arguments", Json::object()}}));

        // A prompt with arguments: markers and descriptions on the labels.
        QTest::mouseClick(itemNamed(view, "args-prompt"), Qt::LeftButton);
        QVERIFY(!view.model().messages());
        const QStringList labels = texts(view.detail(), "argumentLabel");
        QCOMPARE(labels.size(), 2);
        QVERIFY2(labels[0].startsWith("city<span") && labels[0].contains("> *</span>") && labels[0].contains("> — Name of the city</span>"),
            qPrintable(labels[0]));
        QCOMPARE(labels[1], QString("state")); // optional, and the pinned server gives it no description
        QLineEdit *city = view.argumentInput("city");
        QLineEdit *state = view.argumentInput("state");
        QVERIFY(city && state && city->text().isEmpty());

        // Nothing typed: the server rejects the missing required argument; shown verbatim.
        QTest::mouseClick(view.getButton(), Qt::LeftButton);
        QVERIFY(view.model().isGetting());
        QVERIFY(!view.getButton()->isEnabled());
        QTRY_VERIFY(!view.model().isGetting());
        QVERIFY(view.getButton()->isEnabled());
        QVERIFY(view.model().getError());
        QVERIFY2(view.model().getError()->startsWith("MCP error "), qPrintable(*view.model().getError()));
        QCOMPARE(view.detail()->findChild<QLabel *>("errorText")->text(), *view.model().getError());
        QVERIFY(!view.model().messages());
        QCOMPARE((*f.records(live, "prompts/get").back().request)["arguments"], Json::object());

        // Typed, and one typed then emptied: that one is sent as an empty text.
        QTest::keyClicks(city, "Paris");
        QTest::keyClicks(state, "X");
        QTest::keyClick(state, Qt::Key_Backspace);
        QCOMPARE(view.arguments(), Json({{"city", "Paris"}, {"state", ""}}));
        QTest::keyClick(city, Qt::Key_Return);
        QTRY_VERIFY(!view.model().isGetting());
        QVERIFY(!view.model().getError());
        QCOMPARE(messageTexts(view), QStringList{"What's weather in Paris?"});
        QCOMPARE((*f.records(live, "prompts/get").back().request)["arguments"], Json({{"city", "Paris"}, {"state", ""}}));
        QVERIFY(view.detail()->findChild<ui::ContentBlockList *>("messageContent"));

        // Another prompt discards what was typed and shown.
        QTest::mouseClick(itemNamed(view, "simple-prompt"), Qt::LeftButton);
        QVERIFY(!view.model().messages() && view.arguments().empty());
        QTest::mouseClick(itemNamed(view, "args-prompt"), Qt::LeftButton);
        QVERIFY(view.argumentInput("city")->text().isEmpty());
        QVERIFY(!view.detail()->findChild<QWidget *>("promptMessages"));
    }

    void fixturePromptsWithoutArgumentsOrMessages()
    {
        test::PanelsFixture f;
        const QString id = f.addFixture("Fixture", Json{{"prompts", Json::object()}});
        QVERIFY(f.connect(id));
        const QString live = f.liveId(id);

        PromptsView view(f.requester.get());
        view.resize(1000, 700);
        view.show();
        QTRY_COMPARE(view.listHeader()->text(), QString("2 prompts"));

        view.select("no-args");
        QVERIFY(view.detail()->findChildren<QLineEdit *>().isEmpty());
        waitTask(view.get());
        // The fixture echoes the arguments it was sent.
        QCOMPARE(messageTexts(view), QStringList{"{}"});
        QCOMPARE(*view.model().resultDescription(), QString("echo"));
        QCOMPARE(view.detail()->findChild<QLabel *>("resultDescription")->text(), QString("echo"));
        QCOMPARE(texts(view.detail(), "messageRole"), QStringList{"assistant"});

        // A result without messages: the heading, no message, the raw response.
        view.select("empty");
        QVERIFY(view.detail()->findChild<QLabel *>("promptName")->text() == "empty");
        QVERIFY(!view.detail()->findChild<ui::MarkdownViewer *>()); // no description card
        waitTask(view.get());
        QVERIFY(view.model().messages() && view.model().messages()->empty());
        QVERIFY(view.detail()->findChild<QWidget *>("promptMessages"));
        QVERIFY(texts(view.detail(), QString()).contains("MESSAGES"));
        QVERIFY(texts(view.detail(), "messageRole").isEmpty());
        QVERIFY(!view.model().resultDescription());
        QCOMPARE(Json::parse(view.detail()->findChild<ui::JsonViewer *>("rawResponse")->displayText().toStdString()),
            Json({{"description", nullptr}, {"messages", Json::array()}}));

        // A get whose prompt is no longer selected when it answers changes nothing shown.
        auto pending = view.get();
        view.select("no-args");
        waitTask(std::move(pending));
        QVERIFY(!view.model().messages());
        QVERIFY(!view.model().isGetting());
        QCOMPARE(f.records(live, "prompts/get").size(), std::size_t(3));

        // A failed list keeps the earlier one and shows the gateway's text.
        waitTask(f.connector->closeConnection(live));
        waitTask(view.load());
        QCOMPARE(*view.model().listError(), QString("Connection not found. It may have been closed — reconnect."));
        QVERIFY(view.listErrorLabel()->isVisible());
        QCOMPARE(view.items().size(), 2);
    }
};

// Supplies main() with an application object for the widgets. The moc include below is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPromptsView)
#include "tst_promptsview.moc"
