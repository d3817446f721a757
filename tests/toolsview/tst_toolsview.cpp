// The Tools view against real servers over stdio: the reference server for listing and calling,
// and a scripted fixture server (tests/fixtures/tools-server.js) for paging, failures and timing.
#include "StoreFixture.h"

#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"
#include "host/KeyValueStore.h"
#include "ui/common/EmptyState.h"
#include "ui/common/SkeletonRows.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"
#include "ui/render/ContentBlockView.h"
#include "ui/render/JsonViewer.h"
#include "ui/render/MarkdownViewer.h"
#include "ui/render/MediaViews.h"
#include "ui/render/ResourceContentsView.h"
#include "ui/features/SchemaForm.h"
#include "ui/features/ToolGroup.h"
#include "ui/features/ToolsView.h"
#include "ui/common/WrapLabel.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <QToolButton>

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

// Drives the Tools view with real mouse and key events and compares what it shows with what was
// sent over the wire. A shared fixture owns the store and the requester, and one connection to the
// reference server lives for the whole run, while tests of paging, failures and timing each start
// a scripted server of their own. A typical test makes a connection active, opens a view, waits
// for the list, clicks a tool, fills the form, runs it and waits for the call. The event log of
// the live connection then shows which requests went out.
constexpr int kServerTimeout = 30000;

// The group and row where a tool of that name is listed first.
std::pair<ui::ToolItemList *, int> findItem(ToolsView &view, const QString &name)
{
    // The read group is searched first, so a name present in both groups gives the row in the read
    // group. When the name is in neither, the result is a null list and row -1, which callers must
    // check before use.
    for (ui::ToolGroup *group : {view.readGroup(), view.writeGroup()}) {
        for (int row = 0; row < group->list()->count(); ++row) {
            if (group->list()->item(row).name == name)
                return {group->list(), row};
        }
    }
    return {nullptr, -1};
}

// Clicks the tool's item in the list, as the user does.
void clickTool(ToolsView &view, const QString &name)
{
    // A failed check here returns from this helper alone, and the calling test carries on with its
    // next line. Look for the "not listed" message first when later checks in the same test fail
    // too.
    const auto [list, row] = findItem(view, name);
    QVERIFY2(list, qPrintable("not listed: " + name));
    QTest::mouseClick(list, Qt::LeftButton, {}, list->itemRect(row).center());
}

QStringList names(const ui::ToolGroup *group)
{
    // Tool names, not the labels the items show, are collected from top to bottom, so that the
    // result can be compared with the names in server order.
    QStringList out;
    for (int row = 0; row < group->list()->count(); ++row)
        out << group->list()->item(row).name;
    return out;
}

// The cast gives null when the field is edited by another kind of widget, such as the combo box
// for "location" or a checkbox, so use this for text and number fields.
QLineEdit *lineEdit(ToolsView &view, const QString &field) { return qobject_cast<QLineEdit *>(view.form()->fieldWidget(field)); }

void type(QLineEdit *edit, const QString &text)
{
    // Selecting the old text first makes the typed keys replace it. In everythingRunsEcho the
    // field holds three spaces before "hello *world*" is typed, and the value sent has no spaces
    // in front.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

void clickRun(ToolsView &view)
{
    // A disabled button ignores mouse clicks, so without this check a test would go on to wait for
    // a call that was never started.
    QVERIFY(view.runButton()->isEnabled());
    QTest::mouseClick(view.runButton(), Qt::LeftButton);
}

// Texts of the Markdown blocks in the result.
QStringList resultMarkdown(ToolsView &view)
{
    QStringList out;
    // There is no result section before a call has finished or after a failed call, and the list
    // is then empty. The search goes through all levels, so Markdown inside an embedded resource
    // counts as well.
    if (view.resultSection()) {
        for (auto *md : view.resultSection()->findChildren<ui::MarkdownViewer *>())
            out << md->markdownText();
    }
    return out;
}

QList<EventRecord> outgoing(const Connector &connector, const QString &liveId, const QString &method)
{
    QList<EventRecord> out;
    for (const EventRecord &r : connector.snapshotEvents(liveId)) {
        if (r.direction == EventDirection::Outgoing && r.method == method)
            out << r;
    }
    return out;
}

} // namespace

