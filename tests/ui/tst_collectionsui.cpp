// Saved calls and snapshots in the real window, against server-everything over stdio: a tool
// call, a prompt get, a resource read and a history row saved, the collection run from its tab with
// each assertion's expected and actual values, assertions edited there and written to the file,
// files that are no collection, and a snapshot compared from the server info block.
#include "StoreFixture.h"
#include "WindowHelpers.h"

#include "connections/ServerSnapshot.h"
#include "ui/common/Theme.h"
#include "connections/CallHistory.h"
#include "ui/features/AssertionEditor.h"
#include "ui/features/CallHistoryView.h"
#include "ui/features/CollectionsView.h"
#include "ui/features/PromptsView.h"
#include "ui/features/ResourcesView.h"
#include "ui/features/SaveCall.h"
#include "ui/features/SchemaForm.h"
#include "ui/features/ToolsView.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/ConnectionInfoBlock.h"
#include "ui/workspace/ConnectionsDialog.h"
#include "ui/workspace/SnapshotDiffDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanta;
using test::firstTextField;
using test::kServerTimeout;
using test::loadedTools;
using test::showFeature;
using test::waitTask;

namespace {

QStringList labelTexts(QWidget *root, const QString &objectName)
{
    QStringList out;
    for (QLabel *label : root->findChildren<QLabel *>(objectName))
        out.append(label->text());
    return out;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The nth button of that name on the card of a call.
QPushButton *cardButton(CollectionsView *view, std::size_t call, const QString &name, int nth = 0)
{
    QWidget *card = view->callCard(call);
    const QList<QPushButton *> buttons = card ? card->findChildren<QPushButton *>(name) : QList<QPushButton *>();
    return nth < buttons.size() ? buttons[nth] : nullptr;
}

CollectionCall echoCall(const std::string &message)
{
    CollectionCall call;
    call.method = "tools/call";
    call.name = "echo";
    call.arguments = Json{{"message", message}};
    call.assertions.push_back(CollectionAssertion{});
    return call;
}

// Screenshots go where CORVANTA_SHOT_DIR says, when it is set.
void keepShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("CORVANTA_SHOT_DIR");
    if (!dir.isEmpty())
        QVERIFY(widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace

class TestCollectionsUi : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::StoreFixture> m_fixture;
    QString m_everything;
    QTemporaryDir m_dir;
    QString collectionFile() const { return m_dir.filePath(QStringLiteral("everything.collection.json")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        ui::Theme::instance().apply();
        m_fixture = std::make_unique<test::StoreFixture>();
        m_everything = m_fixture->addEverything();
        QVERIFY(m_fixture->connect(m_everything));
    }
    void cleanupTestCase()
    {
        ui::setCollectionFileChooser({});
        ConnectionInfoBlock::setSnapshotFileChooser({});
        m_fixture.reset();
    }

    // The call goes to the file as it was sent, with "succeeds"; the file is remembered on the
    // connection, offered on the next save and opened by the Collections tab.
    void savedToolCallIsListedWithItsArguments()
    {
        QStringList suggested;
        ui::setCollectionFileChooser([&](QWidget *, const QString &offered) {
            suggested.append(offered);
            return collectionFile();
        });
        auto window = test::openSmallestWindow(m_fixture->store.get());
        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);
        tools->selectTool(QStringLiteral("echo"));
        QTest::keyClicks(firstTextField(tools->form()), QStringLiteral("hello"));
        QTRY_VERIFY(tools->runButton()->isEnabled());
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        const auto saveButton = [tools] { return tools->findChild<ui::SaveCallButton *>(QStringLiteral("saveCall")); };
        QTRY_VERIFY_WITH_TIMEOUT(saveButton() && saveButton()->isVisible(), kServerTimeout);
        QPointer<ui::SaveCallButton> save = saveButton();
        QSignalSpy savedTo(save.data(), &ui::SaveCallButton::saved);
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(savedTo.size(), 1);
        QCOMPARE(savedTo.front().front().toString(), collectionFile());
        QTRY_COMPARE(m_fixture->store->config(m_everything)->collectionPath(), collectionFile());
        // A second save appends and is offered the same file.
        QTRY_VERIFY(saveButton() && saveButton()->isVisible());
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        QCOMPARE(suggested, (QStringList{QString(), collectionFile()}));

        const Collection saved = loadCollection(collectionFile());
        QCOMPARE(saved.calls.size(), std::size_t(2));
        const CollectionCall &call = saved.calls.front();
        QCOMPARE(call.method, std::string("tools/call"));
        QCOMPARE(call.name, std::string("echo"));
        QCOMPARE(call.arguments, (Json{{"message", "hello"}}));
        QCOMPARE(call.assertions.size(), std::size_t(1));
        QCOMPARE(call.assertions.front().kind, AssertionKind::Succeeds);
        // Nothing of the connection goes into the file.
        QFile file(collectionFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(!text.contains(QStringLiteral("node")));
        QVERIFY(!text.contains(m_everything));

        auto *view = qobject_cast<CollectionsView *>(showFeature(*window, QStringLiteral("collections")));
        QVERIFY(view);
        QCOMPARE(view->model().path(), collectionFile());
        QCOMPARE(labelTexts(view->callList(), QStringLiteral("callTitle")), (QStringList{"tools/call echo", "tools/call echo"}));
        QVERIFY(labelTexts(view->callList(), QStringLiteral("callArguments")).front().contains(QStringLiteral("\"message\":\"hello\"")));
        ui::setCollectionFileChooser({});
    }

    // One call passes; the other carries an assertion written into the file that fails, shown
    // with what was expected beside what came.
    void runAllShowsPassAndFailWithExpectedBesideActual_data() { test::addThemeRows(); }
    void runAllShowsPassAndFailWithExpectedBesideActual()
    {
        QFETCH(QString, theme);
        ui::Theme::instance().setSetting(theme);
        Collection collection = loadCollection(collectionFile());
        QVERIFY(collection.calls.size() >= 2);
        collection.calls.resize(2);
        CollectionAssertion wrong;
        wrong.kind = AssertionKind::Equals;
        wrong.path = "/content/0/text";
        wrong.expected = "Echo: goodbye";
        collection.calls[1].assertions = {wrong};
        saveCollection(collection, collectionFile());

        auto window = test::openSmallestWindow(m_fixture->store.get());
        auto *view = qobject_cast<CollectionsView *>(showFeature(*window, QStringLiteral("collections")));
        QVERIFY(view);
        view->model().open(collectionFile());
        QTest::mouseClick(view->runAllButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!view->model().isRunning() && view->model().runOf(1).has_value(), kServerTimeout);
        QCOMPARE(view->model().error(), std::nullopt);
        QVERIFY(view->model().runOf(0)->passed());
        QVERIFY(!view->model().runOf(1)->passed());

        QWidget *list = view->callList();
        QCOMPARE(labelTexts(list, QStringLiteral("callVerdict")), (QStringList{"pass", "fail"}));
        QCOMPARE(labelTexts(list, QStringLiteral("assertionPassed")).size(), 1);
        QCOMPARE(labelTexts(list, QStringLiteral("assertionFailed")).size(), 1);
        const QStringList expected = labelTexts(list, QStringLiteral("assertionExpected"));
        const QStringList actual = labelTexts(list, QStringLiteral("assertionActual"));
        QCOMPARE(expected.size(), 2);
        QVERIFY2(expected[1].contains(QStringLiteral("Echo: goodbye")), qPrintable(expected[1]));
        QVERIFY2(actual[1].contains(QStringLiteral("Echo: hello")), qPrintable(actual[1]));
        keepShot(window.get(), QStringLiteral("collections-") + theme);
        ui::Theme::instance().setSetting(QStringLiteral("light"));
    }

    // What the editor starts from reads back as the same assertion, unknown members and all: a
    // string that would read as another value is shown quoted.
    void editorReadsBackWhatItShows_data()
    {
        QTest::addColumn<QByteArray>("assertion");
        QTest::addColumn<QString>("shown");
        QTest::newRow("equals text") << QByteArray(R"({"kind":"equals","path":"/content/0/text","value":"Echo: hi"})") << "Echo: hi";
        QTest::newRow("equals a number's text") << QByteArray(R"({"kind":"equals","path":"/n","value":"42"})") << "\"42\"";
        QTest::newRow("equals empty text") << QByteArray(R"({"kind":"equals","path":"/n","value":""})") << "\"\"";
        QTest::newRow("equals a number") << QByteArray(R"({"kind":"equals","path":"/n","value":42})") << "42";
        QTest::newRow("equals an object") << QByteArray(R"({"kind":"equals","path":"","value":{"a":[1,true]}})") << "{\"a\":[1,true]}";
        QTest::newRow("matches") << QByteArray(R"({"kind":"matches","path":"/t","pattern":"^a\\d+$"})") << "^a\\d+$";
        QTest::newRow("fails with a code") << QByteArray(R"({"kind":"fails","code":-32602})") << "-32602";
        QTest::newRow("fails, any error") << QByteArray(R"({"kind":"fails"})") << "";
        QTest::newRow("within") << QByteArray(R"({"kind":"within","ms":250})") << "250";
        QTest::newRow("contains, with a member of a newer writer")
            << QByteArray(R"({"kind":"contains","text":"42","note":"kept"})") << "42";
        QTest::newRow("output schema") << QByteArray(R"({"kind":"outputSchema"})") << "";
    }
    void editorReadsBackWhatItShows()
    {
        QFETCH(QByteArray, assertion);
        QFETCH(QString, shown);
        const CollectionAssertion start = assertionFromJson(*parseJson(assertion.toStdString()));
        ui::AssertionEditor editor(start);
        QCOMPARE(editor.valueEdit()->text(), shown);
        const auto made = editor.assertion();
        QVERIFY2(made, qPrintable(editor.problem()));
        QCOMPARE(assertionToJson(*made), assertionToJson(start));
    }

    // A prompt get and a resource read save from their results and a past tool call from its
    // history row, each with its arguments as sent, in the file's fixed key order.
    void promptResourceAndHistorySaveTheirCalls()
    {
        const QString path = m_dir.filePath(QStringLiteral("places.json"));
        ui::setCollectionFileChooser([path](QWidget *, const QString &) { return path; });
        auto window = test::openSmallestWindow(m_fixture->store.get());

        auto *prompts = qobject_cast<PromptsView *>(showFeature(*window, QStringLiteral("prompts")));
        QVERIFY(prompts);
        QTRY_VERIFY_WITH_TIMEOUT(!prompts->model().isLoading() && !prompts->model().prompts().empty(), kServerTimeout);
        prompts->select(QStringLiteral("args-prompt"));
        QLineEdit *city = prompts->argumentInput(QStringLiteral("city"));
        QVERIFY(city);
        QTest::keyClicks(city, QStringLiteral("Paris"));
        QTest::mouseClick(prompts->getButton(), Qt::LeftButton);
        const auto promptSave = [prompts] { return prompts->detail()->findChild<ui::SaveCallButton *>(QStringLiteral("saveCall")); };
        QTRY_VERIFY_WITH_TIMEOUT(promptSave() && promptSave()->isVisible(), kServerTimeout);
        QTest::mouseClick(promptSave(), Qt::LeftButton);
        QCOMPARE(promptSave()->error(), QString());

        auto *resources = qobject_cast<ResourcesView *>(showFeature(*window, QStringLiteral("resources")));
        QVERIFY(resources);
        const QString uri = QStringLiteral("demo://resource/static/document/architecture.md");
        resources->uriInput()->setFocus();
        resources->uriInput()->clear();
        QTest::keyClicks(resources->uriInput(), uri);
        QTRY_VERIFY(resources->readButton()->isEnabled());
        QTest::mouseClick(resources->readButton(), Qt::LeftButton);
        const auto readSave = [resources] { return resources->findChild<ui::SaveCallButton *>(QStringLiteral("saveCall")); };
        QTRY_VERIFY_WITH_TIMEOUT(resources->model().contents() && readSave() && readSave()->isVisible(), kServerTimeout);
        QTest::mouseClick(readSave(), Qt::LeftButton);
        QCOMPARE(readSave()->error(), QString());

        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);
        tools->selectTool(QStringLiteral("echo"));
        firstTextField(tools->form())->clear();
        QTest::keyClicks(firstTextField(tools->form()), QStringLiteral("from history"));
        QTRY_VERIFY(tools->runButton()->isEnabled());
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!tools->isRunning() && tools->model().result(), kServerTimeout);
        tools->showHistory();
        QTRY_VERIFY(tools->historyView() && !tools->historyView()->rows().isEmpty());
        auto *historySave = tools->historyView()->rows().front()->findChild<ui::SaveCallButton *>(QStringLiteral("historySaveCall"));
        QVERIFY(historySave);
        QTest::mouseClick(historySave, Qt::LeftButton);
        QCOMPARE(historySave->error(), QString());
        ui::setCollectionFileChooser({});

        const QByteArray expected = "{\n"
                                    "  \"corvanta\": \"collection\",\n"
                                    "  \"version\": 1,\n"
                                    "  \"calls\": [\n"
                                    "    {\n"
                                    "      \"method\": \"prompts/get\",\n"
                                    "      \"name\": \"args-prompt\",\n"
                                    "      \"arguments\": {\n"
                                    "        \"city\": \"Paris\"\n"
                                    "      },\n"
                                    "      \"assertions\": [\n"
                                    "        {\n"
                                    "          \"kind\": \"succeeds\"\n"
                                    "        }\n"
                                    "      ]\n"
                                    "    },\n"
                                    "    {\n"
                                    "      \"method\": \"resources/read\",\n"
                                    "      \"uri\": \"demo://resource/static/document/architecture.md\",\n"
                                    "      \"assertions\": [\n"
                                    "        {\n"
                                    "          \"kind\": \"succeeds\"\n"
                                    "        }\n"
                                    "      ]\n"
                                    "    },\n"
                                    "    {\n"
                                    "      \"method\": \"tools/call\",\n"
                                    "      \"name\": \"echo\",\n"
                                    "      \"arguments\": {\n"
                                    "        \"message\": \"from history\"\n"
                                    "      },\n"
                                    "      \"assertions\": [\n"
                                    "        {\n"
                                    "          \"kind\": \"succeeds\"\n"
                                    "        }\n"
                                    "      ]\n"
                                    "    }\n"
                                    "  ]\n"
                                    "}\n";
        QCOMPARE(QString::fromUtf8(fileBytes(path)).split(QLatin1Char('\n')), QString::fromUtf8(expected).split(QLatin1Char('\n')));
    }

    // Assertions added, changed and removed from the view: each change is in the file at once, a
    // field that makes no assertion says why and writes nothing, and a run judges what the file holds.
    void assertionEditorWritesTheFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("edited.json"));
        Collection start;
        start.calls.push_back(echoCall("hello"));
        saveCollection(start, path);
        auto window = test::openSmallestWindow(m_fixture->store.get());
        auto *view = qobject_cast<CollectionsView *>(showFeature(*window, QStringLiteral("collections")));
        QVERIFY(view);
        view->model().open(path);

