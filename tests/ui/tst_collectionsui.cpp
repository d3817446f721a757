// Saved calls and snapshots in the real window, against server-everything over stdio: a tool
// call saved from its result, the collection run from its tab with each assertion's expected and
// actual values, and a snapshot compared from the server info block.
#include "StoreFixture.h"
#include "WindowHelpers.h"

#include "connections/ServerSnapshot.h"
#include "ui/common/Theme.h"
#include "ui/features/CollectionsView.h"
#include "ui/features/SaveCall.h"
#include "ui/features/SchemaForm.h"
#include "ui/features/ToolsView.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/ConnectionInfoBlock.h"
#include "ui/workspace/ConnectionsDialog.h"
#include "ui/workspace/SnapshotDiffDialog.h"

#include <QLabel>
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
    void runAllShowsPassAndFailWithExpectedBesideActual_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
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

    // A snapshot taken with the headless API, given a tool the live server lacks: the comparison
    // from the info block shows it removed and breaking, and nothing else.
    void compareWithSnapshotShowsARemovedToolAsBreaking_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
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