class TestToolsView : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::StoreFixture> m_fixture;
    // Borrowed from the fixture, which owns both objects; these pointers are valid from
    // initTestCase() until cleanupTestCase() resets the fixture.
    ConnectionStore *m_store = nullptr;
    ActiveRequester *m_requester = nullptr;
    // Config id of the shared reference server connection. It is not the id the event log uses;
    // liveId() translates it.
    QString m_everything;

    QString connectStdio(const QString &name, const QString &args)
    {
        // The arguments are passed as one command line, so callers must quote paths themselves to
        // keep a path with spaces in one piece.
        const QString id = m_fixture->addStdio(name, QStringLiteral("node"), args);
        if (!m_fixture->connect(id))
            qFatal("could not connect %s", qPrintable(name));
        return id;
    }
    // A fresh fixture server with this script; it becomes the active connection.
    QString connectFixture(const Json &script)
    {
        // The script travels as compact JSON on the command line. JSON is full of double quotes,
        // so the argument is wrapped in single quotes, and a script must therefore not contain a
        // single quote itself.
        return connectStdio(
            QStringLiteral("fixture"), "\"" + test::fixturePath("tools-server.js") + "\" '" + toQString(script.dump()) + "'");
    }
    // Events are recorded under the id of the running connection, not of its configuration.
    // Without a running connection this gives an empty string.
    QString liveId(const QString &configId) const { return m_store->runtime(configId).connectionId.value_or(QString()); }

    std::unique_ptr<ToolsView> openView()
    {
        auto view = std::make_unique<ToolsView>(m_requester);
        view->resize(1100, 760);
        view->show();
        return view;
    }
    static void waitLoaded(ToolsView &view)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!view.model().isLoading(), kServerTimeout);
        QVERIFY2(!view.model().listError(), qPrintable(view.model().listError().value_or("")));
    }
    static void waitCall(ToolsView &view) { QTRY_VERIFY_WITH_TIMEOUT(!view.isRunning(), kServerTimeout); }