        // Add: the value at a path equals a text that is no JSON, so a string.
        QTest::mouseClick(cardButton(view, 0, QStringLiteral("addAssertion")), Qt::LeftButton);
        ui::AssertionEditor *editor = view->assertionEditor();
        QVERIFY(editor);
        editor->setKind(AssertionKind::Equals);
        QVERIFY(!editor->pathEdit()->isHidden() && !editor->valueEdit()->isHidden());
        QTest::keyClicks(editor->pathEdit(), QStringLiteral("/content/0/text"));
        QTest::keyClicks(editor->valueEdit(), QStringLiteral("Echo: goodbye"));
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!view->assertionEditor());
        Collection onDisk = loadCollection(path);
        QCOMPARE(onDisk.calls.size(), std::size_t(1));
        QCOMPARE(onDisk.calls[0].assertions.size(), std::size_t(2));
        QCOMPARE(onDisk.calls[0].assertions[1].kind, AssertionKind::Equals);
        QCOMPARE(onDisk.calls[0].assertions[1].path, std::string("/content/0/text"));
        QCOMPARE(onDisk.calls[0].assertions[1].expected, Json("Echo: goodbye"));

        // Fields that make no assertion: the reason shows, the file stays as it was.
        struct Bad
        {
            AssertionKind kind;
            QString path, value, reason;
        };
        const QByteArray before = fileBytes(path);
        for (const Bad &bad : {Bad{AssertionKind::Matches, "/content/0/text", "(unclosed", "no regular expression"},
                 Bad{AssertionKind::Exists, "content", "", "no JSON Pointer"}, Bad{AssertionKind::Within, "", "soon", "milliseconds"},
                 Bad{AssertionKind::Fails, "", "-32.5", "whole number"}}) {
            QTest::mouseClick(cardButton(view, 0, QStringLiteral("addAssertion")), Qt::LeftButton);
            editor = view->assertionEditor();
            QVERIFY(editor);
            editor->setKind(bad.kind);
            editor->pathEdit()->setText(bad.path);
            editor->valueEdit()->setText(bad.value);
            QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
            auto *problem = editor->findChild<QLabel *>(QStringLiteral("assertionProblem"));
            QVERIFY2(!problem->isHidden() && problem->text().contains(bad.reason), qPrintable(problem->text()));
            QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
            QTRY_VERIFY(!view->assertionEditor());
        }
        QCOMPARE(fileBytes(path), before);

        // Run: the new assertion fails with what was expected beside what came.
        QTest::mouseClick(cardButton(view, 0, QStringLiteral("runCall")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!view->model().isRunning() && view->model().runOf(0), kServerTimeout);
        QCOMPARE(labelTexts(view->callList(), QStringLiteral("callVerdict")), QStringList{"fail"});
        QCOMPARE(
            labelTexts(view->callList(), QStringLiteral("assertionFailed")), QStringList{"✗ /content/0/text equals \"Echo: goodbye\""});
        QCOMPARE(labelTexts(view->callList(), QStringLiteral("assertionActual")).last(), QStringLiteral("\"Echo: hello\""));

        // Edit it: the editor starts from the file's values; saved, the call is to be run again.
        QTest::mouseClick(cardButton(view, 0, QStringLiteral("editAssertion"), 1), Qt::LeftButton);
        editor = view->assertionEditor();
        QVERIFY(editor);
        QCOMPARE(editor->pathEdit()->text(), QStringLiteral("/content/0/text"));
        QCOMPARE(editor->valueEdit()->text(), QStringLiteral("Echo: goodbye"));
        editor->valueEdit()->setText(QStringLiteral("Echo: hello"));
        QTest::keyClick(editor->valueEdit(), Qt::Key_Return);
        QTRY_VERIFY(!view->assertionEditor());
        QVERIFY(!view->model().runOf(0));
        QCOMPARE(loadCollection(path).calls[0].assertions[1].expected, Json("Echo: hello"));
        QTest::mouseClick(cardButton(view, 0, QStringLiteral("runCall")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!view->model().isRunning() && view->model().runOf(0), kServerTimeout);
        QCOMPARE(labelTexts(view->callList(), QStringLiteral("callVerdict")), QStringList{"pass"});
        QCOMPARE(labelTexts(view->callList(), QStringLiteral("assertionPassed")).size(), 2);

        // A call saved to the file meanwhile stays when the view writes it.
        ui::appendToCollectionFile(path, echoCall("saved elsewhere"));
        QTest::mouseClick(cardButton(view, 0, QStringLiteral("removeAssertion"), 0), Qt::LeftButton);
        QTRY_COMPARE(loadCollection(path).calls[0].assertions.size(), std::size_t(1));
        onDisk = loadCollection(path);
        QCOMPARE(onDisk.calls.size(), std::size_t(2));
        QCOMPARE(onDisk.calls[0].assertions[0].kind, AssertionKind::Equals);
        QCOMPARE(onDisk.calls[1].arguments, (Json{{"message", "saved elsewhere"}}));
        QCOMPARE(view->model().collection().calls.size(), std::size_t(2));

        // The call itself changed outside: nothing is written, and the view shows the file as it is.
        onDisk.calls[0].arguments = Json{{"message", "changed elsewhere"}};
        saveCollection(onDisk, path);
        const QByteArray outside = fileBytes(path);
        QTest::mouseClick(cardButton(view, 0, QStringLiteral("removeAssertion"), 0), Qt::LeftButton);
        QTRY_VERIFY(!view->errorLabel()->isHidden());
        QVERIFY2(view->errorLabel()->text().contains(QStringLiteral("the file changed")), qPrintable(view->errorLabel()->text()));
        QCOMPARE(fileBytes(path), outside);
        QVERIFY(labelTexts(view->callList(), QStringLiteral("callArguments")).front().contains(QStringLiteral("changed elsewhere")));
    }

    // What is no collection to open says why and lists nothing; saving a call to such a file
    // leaves it as it was; a long collection is listed a page at a time.
    void filesThatAreNoCollection_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON") << QByteArray("{\"corvanta\": \"collection\", ") << "is not JSON";
        QTest::newRow("newer version") << QByteArray(R"({"corvanta":"collection","version":2,"calls":[]})")
                                       << "this collection is version 2, from a newer Corvanta; this one reads version 1";
        QTest::newRow("unknown kind") << QByteArray(
            R"({"corvanta":"collection","version":1,"calls":[{"method":"tools/call","name":"echo","assertions":[{"kind":"sometimes"}]}]})")
                                      << "call 1, assertion 1: unknown assertion kind \"sometimes\"";
    }
    void filesThatAreNoCollection()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const QString path = m_dir.filePath(QStringLiteral("bad.json"));
        writeBytes(path, bytes);
        auto window = test::openSmallestWindow(m_fixture->store.get());
        auto *view = qobject_cast<CollectionsView *>(showFeature(*window, QStringLiteral("collections")));
        QVERIFY(view);
        view->model().open(path);
        QVERIFY(!view->errorLabel()->isHidden());
        QVERIFY2(view->errorLabel()->text().contains(message), qPrintable(view->errorLabel()->text()));
        QCOMPARE(view->shownCalls(), std::size_t(0));
        QVERIFY(!view->runAllButton()->isEnabled());

        ui::setCollectionFileChooser([path](QWidget *, const QString &) { return path; });
        ToolsView *tools = loadedTools(*window);
        QVERIFY(tools);
        tools->selectTool(QStringLiteral("echo"));
        QTest::keyClicks(firstTextField(tools->form()), QStringLiteral("kept out"));
        QTRY_VERIFY(tools->runButton()->isEnabled());
        QTest::mouseClick(tools->runButton(), Qt::LeftButton);
        const auto saveButton = [tools] { return tools->findChild<ui::SaveCallButton *>(QStringLiteral("saveCall")); };
        QTRY_VERIFY_WITH_TIMEOUT(saveButton() && saveButton()->isVisible(), kServerTimeout);
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        ui::setCollectionFileChooser({});
        QVERIFY2(saveButton()->error().contains(message), qPrintable(saveButton()->error()));
        QCOMPARE(saveButton()->text(), QStringLiteral("Not saved"));
        QCOMPARE(fileBytes(path), bytes);
    }

    // 10,000 calls, none of them to a tool the server has: a page of cards is built, the rest on
    // demand; a run of all tells each call was not sent, without sending any.
    void tenThousandCallsToAToolTheServerLacks()
    {
        const QString path = m_dir.filePath(QStringLiteral("long.json"));
        Collection collection;
        for (int i = 0; i < 10000; ++i) {
            CollectionCall call = echoCall("n" + std::to_string(i));
            call.name = "retired-tool";
            collection.calls.push_back(std::move(call));
        }
        saveCollection(collection, path);
        auto window = test::openSmallestWindow(m_fixture->store.get());
        auto *view = qobject_cast<CollectionsView *>(showFeature(*window, QStringLiteral("collections")));
        QVERIFY(view);
        view->model().open(path);
        QCOMPARE(view->model().collection().calls.size(), std::size_t(10000));
        QCOMPARE(view->summaryLabel()->text(), QStringLiteral("10000 saved calls"));
        QCOMPARE(view->shownCalls(), CollectionsView::kPage);
        QVERIFY(!view->showMoreButton()->isHidden());
        QTest::mouseClick(view->showMoreButton(), Qt::LeftButton);
        QCOMPARE(view->shownCalls(), 2 * CollectionsView::kPage);

        QTest::mouseClick(view->runAllButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!view->model().isRunning() && view->model().runOf(9999), kServerTimeout);
        QCOMPARE(view->model().error(), std::nullopt);
        QCOMPARE(view->summaryLabel()->text(), QStringLiteral("0 of 10000 assertions passed"));
        QCOMPARE(view->model().runOf(9999)->answer.notSent, QStringLiteral("the server has no tool named \"retired-tool\""));
        QCOMPARE(view->shownCalls(), 2 * CollectionsView::kPage);
        QCOMPARE(
            labelTexts(view->callList(), QStringLiteral("callVerdict")).count(QStringLiteral("fail")), 2 * int(CollectionsView::kPage));
        QCOMPARE(loadCollection(path).calls.size(), std::size_t(10000));
    }

    // The editor open on a failing assertion, at the smallest window, in both themes.
    void editorScreenshots_data() { test::addThemeRows(); }
    void editorScreenshots()
    {
        QFETCH(QString, theme);
        ui::Theme::instance().setSetting(theme);
        const QString path = m_dir.filePath(QStringLiteral("shots.json"));
        Collection collection;
        collection.calls.push_back(echoCall("hello"));
        CollectionAssertion wrong;
        wrong.kind = AssertionKind::Equals;
        wrong.path = "/content/0/text";
        wrong.expected = "Echo: goodbye";
        collection.calls[0].assertions.push_back(wrong);
        collection.calls.push_back(echoCall("second"));
        saveCollection(collection, path);
        auto window = test::openSmallestWindow(m_fixture->store.get());
        window->mainView()->setEventsVisible(false);
        QCOMPARE(window->size(), QSize(880, 600));
        auto *view = qobject_cast<CollectionsView *>(showFeature(*window, QStringLiteral("collections")));
        QVERIFY(view);
        view->model().open(path);
        QTest::mouseClick(view->runAllButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!view->model().isRunning() && view->model().runOf(1), kServerTimeout);
        QTest::mouseClick(cardButton(view, 0, QStringLiteral("editAssertion"), 1), Qt::LeftButton);
        QTRY_VERIFY(view->assertionEditor() && view->assertionEditor()->isVisible());
        ui::AssertionEditor *editor = view->assertionEditor();
        QCOMPARE(editor->kindBox()->currentData().toInt(), int(AssertionKind::Equals));
        // Laid out at the sizes the style gives once shown.
        QTRY_VERIFY(editor->valueEdit()->height() >= editor->valueEdit()->sizeHint().height());
        keepShot(window.get(), QStringLiteral("collections-editor-") + theme + QStringLiteral("-880"));
        ui::Theme::instance().setSetting(QStringLiteral("light"));
    }

    // A snapshot taken with the headless API, given a tool the live server lacks: the comparison
    // from the info block shows it removed and breaking, and nothing else.
    void compareWithSnapshotShowsARemovedToolAsBreaking_data() { test::addThemeRows(); }
    void compareWithSnapshotShowsARemovedToolAsBreaking()
    {
        QFETCH(QString, theme);
        ui::Theme::instance().setSetting(theme);
        const auto liveId = m_fixture->store->runtime(m_everything).connectionId;
        QVERIFY(liveId);
        Json snapshot = waitTask(takeSnapshot(m_fixture->connector->registry(), *liveId));
        Json &tools = snapshot["tools"];
        QVERIFY(tools.is_array() && !tools.empty());
        tools.push_back(Json{{"name", "retired-tool"}, {"inputSchema", {{"type", "object"}}}});
        const QString path = m_dir.filePath(QStringLiteral("snapshot.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(snapshot.dump(2)));
        file.close();
        ConnectionInfoBlock::setSnapshotFileChooser([path](QWidget *) { return path; });

        auto window = test::openSmallestWindow(m_fixture->store.get());
        window->openConnectionsDialog();
        ConnectionsDialog *dialog = window->connectionsDialog();
        dialog->select(m_everything);
        ConnectionInfoBlock *block = dialog->editor()->infoBlock();
        QTRY_VERIFY(block->compareButton()->isVisible());
        QTest::mouseClick(block->compareButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(block->diffDialog() && block->diffDialog()->isVisible(), kServerTimeout);
        QCOMPARE(block->compareError(), QString());
        SnapshotDiffDialog *diff = block->diffDialog();
        QCOMPARE(diff->changes().size(), std::size_t(1));
        const ServerChange &change = diff->changes().front();
        QCOMPARE(change.kind, ServerChange::Removed);
        QCOMPARE(change.name, QStringLiteral("retired-tool"));
        QVERIFY(!change.breaking.isEmpty());
        QCOMPARE(diff->findChildren<QLabel *>(QStringLiteral("BreakingBadge")).size(), 1);
        QCOMPARE(labelTexts(diff, QStringLiteral("DiffBreaking")), QStringList{change.breaking});
        keepShot(diff, QStringLiteral("snapshot-diff-") + theme);
        keepShot(window.get(), QStringLiteral("snapshot-window-") + theme);
        diff->close();
        ui::Theme::instance().setSetting(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestCollectionsUi)
#include "tst_collectionsui.moc"