private slots:
    void initTestCase()
    {
        ui::Theme::instance().setSetting(QStringLiteral("light"));
        m_fixture = std::make_unique<test::StoreFixture>();
        m_store = m_fixture->store.get();
        m_requester = m_fixture->requester.get();
        m_everything = connectStdio(QStringLiteral("everything"), "\"" + test::everythingServerScript() + "\" stdio");
    }
    void init()
    {
        // Fixture tests leave their own server active, so the reference server has to be made
        // active again before each test that expects it. The other tests connect a server of their
        // own, which becomes active by connecting.
        if (QByteArray(QTest::currentTestFunction()).startsWith("everything"))
            m_store->setActiveConfig(m_everything);
    }
    void cleanupTestCase()
    {
        // The borrowed pointers are cleared before the fixture that owns their targets goes away.
        m_store = nullptr;
        m_requester = nullptr;
        m_fixture.reset();
    }

    // ---- the reference server ----

    void everythingListsToolsInGroups()
    {
        auto view = openView();
        // Before the first page arrives: placeholder rows, a busy refresh button, no group.
        QVERIFY(view->model().isLoading());
        QVERIFY(view->skeleton()->isVisibleTo(view.get()));
        QCOMPARE(view->skeleton()->rowCount(), 7);
        QVERIFY(ui::Spinner::isBusy(view->refreshButton()) && !view->refreshButton()->isEnabled());
        QVERIFY(!view->readGroup()->isVisibleTo(view.get()) && !view->writeGroup()->isVisibleTo(view.get()));
        QCOMPARE(view->emptyState()->title(), QStringLiteral("Select a tool"));
        QCOMPARE(view->emptyState()->hint(), QStringLiteral("Pick a tool to view its instructions and run it with custom inputs."));

        waitLoaded(*view);
        QVERIFY(!view->skeleton()->isVisibleTo(view.get()));
        QVERIFY(!ui::Spinner::isBusy(view->refreshButton()) && view->refreshButton()->isEnabled());
        const std::size_t n = view->model().tools().size();
        QVERIFY(n >= 10);
        QCOMPARE(view->countLabel()->text(), QString::number(n) + " tools");

        // Each tool in the group its annotation says, in server order.
        QStringList read, write;
        for (const Json &tool : view->model().tools()) {
            const QString name = toQString(tool["name"].get<std::string>());
            (ToolsModel::isReadOnly(tool) ? read : write) << name;
        }
        QVERIFY(read.contains("echo") && read.contains("get-structured-content"));
        QVERIFY(!write.isEmpty());
        QCOMPARE(names(view->readGroup()), read);
        QCOMPARE(names(view->writeGroup()), write);
        QCOMPARE(view->readGroup()->countBadge()->text(), QString::number(read.size()));
        QCOMPARE(view->writeGroup()->countBadge()->text(), QString::number(write.size()));
        // Items show the title when there is one.
        const auto [list, row] = findItem(*view, "echo");
        QCOMPARE(list->item(row).label, QStringLiteral("Echo Tool"));

        // The header folds and unfolds its group; the state stays across reloads.
        ui::ToolGroup *group = view->readGroup();
        QVERIFY(group->isOpen() && group->list()->isVisibleTo(view.get()));
        QTest::mouseClick(group->header(), Qt::LeftButton);
        QVERIFY(!group->isOpen() && !group->list()->isVisibleTo(view.get()));
        QCOMPARE(group->chevronAngle(), -90);
        QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
        QVERIFY(view->model().isLoading());
        waitLoaded(*view);
        QVERIFY(!group->isOpen());
        QTest::mouseClick(group->header(), Qt::LeftButton);
        QVERIFY(group->isOpen() && group->list()->isVisibleTo(view.get()));
        QCOMPARE(group->chevronAngle(), 0);
    }

    void everythingRunsEcho()
    {
        auto view = openView();
        waitLoaded(*view);
        clickTool(*view, "echo");
        QCOMPARE(view->model().selectedName(), QStringLiteral("echo"));
        QVERIFY(findItem(*view, "echo").first->isHighlighted(findItem(*view, "echo").second));
        QCOMPARE(view->titleLabel()->text(), QStringLiteral("Echo Tool"));
        QCOMPARE(view->detail()->findChild<QLabel *>("toolNameBadge")->text(), QStringLiteral("echo"));
        QVERIFY(view->detail()->findChild<QLabel *>("readOnlyBadge"));
        QCOMPARE(view->detail()->findChild<ui::MarkdownViewer *>("toolInstructions")->markdownText(),
            QStringLiteral("Echoes back the input string"));

        // Required and empty, or only spaces: Run stays disabled and says why.
        QVERIFY(!view->runButton()->isEnabled());
        QCOMPARE(view->runButton()->toolTip(), QStringLiteral("Fill required field: message"));
        type(lineEdit(*view, "message"), "   ");
        QCOMPARE(view->model().values(), Json({{"message", "   "}}));
        QVERIFY(!view->runButton()->isEnabled());
        QCOMPARE(view->runButton()->toolTip(), QStringLiteral("Fill required field: message"));

        type(lineEdit(*view, "message"), "hello *world*");
        QVERIFY(view->runButton()->isEnabled());
        QVERIFY(view->runButton()->toolTip().isEmpty());
        clickRun(*view);
        QVERIFY(view->isRunning());
        QVERIFY(ui::Spinner::isBusy(view->runButton()) && !view->runButton()->isEnabled());
        waitCall(*view);
        QVERIFY(!ui::Spinner::isBusy(view->runButton()) && view->runButton()->isEnabled());
        QVERIFY(!view->model().callError());
        QCOMPARE(resultMarkdown(*view), QStringList{"Echo: hello *world*"});
        QVERIFY(!view->resultSection()->findChild<QLabel *>("isErrorBadge"));
        QVERIFY(!view->structuredContentViewer());

        // The call went out with exactly the form's values, and asked for progress.
        const auto calls = outgoing(*m_fixture->connector, liveId(m_everything), "tools/call");
        Json sent = *calls.last().request;
        QVERIFY(sent["_meta"]["progressToken"].is_number_integer());
        sent.erase("_meta");
        QCOMPARE(sent, Json({{"name", "echo"}, {"arguments", {{"message", "hello *world*"}}}}));

        // Clicking the selected tool again starts it afresh.
        clickTool(*view, "echo");
        QCOMPARE(view->model().values(), Json::object());
        QVERIFY(!view->model().result() && !view->resultSection());
        QVERIFY(lineEdit(*view, "message")->text().isEmpty());
        QVERIFY(!view->runButton()->isEnabled());
    }

    void everythingStructuredContent()
    {
        auto view = openView();
        waitLoaded(*view);
        clickTool(*view, "get-structured-content");
        QVERIFY(view->detail()->findChild<QLabel *>("readOnlyBadge"));
        QCOMPARE(view->runButton()->toolTip(), QStringLiteral("Fill required field: location"));
        auto *combo = qobject_cast<QComboBox *>(view->form()->fieldWidget("location"));
        QVERIFY(combo);
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(view->model().values(), Json({{"location", "Chicago"}}));
        clickRun(*view);
        waitCall(*view);
        QVERIFY2(!view->model().callError(), qPrintable(view->model().callError().value_or("")));
        // The text block holds JSON; the structured content has a viewer of its own.
        ui::JsonViewer *structured = view->structuredContentViewer();
        QVERIFY(structured);
        QCOMPARE(structured->label(), QStringLiteral("structuredContent"));
        QVERIFY(structured->isExpanded());
        QCOMPARE(Json::parse(structured->displayText().toStdString()),
            Json({{"temperature", 36}, {"conditions", "Light rain / drizzle"}, {"humidity", 82}}));
        QStringList labels;
        for (auto *viewer : view->resultSection()->findChildren<ui::JsonViewer *>())
            labels << viewer->label();
        // Last, folded: the whole result as received.
        QCOMPARE(labels, QStringList({"JSON Result", "structuredContent", "Raw"}));
        QVERIFY(!view->resultSection()->findChild<ui::JsonViewer *>("rawResult")->isExpanded());
    }

    void everythingTinyImage()
    {
        auto view = openView();
        waitLoaded(*view);
        clickTool(*view, "get-tiny-image");
        QVERIFY(view->detail()->findChild<QLabel *>("noParameters"));
        QVERIFY(view->runButton()->isEnabled());
        clickRun(*view);
        waitCall(*view);
        auto *image = view->resultSection()->findChild<ui::ImageView *>();
        QVERIFY(image);
        QVERIFY(image->isValid());
        QCOMPARE(image->image().size(), QSize(20, 20));
        // The block gets its final size from the layout, which may need another turn of the event
        // loop, so the check is repeated until it holds.
        QTRY_VERIFY(image->isVisible() && image->width() > 0 && image->height() > 0);
        // The picture is drawn: the rendered block is not a flat fill.
        const QImage shot = image->grab().toImage();
        // Every second pixel in both directions is sampled. A flat fill would give one colour and
        // a plain frame would add a few more, so more than eight means that picture content was
        // drawn.
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2)
                colours.insert(shot.pixel(x, y));
        QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));
    }

    void everythingResourceLinks()
    {
        auto view = openView();
        waitLoaded(*view);
        clickTool(*view, "get-resource-links");
        type(lineEdit(*view, "count"), "3");
        QCOMPARE(view->model().values(), Json({{"count", 3}}));
        clickRun(*view);
        waitCall(*view);
        QVERIFY2(!view->model().callError(), qPrintable(view->model().callError().value_or("")));
        QStringList cardNames;
        for (auto *card : view->resultSection()->findChildren<QWidget *>("resourceLinkCard"))
            cardNames << card->findChild<QLabel *>("resourceLinkName")->text();
        QCOMPARE(cardNames, QStringList({"Blob Resource 1", "Text Resource 2", "Blob Resource 3"}));
    }

    void everythingResourceReference()
    {
        auto view = openView();
        waitLoaded(*view);
        clickTool(*view, "get-resource-reference");
        QVERIFY(view->runButton()->isEnabled()); // both fields have defaults, none is required
        clickRun(*view);
        waitCall(*view);
        QVERIFY2(!view->model().callError(), qPrintable(view->model().callError().value_or("")));
        auto *resource = view->resultSection()->findChild<ui::ResourceContentsView *>();
        QVERIFY(resource);
        auto *uri = resource->findChild<ui::WrapLabel *>("resourceUri");
        QVERIFY(uri);
        QVERIFY2(uri->text().endsWith("/text/1"), qPrintable(uri->text()));
        QCOMPARE(resource->findChild<QLabel *>("resourceMimeType")->text(), QStringLiteral("text/plain"));
        const auto texts = resource->findChildren<ui::MarkdownViewer *>();
        QCOMPARE(texts.size(), 1);
        QVERIFY(texts.first()->markdownText().startsWith("Resource 1: This is a plaintext resource"));
        QCOMPARE(resultMarkdown(*view).size(), 3); // lead-in, the resource's text, the closing line
    }

    void everythingInsideTheMainWindow()
    {
        MainWindow window(m_store);
        window.storeReady();
        window.resize(MainWindow::kInitialSize);
        window.show();
        auto *view = qobject_cast<ToolsView *>(window.mainView()->featureArea()->currentView());
        QVERIFY(view);
        waitLoaded(*view);
        QVERIFY(!view->model().tools().empty());
        QCOMPARE(view->width() > ToolsView::kListWidth, true);
    }

    // ---- listing ----

    void readOnlyHint_data()
    {
        QTest::addColumn<QByteArray>("annotations");
        QTest::addColumn<bool>("read");
        QTest::newRow("true") << QByteArray(R"({"readOnlyHint": true})") << true;
        QTest::newRow("false") << QByteArray(R"({"readOnlyHint": false})") << false;
        QTest::newRow("text true") << QByteArray(R"({"readOnlyHint": "true"})") << false;
        QTest::newRow("one") << QByteArray(R"({"readOnlyHint": 1})") << false;
        QTest::newRow("no hint") << QByteArray(R"({"destructiveHint": false})") << false;
        QTest::newRow("no annotations") << QByteArray() << false;
    }
    void readOnlyHint()
    {
        QFETCH(QByteArray, annotations);
        QFETCH(bool, read);
        Json tool = {{"name", "t"}, {"inputSchema", {{"type", "object"}}}};
        if (!annotations.isEmpty())
            tool["annotations"] = Json::parse(annotations.toStdString());
        QCOMPARE(ToolsModel::isReadOnly(tool), read);
    }

    void paging_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("tools");
        QTest::addColumn<int>("pages");
        QTest::newRow("300 a page, four pages") << QByteArray(R"({"pageSize": 300, "pages": 4})") << 1200 << 4;
        QTest::newRow("endless, 300 a page") << QByteArray(R"({"pageSize": 300})") << 1200 << 4;
        QTest::newRow("endless, 7 a page") << QByteArray(R"({"pageSize": 7})") << 1001 << 143;
        QTest::newRow("exactly the limit") << QByteArray(R"({"pageSize": 500})") << 1000 << 2;
        QTest::newRow("pages that add nothing") << QByteArray(R"({"pageSize": 5, "emptyAfter": 1})") << 5 << 2;
        QTest::newRow("cursor repeated") << QByteArray(R"({"pageSize": 5, "cursor": "repeat"})") << 10 << 2;
        QTest::newRow("cursors in a cycle") << QByteArray(R"({"pageSize": 5, "cursor": "cycle"})") << 15 << 3;
        QTest::newRow("one short page") << QByteArray(R"({"pageSize": 3, "pages": 1})") << 3 << 1;
    }
    void paging()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, tools);
        QFETCH(int, pages);
        const QString id = connectFixture(Json::parse(script.toStdString()));
        auto view = openView();
        waitLoaded(*view);
        QCOMPARE(int(view->model().tools().size()), tools);
        QCOMPARE(view->countLabel()->text(), QString::number(tools) + " tools");
        QCOMPARE(view->writeGroup()->list()->count(), tools);
        const auto requests = outgoing(*m_fixture->connector, liveId(id), "tools/list");
        QCOMPARE(requests.size(), pages);
        QCOMPARE(*requests.first().request, Json::object());
        if (pages > 1) // later pages send only the cursor
            QCOMPARE(*requests[1].request, Json({{"cursor", requests[0].response->at("nextCursor")}}));
        // Tools keep server order across pages.
        QCOMPARE(view->model().tools().front()["name"], Json("tool-1"));
        if (tools > 1)
            QCOMPARE(view->model().tools()[1]["name"], Json("tool-2"));
    }

    void emptyListShowsNothing()
    {
        connectFixture({{"tools", Json::array()}});
        auto view = openView();
        waitLoaded(*view);
        QCOMPARE(view->countLabel()->text(), QStringLiteral("0 tools"));
        QVERIFY(!view->readGroup()->isVisibleTo(view.get()));
        QVERIFY(!view->writeGroup()->isVisibleTo(view.get()));
        QVERIFY(!view->skeleton()->isVisibleTo(view.get()));
        // An empty list is a successful answer, so neither placeholder rows nor an error line may
        // remain.
        QVERIFY(!view->listErrorLabel()->isVisibleTo(view.get()));
        QVERIFY(view->emptyState());
    }

    void reloadKeepsSelectionOrFailsWithoutLosingTheList()
    {
        // Run 2 fails on its second page; from run 4 on, tool-2 is no longer listed.
        connectFixture({{"pageSize", 3}, {"pages", 2}, {"failRun", 2}, {"failPage", 2}, {"hide", {{"run", 4}, {"name", "tool-2"}}}});
        auto view = openView();
        waitLoaded(*view);
        QCOMPARE(view->model().tools().size(), 6u);
        clickTool(*view, "tool-2");
        type(lineEdit(*view, "note"), "keep me");
        clickRun(*view);
        waitCall(*view);
        QCOMPARE(resultMarkdown(*view), QStringList{"called tool-2"});
        QWidget *page = view->detail();

        // A failed load: its message verbatim, the earlier list and everything on the right kept.
        QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!view->model().isLoading(), kServerTimeout);
        QCOMPARE(view->model().listError(), QStringLiteral("MCP error -32603: listing failed on page 2"));
        QVERIFY(view->listErrorLabel()->isVisibleTo(view.get()));
        QCOMPARE(view->listErrorLabel()->text(), *view->model().listError());
        QCOMPARE(view->model().tools().size(), 6u);
        QCOMPARE(view->countLabel()->text(), QStringLiteral("6 tools"));

        // The next load clears the line at once and keeps the selected tool's page as it is.
        QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
        QVERIFY(!view->model().listError() && !view->listErrorLabel()->isVisibleTo(view.get()));
        waitLoaded(*view);
        QCOMPARE(view->detail(), page);
        QCOMPARE(view->model().values(), Json({{"note", "keep me"}}));
        QCOMPARE(lineEdit(*view, "note")->text(), QStringLiteral("keep me"));
        QCOMPARE(resultMarkdown(*view), QStringList{"called tool-2"});

        // Gone from the list: the right column asks for a selection again.
        QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
        waitLoaded(*view);
        QCOMPARE(view->model().tools().size(), 5u);
        QCOMPARE(view->model().selectedName(), QStringLiteral("tool-2"));
        QVERIFY(!view->detail() && view->emptyState());
        QVERIFY(!view->runButton());
    }

    void onlyTheLatestLoadCounts()
    {
        // The first connection answers its first listing late; the user meanwhile switches to a second one.
        const QString slow = connectFixture({{"pageSize", 4}, {"pages", 1}, {"prefix", "slow"}, {"delays", {{"1", 1500}}}});
        const QString fast = connectFixture({{"pageSize", 2}, {"pages", 1}, {"prefix", "fast"}});
        m_store->setActiveConfig(slow);
        auto view = openView();
        QVERIFY(view->model().isLoading());
        m_store->setActiveConfig(fast);
        waitLoaded(*view);
        QCOMPARE(view->model().tools().size(), 2u);
        QTRY_COMPARE_WITH_TIMEOUT(outgoing(*m_fixture->connector, liveId(slow), "tools/list").size(), 1, kServerTimeout);
        QTest::qWait(50);
        QCOMPARE(view->model().tools().size(), 2u);
        QCOMPARE(view->model().tools().front()["name"], Json("fast-1"));
        QVERIFY(!view->model().isLoading());
    }

    // ---- calling ----

    void requiredFieldsAndArguments()
    {
        const Json schema = {{"type", "object"},
            {"properties", {{"a", {{"type", "string"}}}, {"flag", {{"type", "boolean"}}}, {"b", {{"type", "number"}}}}},
            {"required", {"b", "flag", "a"}}};
        const Json orphan = {{"type", "object"}, {"properties", {{"a", {{"type", "string"}}}}}, {"required", {"ghost"}}};
        connectFixture({{"tools", {{{"name", "echo-args"}, {"inputSchema", schema}}, {{"name", "orphan"}, {"inputSchema", orphan}}}}});
        auto view = openView();
        waitLoaded(*view);
        clickTool(*view, "echo-args");
        // The boolean never counts as missing; the others are named in `required`'s order.
        QCOMPARE(view->runButton()->toolTip(), QStringLiteral("Fill required fields: b, a"));
        type(lineEdit(*view, "a"), "x");
        QCOMPARE(view->runButton()->toolTip(), QStringLiteral("Fill required field: b"));
        QVERIFY(!view->runButton()->isEnabled());
        type(lineEdit(*view, "b"), "2.5");
        QVERIFY(view->runButton()->toolTip().isEmpty());
        clickRun(*view);
        waitCall(*view);
        // The untouched checkbox is not sent.
        QCOMPARE(view->model().result()->at("structuredContent"), Json({{"a", "x"}, {"b", 2.5}}));
        QVERIFY(view->structuredContentViewer());

        // A required name without a field can never be filled.
        clickTool(*view, "orphan");
        QCOMPARE(view->runButton()->toolTip(), QStringLiteral("Fill required field: ghost"));
        type(lineEdit(*view, "a"), "y");
        QVERIFY(!view->runButton()->isEnabled());
    }

    // Defaults stand in for empty fields and say so; titled choices are drop-downs showing the
    // titles and sending the values; a list of choices is a row of checkboxes.
    void defaultsAndChoices()
    {
        const Json schema = Json::parse(
            R"({"type": "object", "properties": {)"
            R"("count": {"type": "integer", "default": 5, "description": "How many"},)"
            R"("unit": {"type": "string", "default": "cm",)"
            R"( "oneOf": [{"const": "cm", "title": "Centimetres"}, {"const": "in", "title": "Inches"}]},)"
            R"("mode": {"type": "string", "enum": ["x", "y"], "enumNames": ["Ex", "Why"]},)"
            R"("tags": {"type": "array", "items": {"anyOf": [{"const": "a", "title": "Alpha"}, {"const": "b"}, {"const": "c"}]}}},)"
            R"("required": ["count"]})");
        connectFixture({{"tools", {{{"name", "echo-args"}, {"inputSchema", schema}}}}});
        auto view = openView();
        waitLoaded(*view);
        clickTool(*view, "echo-args");
        QCOMPARE(lineEdit(*view, "count")->placeholderText(), QStringLiteral("5"));
        auto *unit = qobject_cast<QComboBox *>(view->form()->fieldWidget("unit"));
        auto *mode = qobject_cast<QComboBox *>(view->form()->fieldWidget("mode"));
        QVERIFY(unit && mode);
        QCOMPARE(unit->placeholderText(), QStringLiteral("Centimetres"));
        QCOMPARE(mode->placeholderText(), QStringLiteral("Select"));
        QCOMPARE(QStringList({mode->itemText(0), mode->itemText(1), unit->itemText(1)}), QStringList({"Ex", "Why", "Inches"}));
        const QList<QCheckBox *> tags = view->form()->fieldWidget("tags")->findChildren<QCheckBox *>();
        QCOMPARE(tags.size(), 3);
        QCOMPARE(tags[0]->text(), QStringLiteral("Alpha"));
        QCOMPARE(tags[1]->text(), QStringLiteral("b"));

        // Nothing touched: the required field with a default is not missing, and the defaults go.
        QVERIFY(view->runButton()->isEnabled());
        clickRun(*view);
        waitCall(*view);
        const Json &sent = view->model().result()->at("structuredContent");
        QCOMPARE(sent.size(), std::size_t(2));
        QCOMPARE(sent.at("count"), Json(5));
        QCOMPARE(sent.at("unit"), Json("cm"));

        mode->setFocus();
        QTest::keyClick(mode, Qt::Key_Down);
        QTest::keyClick(mode, Qt::Key_Down);
        for (QCheckBox *box : {tags[2], tags[0]}) // on the box itself: the row is wider than box and text
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        type(lineEdit(*view, "count"), "7");
        clickRun(*view);
        waitCall(*view);
        const Json &again = view->model().result()->at("structuredContent");
        QCOMPARE(again.at("count"), Json(7));
        QCOMPARE(again.at("mode"), Json("y"));
        QCOMPARE(again.at("tags"), Json::array({"a", "c"})); // in the schema's order
        QCOMPARE(again.at("unit"), Json("cm"));
    }

    // The keyboard from the list: Enter goes into the tool's first field, Tab from the list
    // reaches that field with nothing unseen between, Ctrl+Enter runs a tool that needs nothing.
    void keyboardFromTheList()
    {
        const Json fields = {{"type", "object"}, {"properties", {{"message", {{"type", "string"}}}}}};
        connectFixture(
            {{"tools", {{{"name", "echo-args"}, {"inputSchema", fields}}, {{"name", "plain"}, {"inputSchema", {{"type", "object"}}}}}}});
        auto view = openView();
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        waitLoaded(*view);
        clickTool(*view, "echo-args");
        auto [list, row] = findItem(*view, "echo-args");
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(lineEdit(*view, "message")->hasFocus());

        list->setFocus(Qt::TabFocusReason);
        QStringList passed;
        for (int i = 0; i < 8 && !lineEdit(*view, "message")->hasFocus(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            passed << QString::fromLatin1(focused->metaObject()->className()) + ':' + focused->objectName();
            // Every stop is a control the user can see and tell apart.
            QVERIFY2(focused->isVisible()
                    && (qobject_cast<QAbstractButton *>(focused) || qobject_cast<QLineEdit *>(focused)
                        || qobject_cast<ui::ToolItemList *>(focused)),
                qPrintable(passed.join(", ")));
        }
        QVERIFY2(lineEdit(*view, "message")->hasFocus(), qPrintable(passed.join(", ")));

        clickTool(*view, "plain");
        std::tie(list, row) = findItem(*view, "plain");
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(view->isRunning());
        waitCall(*view);
        QCOMPARE(resultMarkdown(*view), QStringList{"called plain"});
    }

    void callOutcomes()
    {
        const Json empty = {{"type", "object"}};
        Json tools = Json::array();
        for (const char *name : {"fail", "is-error", "no-content"})
            tools.push_back({{"name", name}, {"inputSchema", empty}});
        connectFixture({{"tools", tools}});
        auto view = openView();
        waitLoaded(*view);

        clickTool(*view, "fail");
        clickRun(*view);
        waitCall(*view);
        QCOMPARE(view->model().callError(), QStringLiteral("MCP error -32001: tool exploded"));
        QVERIFY(view->callErrorBox()->isVisibleTo(view.get()));
        QCOMPARE(view->callErrorBox()->findChild<QLabel *>()->text(), *view->model().callError());
        QVERIFY(!view->resultSection());

        // An error result is still a result: badge, content, but no structured content.
        clickTool(*view, "is-error");
        QVERIFY(!view->callErrorBox()->isVisibleTo(view.get()));
        clickRun(*view);
        waitCall(*view);
        QVERIFY(!view->model().callError());
        QVERIFY(view->resultSection()->findChild<QLabel *>("isErrorBadge"));
        QCOMPARE(view->resultSection()->findChild<QLabel *>("isErrorBadge")->text(), QStringLiteral("isError"));
        QCOMPARE(resultMarkdown(*view), QStringList{"the tool reports a failure"});
        QVERIFY(view->model().result()->contains("structuredContent"));
        QVERIFY(!view->structuredContentViewer());
        // Only the raw result shows the structured content.
        const auto viewers = view->resultSection()->findChildren<ui::JsonViewer *>();
        QCOMPARE(viewers.size(), 1);
        QCOMPARE(viewers.front()->objectName(), QStringLiteral("rawResult"));

        clickTool(*view, "no-content");
        clickRun(*view);
        waitCall(*view);
        QStringList texts;
        for (auto *label : view->resultSection()->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY2(texts.contains("No content returned."), qPrintable(texts.join("|")));
    }

    void oneCallAtATimeAndOutcomeBelongsToItsTool()
    {
        const Json empty = {{"type", "object"}};
        const Json slowSchema = {{"type", "object"}, {"properties", {{"ms", {{"type", "integer"}}}, {"tag", {{"type", "string"}}}}}};
        connectFixture({{"tools",
            {{{"name", "slow"}, {"inputSchema", slowSchema}}, {{"name", "other"}, {"inputSchema", empty}},
                {{"name", "dup"}, {"title", "First dup"}, {"inputSchema", empty}},
                {{"name", "dup"}, {"title", "Second dup"}, {"inputSchema", empty}, {"annotations", {{"readOnlyHint", true}}}}}}});
        auto view = openView();
        waitLoaded(*view);

        clickTool(*view, "slow");
        type(lineEdit(*view, "ms"), "700");
        clickRun(*view);
        QVERIFY(view->isRunning());
        // Another tool while the call runs: its button waits for the call, its result area stays empty.
        clickTool(*view, "other");
        QVERIFY(!view->runButton()->isEnabled());
        QVERIFY(!view->model().canRun());
        view->runTool(); // ignored while a call runs
        waitCall(*view);
        QVERIFY(view->runButton()->isEnabled());
        QVERIFY(!view->model().result() && !view->model().callError() && !view->resultSection());
        QCOMPARE(outgoing(*m_fixture->connector, liveId(m_store->activeConfigId().value()), "tools/call").size(), 1);

        // Back on the first tool, started afresh: the call's outcome is not shown there either.
        clickTool(*view, "slow");
        QVERIFY(!view->model().result() && !view->resultSection());

        // Two tools of one name: both listed and highlighted; either selects the first.
        QCOMPARE(view->writeGroup()->list()->item(2).label, QStringLiteral("First dup"));
        QCOMPARE(view->readGroup()->list()->item(0).label, QStringLiteral("Second dup"));
        QTest::mouseClick(view->readGroup()->list(), Qt::LeftButton, {}, view->readGroup()->list()->itemRect(0).center());
        QCOMPARE(view->model().selectedName(), QStringLiteral("dup"));
        QCOMPARE(view->titleLabel()->text(), QStringLiteral("First dup"));
        QVERIFY(view->readGroup()->list()->isHighlighted(0));
        QVERIFY(view->writeGroup()->list()->isHighlighted(2));
        QVERIFY(!view->writeGroup()->list()->isHighlighted(0));
    }
};

// The test class is defined in this source file, so the generated moc file has to be included at
// the end for its meta-object to be built.
QTEST_MAIN(TestToolsView)
#include "tst_toolsview.moc"
