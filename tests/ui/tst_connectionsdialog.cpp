#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "host/KeyValueStore.h"
#include "mcp/StdioTransport.h"
#include "ui/common/Theme.h"
#include "ui/workspace/ConnectionEditor.h"
#include "ui/workspace/ConnectionsDialog.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/MainWindow.h"
#include "ui/workspace/ClientRegistrationFields.h"
#include "ui/workspace/TimeoutFields.h"

#include "TestSupport.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QThreadPool>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvanta;
using corvanta::test::waitTask;

// The connections dialog as a user meets it: a real store saving to a private home, real servers
// for the Test action, everything rendered offscreen.
class TestConnectionsDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::WindowFixture> m_fixture;

    ConnectionsDialog *dialog() const { return m_fixture->window->connectionsDialog(); }
    ConnectionEditor *editor() const { return dialog()->editor(); }
    QString active() const { return m_fixture->active(); }
    const ConnectionConfig &cfg(const QString &id) const { return *m_fixture->store->config(id); }
    // What the storage file holds, as text.
    QString savedText() const { return m_fixture->storage->get(ConnectionStore::kStorageKey).value_or(QString()); }

    void openDialog()
    {
        QTest::mouseClick(m_fixture->window->findChild<QToolButton *>("ConnectionsButton"), Qt::LeftButton);
        QVERIFY(dialog()->isOpen());
        QVERIFY(dialog()->isVisible());
    }
    void typeInto(QLineEdit *input, const QString &text)
    {
        input->setFocus();
        input->selectAll();
        if (text.isEmpty())
            QTest::keyClick(input, Qt::Key_Backspace);
        else
            QTest::keyClicks(input, text);
    }
    void useEverything(const QString &id)
    {
        m_fixture->store->updateConfig(id,
            {{"stdio",
                {{"command", "node"}, {"args", toStd("\"" + test::everythingServerScript() + "\" stdio")}, {"env", Json::object()}}}});
    }
    int rowOf(const QString &id) const
    {
        for (int i = 0; i < dialog()->list()->count(); ++i)
            if (dialog()->list()->item(i)->data(Qt::UserRole).toString() == id)
                return i;
        return -1;
    }
    void trigger(const QString &id, const QString &entry)
    {
        std::unique_ptr<QMenu> menu(dialog()->contextMenu(id));
        for (QAction *action : menu->actions())
            if (action->text() == entry) {
                action->trigger();
                return;
            }
        QFAIL(qPrintable("no menu entry " + entry));
    }

private slots:
    void init()
    {
        m_fixture = std::make_unique<test::WindowFixture>();
        QVERIFY(m_fixture->start());
    }
    void cleanup() { m_fixture.reset(); }

    void opensSizesAndCloses()
    {
        openDialog();
        QCOMPARE(dialog()->panel()->size(), QSize(1000, 600));
        QCOMPARE(dialog()->panel()->accessibleName(), QString("Connections"));
        QCOMPARE(dialog()->panel()->accessibleDescription(), QString("Manage your MCP connections here."));
        QVERIFY(dialog()->leftColumn()->isVisible());
        QCOMPARE(dialog()->leftColumn()->width(), 256);
        QCOMPARE(dialog()->selectedId(), active());
        QCOMPARE(dialog()->headerTitle()->text(), QString("New connection"));
        QCOMPARE(dialog()->headerBadge()->text(), QString("STDIO"));
        QVERIFY(!m_fixture->window->mainView()->isEnabled()); // modal: the window beneath takes no input
        m_fixture->window->resize(880, 600);
        QTRY_COMPARE(dialog()->panel()->size(), QSize(848, 600));
        m_fixture->window->resize(1000, 700);
        QTRY_COMPARE(dialog()->panel()->size(), QSize(900, 600));
        QTest::keyClick(dialog(), Qt::Key_Escape);
        QVERIFY(!dialog()->isOpen());
        QVERIFY(m_fixture->window->mainView()->isEnabled());
        openDialog();
        QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(5, 5)); // outside the panel
        QVERIFY(!dialog()->isOpen());
        // The placeholder's button opens it as well.
        m_fixture->store->setActiveConfig("no-such-id");
        QTest::mouseClick(m_fixture->window->findChild<QPushButton *>("PlaceholderNewConnection"), Qt::LeftButton);
        QVERIFY(dialog()->isOpen());
        QVERIFY(editor()->showsPlaceholder());
        QCOMPARE(dialog()->headerTitle()->text(), QString("Untitled connection"));
        QVERIFY(!dialog()->headerBadge()->isVisible());
    }

    void nameDialogRules()
    {
        openDialog();
        const int before = m_fixture->store->configs().size();
        QTest::mouseClick(dialog()->newButton(), Qt::LeftButton);
        NameDialog *names = dialog()->nameDialog();
        QVERIFY(names->isOpen());
        QVERIFY(names->input()->hasFocus());
        QCOMPARE(names->input()->placeholderText(), QString("My MCP server"));
        QTest::keyClicks(names->input(), "   ");
        QVERIFY(!names->createButton()->isEnabled());
        QTest::keyClick(names->input(), Qt::Key_Return);
        QVERIFY(names->isOpen());
        QCOMPARE(m_fixture->store->configs().size(), before);
        QTest::keyClicks(names->input(), "My server  ");
        QVERIFY(names->createButton()->isEnabled());
        QTest::keyClick(names->input(), Qt::Key_Return);
        QVERIFY(!names->isOpen());
        QCOMPARE(m_fixture->store->configs().size(), before + 1);
        QCOMPARE(m_fixture->store->activeConfig()->name(), QString("My server"));
        QCOMPARE(dialog()->selectedId(), active()); // the new one is selected at once
        QCOMPARE(editor()->nameInput()->text(), QString("My server"));
        // Opens empty again; Cancel creates nothing.
        QTest::mouseClick(dialog()->newButton(), Qt::LeftButton);
        QVERIFY(names->input()->text().isEmpty());
        QTest::keyClicks(names->input(), "Other");
        QTest::mouseClick(names->cancelButton(), Qt::LeftButton);
        QVERIFY(!names->isOpen());
        QVERIFY(dialog()->isOpen()); // only the inner one closed
        QCOMPARE(m_fixture->store->configs().size(), before + 1);
        // A very long name is kept whole, shown cut in one line with the full text as tooltip.
        const QString longName(120, QChar('n'));
        typeInto(editor()->nameInput(), longName);
        QCOMPARE(m_fixture->store->activeConfig()->name(), longName);
        QCOMPARE(dialog()->list()->item(rowOf(active()))->toolTip(), longName);
        QCOMPARE(dialog()->list()->horizontalScrollBar()->maximum(), 0);
        QVERIFY(dialog()->headerTitle()->width() < dialog()->panel()->width());
    }

    void editingFieldsAndKeyValueRows()
    {
        openDialog();
        const QString id = active();
        typeInto(editor()->nameInput(), "");
        QCOMPARE(cfg(id).name(), QString());
        QCOMPARE(dialog()->list()->item(rowOf(id))->text(), QString("Untitled"));
        QCOMPARE(dialog()->headerTitle()->text(), QString("Untitled connection"));
        typeInto(editor()->nameInput(), " Spaced ");
        QCOMPARE(cfg(id).name(), QString(" Spaced ")); // untrimmed in the editor

        typeInto(editor()->commandInput(), "   ");
        typeInto(editor()->argsInput(), "serve --port 1");
        typeInto(editor()->cwdInput(), "/srv/x");
        KeyValueEditor *env = editor()->envEditor();
        QTest::mouseClick(env->addButton(), Qt::LeftButton);
        env->setRow(0, "TOKEN", "secret-env");
        QCOMPARE(env->valueInput(0)->echoMode(), QLineEdit::Password);
        // The owner can look at a masked value and hide it again; the stored value is untouched.
        auto *reveal = env->valueInput(0)->parentWidget()->findChild<QToolButton *>("KeyValueReveal");
        QVERIFY(reveal);
        QCOMPARE(reveal->toolTip(), QString("Show value"));
        QTest::mouseClick(reveal, Qt::LeftButton);
        QCOMPARE(env->valueInput(0)->echoMode(), QLineEdit::Normal);
        QCOMPARE(reveal->toolTip(), QString("Hide value"));
        QTest::mouseClick(reveal, Qt::LeftButton);
        QCOMPARE(env->valueInput(0)->echoMode(), QLineEdit::Password);
        QCOMPARE(cfg(id).stdio()["env"], (Json{{"TOKEN", "secret-env"}}));
        QCOMPARE(cfg(id).command(), QString("   "));
        QCOMPARE(cfg(id).args(), QString("serve --port 1"));
        QCOMPARE(cfg(id).cwd(), std::optional<QString>("/srv/x"));
        typeInto(editor()->cwdInput(), "");
        QVERIFY(!cfg(id).stdio().contains("cwd"));

        // Switching to SSE keeps the local settings and shows the remote ones.
        editor()->transportBox()->setCurrentIndex(1);
        emit editor()->transportBox()->activated(1);
        QCOMPARE(cfg(id).transport(), QString("sse"));
        QVERIFY(editor()->httpSection()->isVisibleTo(editor()));
        QVERIFY(!editor()->stdioSection()->isVisibleTo(editor()));
        QCOMPARE(dialog()->headerBadge()->text(), QString("SSE"));
        typeInto(editor()->urlInput(), "http://127.0.0.1:1/sse");

        // Headers: the later of two equal keys wins; a blank key stays on screen but is not stored.
        KeyValueEditor *headers = editor()->headersEditor();
        QCOMPARE(headers->valueInput(0), nullptr);
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(headers->addButton(), Qt::LeftButton);
        typeInto(headers->keyInput(0), "X-Team");
        typeInto(headers->valueInput(0), "first");
        typeInto(headers->keyInput(1), "X-Team");
        typeInto(headers->valueInput(1), "second");
        typeInto(headers->keyInput(2), "  ");
        typeInto(headers->valueInput(2), "orphan");
        QCOMPARE(headers->valueInput(0)->echoMode(), QLineEdit::Normal);
        QVERIFY(!headers->findChild<QToolButton *>("KeyValueReveal")); // nothing to reveal in clear rows
        QCOMPARE(cfg(id).http()["headers"], (Json{{"X-Team", "second"}}));
        QCOMPARE(headers->rowCount(), 3);
        QCOMPARE(headers->valueInput(2)->text(), QString("orphan"));
        // Removing a row rebuilds the record from the rows left.
        headers->removeRow(1);
        QCOMPARE(cfg(id).http()["headers"], (Json{{"X-Team", "first"}}));

        // Bearer: the token is masked and never reaches the storage file.
        editor()->authBox()->setCurrentIndex(1);
        emit editor()->authBox()->activated(1);
        QVERIFY(editor()->bearerInput()->isVisibleTo(editor()));
        QCOMPARE(editor()->bearerInput()->echoMode(), QLineEdit::Password);
        // No credential store here: the user is told, where the token goes, that it will not last.
        QVERIFY(editor()->secretsNotice()->isVisibleTo(editor()));
        QVERIFY(editor()->secretsNotice()->text().contains("kept only until Corvanta closes"));
        typeInto(editor()->bearerInput(), "tok-very-secret");
        QCOMPARE(cfg(id).bearerToken(), std::optional<QString>("tok-very-secret"));
        QVERIFY(!savedText().contains("tok-very-secret"));
        QVERIFY(savedText().contains("X-Team"));

        // OAuth: consent box bound to forceConsent (absent = on), authorized state, Clear authorization.
        editor()->authBox()->setCurrentIndex(2);
        emit editor()->authBox()->activated(2);
        QVERIFY(editor()->consentBox()->isChecked());
        QTest::mouseClick(editor()->consentBox(), Qt::LeftButton);
        QCOMPARE(cfg(id).forceConsent(), false);
        typeInto(editor()->scopeInput(), "read write");
        QCOMPARE(cfg(id).scope(), std::optional<QString>("read write"));
        QVERIFY(editor()->authorizeHint()->isVisibleTo(editor()));
        QVERIFY(!editor()->authorizeHint()->text().contains("Explore"));
        QVERIFY(!editor()->authorizedRow()->isVisibleTo(editor()));
        // A client registration without tokens (none kept over a restart) can be forgotten too.
        Json http = cfg(id).http();
        http["oauth"] = {{"clientInformation", {{"client_id", "c0"}, {"redirect_uris", {"http://localhost:1"}}}}};
        m_fixture->store->updateConfig(id, {{"http", http}});
        QVERIFY(editor()->authorizedRow()->isVisibleTo(editor()));
        QVERIFY(!editor()->findChild<QLabel *>("AuthorizedBadge")->isVisibleTo(editor()));
        QVERIFY(editor()->authorizeHint()->isVisibleTo(editor()));
        QCOMPARE(editor()->clearTokensButton()->text(), QString("Clear authorization"));
        QTRY_VERIFY(editor()->clearTokensButton()->height() > 0);
        QTest::mouseClick(editor()->clearTokensButton(), Qt::LeftButton);
        QVERIFY(!cfg(id).oauth());
        QVERIFY(!editor()->authorizedRow()->isVisibleTo(editor()));
        http = cfg(id).http();
        http["oauth"] = {{"clientInformation", {{"client_id", "c1"}, {"client_secret", "cs"}}}, {"tokens", {{"access_token", "at"}}}};
        m_fixture->store->updateConfig(id, {{"http", http}});
        QVERIFY(editor()->authorizedRow()->isVisibleTo(editor()));
        QVERIFY(editor()->findChild<QLabel *>("AuthorizedBadge")->isVisibleTo(editor()));
        QVERIFY(!editor()->authorizeHint()->isVisibleTo(editor()));
        QVERIFY(!savedText().contains("\"at\""));
        // The row just appeared: a click needs it laid out, as it is by the time a user sees it.
        QTRY_VERIFY(editor()->clearTokensButton()->height() > 0);
        QTest::mouseClick(editor()->clearTokensButton(), Qt::LeftButton);
        QVERIFY(!cfg(id).oauth());
        QVERIFY(!editor()->authorizedRow()->isVisibleTo(editor()));
        QCOMPARE(cfg(id).url(), QString("http://127.0.0.1:1/sse")); // other settings stay

        // And back to STDIO: the earlier local settings come back on screen.
        editor()->transportBox()->setCurrentIndex(0);
        emit editor()->transportBox()->activated(0);
        QCOMPARE(editor()->commandInput()->text(), QString("   "));
        QCOMPARE(editor()->argsInput()->text(), QString("serve --port 1"));
        QCOMPARE(editor()->envEditor()->record(), (Json{{"TOKEN", "secret-env"}}));
        QCOMPARE(cfg(id).stdio()["env"], (Json{{"TOKEN", "secret-env"}}));
        // Everything survives a reload of what was saved.
        host::KeyValueStore reread;
        ConnectionStore again(&reread, nullptr);
        waitTask(again.load());
        QCOMPARE(again.config(id)->args(), QString("serve --port 1"));
        QCOMPARE(again.config(id)->http()["headers"], (Json{{"X-Team", "first"}}));
    }

    void thousandsOfRowsArePagedAndKept()
    {
        const QString id = active();
        Json env = Json::object();
        for (int i = 0; i < 3000; ++i)
            env["VAR_" + std::to_string(i)] = "v" + std::to_string(i);
        m_fixture->store->updateConfig(id, {{"stdio", {{"command", "node"}, {"args", ""}, {"env", env}}}});
        openDialog();
        KeyValueEditor *rows = editor()->envEditor();
        QCOMPARE(rows->rowCount(), 3000);
        QTRY_COMPARE(rows->shownRowCount(), KeyValueEditor::kPage);
        QVERIFY(rows->showMoreButton()->isVisibleTo(rows));
        QCOMPARE(rows->showMoreButton()->text(), QString("Show 100 more (2900 not shown)"));
        // Editing a shown row stores every row, shown or not.
        typeInto(rows->valueInput(0), "edited");
        QCOMPARE(cfg(id).stdio()["env"].size(), std::size_t(3000));
        QCOMPARE(cfg(id).stdio()["env"]["VAR_0"], Json("edited"));
        QCOMPARE(cfg(id).stdio()["env"]["VAR_2999"], Json("v2999"));
        // An added row shows at once, below, and comes last in the record.
        QTest::mouseClick(rows->addButton(), Qt::LeftButton);
        QVERIFY(rows->keyInput(3000));
        typeInto(rows->keyInput(3000), "VAR_1");
        typeInto(rows->valueInput(3000), "later wins");
        QCOMPARE(cfg(id).stdio()["env"]["VAR_1"], Json("later wins"));
        QCOMPARE(cfg(id).stdio()["env"].size(), std::size_t(3000));
        QTest::mouseClick(rows->showMoreButton(), Qt::LeftButton);
        QTRY_COMPARE(rows->shownRowCount(), 2 * KeyValueEditor::kPage + 1);
        rows->removeRow(0);
        QCOMPARE(rows->showMoreButton()->text(), QString("Show 100 more (2799 not shown)"));
        QVERIFY(!cfg(id).stdio()["env"].contains("VAR_0"));
    }

    void testAgainstTheReferenceServer()
    {
        openDialog();
        const QString id = active();
        useEverything(id);
        QSignalSpy finished(editor(), &ConnectionEditor::testFinished);
        QTest::mouseClick(editor()->testButton(), Qt::LeftButton);
        QCOMPARE(editor()->testState(), ConnectionEditor::TestState::Testing);
        QVERIFY(!editor()->testButton()->isEnabled());
        QVERIFY(finished.wait(30000));
        QCOMPARE(editor()->testState(), ConnectionEditor::TestState::Ok);
        const Json *info = cfg(id).info();
        QVERIFY(info);
        const QString serverName = toQString((*info)["serverInfo"]["name"].get<std::string>());
        QVERIFY(!serverName.isEmpty());
        QCOMPARE(editor()->testMessage(), "Connected to " + serverName);
        QVERIFY(editor()->messageBox()->isVisible());
        QCOMPARE(editor()->messageBox()->property("box").toString(), QString("success"));
        QVERIFY(editor()->testButton()->isEnabled());
        // The info block shows the snapshot; the test left no connection and no runtime behind.
        ConnectionInfoBlock *block = editor()->infoBlock();
        QVERIFY(block->isVisible());
        QCOMPARE(block->title(), QString("Everything Reference Server"));
        QVERIFY(block->capabilityNames().contains("tools"));
        QVERIFY(block->testedAtText().startsWith("Last verified "));
        QVERIFY(m_fixture->connector->registry().ids().isEmpty());
        QCOMPARE(m_fixture->store->runtime(id).status, ConnectionStatus::Disconnected);
        // Another configuration shown: the message goes, back to idle.
        const QString other = m_fixture->store->addConfig("Other");
        QCOMPARE(dialog()->selectedId(), other);
        QCOMPARE(editor()->testState(), ConnectionEditor::TestState::Idle);
        QVERIFY(!editor()->messageBox()->isVisible());
        QVERIFY(!editor()->infoBlock()->isVisible());
    }

    void failingTestShowsTheLauncherText_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("args");
        QTest::newRow("refused program") << "curl"
                                         << "https://example.com";
        QTest::newRow("command of blanks") << "   "
                                           << "";
        QTest::newRow("missing working directory") << "node"
                                                   << "-e 1";
    }
    void failingTestShowsTheLauncherText()
    {
        QFETCH(QString, command);
        QFETCH(QString, args);
        openDialog();
        const QString id = active();
        Json stdio = {{"command", toStd(command)}, {"args", toStd(args)}, {"env", Json::object()}};
        if (QTest::currentDataTag() == QByteArray("missing working directory"))
            stdio["cwd"] = "/nonexistent/corvanta-folder";
        m_fixture->store->updateConfig(id, {{"stdio", stdio}});
        // What the lifecycle itself reports for this configuration.
        QString expected;
        try {
            waitTask(m_fixture->connector->connectConfig(cfg(id)));
        } catch (const std::exception &e) {
            expected = QString::fromUtf8(e.what());
        }
        QVERIFY(!expected.isEmpty());
        QSignalSpy finished(editor(), &ConnectionEditor::testFinished);
        QTest::mouseClick(editor()->testButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000); // a refused program fails at once
        QCOMPARE(editor()->testState(), ConnectionEditor::TestState::Error);
        QCOMPARE(editor()->testMessage(), expected);
        QCOMPARE(editor()->findChild<QLabel *>("TestMessageText")->text(), expected);
        QCOMPARE(editor()->messageBox()->property("box").toString(), QString("error"));
        QVERIFY(!cfg(id).info()); // nothing written
    }

    void testOfAConfigurationEditedOrDeletedMeanwhile()
    {
        openDialog();
        const QString id = active();
        useEverything(id);
        QSignalSpy ended(editor(), &ConnectionEditor::testEnded);
        QTest::mouseClick(editor()->testButton(), Qt::LeftButton);
        // Edited while the test runs: the outcome joins the configuration as it is now.
        typeInto(editor()->nameInput(), "Renamed meanwhile");
        KeyValueEditor *env = editor()->envEditor();
        QTest::mouseClick(env->addButton(), Qt::LeftButton);
        env->setRow(0, "ADDED", "later");
        QVERIFY(ended.wait(30000));
        QCOMPARE(cfg(id).name(), QString("Renamed meanwhile"));
        QCOMPARE(cfg(id).stdio()["env"], (Json{{"ADDED", "later"}}));
        QVERIFY(cfg(id).info());
        QCOMPARE(editor()->testState(), ConnectionEditor::TestState::Ok);

        // Switched away while testing: the outcome is written, the message is not shown.
        const QString second = m_fixture->store->addConfig("Second");
        useEverything(second);
        QTest::mouseClick(editor()->testButton(), Qt::LeftButton);
        dialog()->select(id);
        QVERIFY(ended.wait(30000));
        QVERIFY(cfg(second).info());
        QCOMPARE(editor()->testState(), ConnectionEditor::TestState::Idle);

        // Deleted while testing: nothing is written anywhere, the test's connection is closed.
        const QString third = m_fixture->store->addConfig("Third");
        useEverything(third);
        QTest::mouseClick(editor()->testButton(), Qt::LeftButton);
        dialog()->remove(third);
        QVERIFY(editor()->showsPlaceholder() || dialog()->selectedId() != third);
        QVERIFY(ended.wait(30000));
        QCOMPARE(ended.last().at(0).toString(), third);
        QVERIFY(!m_fixture->store->config(third));
        QCOMPARE(m_fixture->store->configs().size(), 2);
        QVERIFY(m_fixture->connector->registry().ids().isEmpty());
        QVERIFY(!savedText().contains(third));
    }

    void deleteOfAConnectedConfigurationAndUndo()
    {
        const QString first = active();
        useEverything(first);
        Json http = cfg(first).http();
        http["authMode"] = "bearer";
        http["bearerToken"] = "tok-kept-by-undo";
        m_fixture->store->updateConfig(first, {{"http", http}});
        const QString second = m_fixture->store->addConfig("Second");
        m_fixture->store->setActiveConfig(first);
        waitTask(m_fixture->store->connect(first));
        QCOMPARE(m_fixture->store->runtime(first).status, ConnectionStatus::Connected);
        openDialog();
        const int row = rowOf(first);
        QCOMPARE(dialog()->list()->item(row)->data(Qt::UserRole + 2).toBool(), true); // green dot
        const QString name = cfg(first).name();

        trigger(first, "Delete"); // immediate, no question
        QVERIFY(!m_fixture->store->config(first));
        QTRY_VERIFY(m_fixture->connector->registry().ids().isEmpty()); // its connection is closed
        QCOMPARE(active(), second);
        QCOMPARE(dialog()->selectedId(), second); // selection follows the active id
        QVERIFY(dialog()->undoBar()->isVisible());
        QCOMPARE(dialog()->undoText()->text(), "Deleted " + name + " ·");
        QVERIFY(!savedText().contains(first));

        QTest::mouseClick(dialog()->undoButton(), Qt::LeftButton);
        QVERIFY(!dialog()->undoBar()->isVisible());
        QVERIFY(m_fixture->store->config(first));
        QCOMPARE(m_fixture->store->configs().first().id(), first); // back in its place
        QCOMPARE(rowOf(first), 0);
        QCOMPARE(active(), first);
        QCOMPARE(cfg(first).bearerToken(), std::optional<QString>("tok-kept-by-undo"));
        QCOMPARE(m_fixture->store->runtime(first).status, ConnectionStatus::Disconnected); // stays closed
        QVERIFY(m_fixture->connector->registry().ids().isEmpty());
        QVERIFY(savedText().contains(first));
        QVERIFY(!savedText().contains("tok-kept-by-undo"));

        // Deleting a selected one that is not active leaves the editor on its placeholder.
        dialog()->select(second);
        trigger(second, "Delete");
        QCOMPARE(dialog()->selectedId(), second);
        QVERIFY(dialog()->editor()->showsPlaceholder());
        // Duplicate selects the copy.
        trigger(first, "Duplicate");
        QCOMPARE(m_fixture->store->activeConfig()->name(), name + " (copy)");
        QCOMPARE(dialog()->selectedId(), active());
        // Removing the last one brings a fresh default, and the dialog follows it.
        for (const ConnectionConfig &c : QList<ConnectionConfig>(m_fixture->store->configs()))
            dialog()->remove(c.id());
        QCOMPARE(m_fixture->store->configs().size(), 1);
        QCOMPARE(m_fixture->store->activeConfig()->name(), QString("New connection"));
        QCOMPARE(dialog()->selectedId(), active());
    }

    // A named pipe that nobody writes to: the dialog says it is reading, and Cancel ends the read
    // itself, so nothing is left running that would hold up the app's exit.
    void cancelEndsAnEndlessImport()
    {
        const QString pipe = m_fixture->home->path() + "/pipe.json";
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        openDialog();
        dialog()->setImportHome(m_fixture->home->path());
        QTest::mouseClick(dialog()->importButton(), Qt::LeftButton);
        ImportDialog *import = dialog()->importDialog();
        QTRY_VERIFY(!import->isScanning());
        import->scanFile(pipe);
        QVERIFY(import->isScanning());
        QCOMPARE(import->summary(), QString("Reading…"));
        QPushButton *cancel = nullptr;
        for (QPushButton *button : import->findChildren<QPushButton *>())
            if (button->text() == "Cancel")
                cancel = button;
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QVERIFY(!import->isOpen());
        QVERIFY(!import->isScanning());
        QVERIFY(QThreadPool::globalInstance()->waitForDone(2000));
        ::close(writer);
        QVERIFY(dialog()->isOpen());
    }

    // A long list is listed a few hundred rows per turn: every server ends up listed, and one
    // unchecked before its row appears is listed unchecked and left out.
    void longImportListsAreCompleteAndKeepChoices()
    {
        Json servers = Json::object();
        for (int i = 0; i < 1000; ++i)
            servers["server-" + std::to_string(i)] = {{"command", "node"}, {"args", {"s.js", std::to_string(i)}}};
        const QByteArray text = QByteArray::fromStdString(Json{{"mcpServers", servers}}.dump());
        openDialog();
        dialog()->setImportHome(m_fixture->home->path());
        QTest::mouseClick(dialog()->importButton(), Qt::LeftButton);
        ImportDialog *import = dialog()->importDialog();
        QTRY_VERIFY(!import->isScanning());
        QSignalSpy scanned(import, &ImportDialog::scanned);
        import->scanText(text, "Test");
        QVERIFY(scanned.wait(10000));
        QCOMPARE(import->serverCount(), 1000);
        import->setChecked(999, false);
        auto *list = import->findChild<QListWidget *>("ImportList");
        QTRY_COMPARE(list->count(), 1000);
        QCOMPARE(list->item(999)->checkState(), Qt::Unchecked);
        QCOMPARE(list->item(998)->checkState(), Qt::Checked);
        const int before = m_fixture->store->configs().size();
        QTest::mouseClick(import->importButton(), Qt::LeftButton);
        QCOMPARE(m_fixture->store->configs().size(), before + 999);
    }

    void importAndCopyAsJson()
    {
        QDir(m_fixture->home->path()).mkpath(".config/Claude");
        QVERIFY(QFile::copy(test::fixturePath("import/claude_desktop_config.json"),
            m_fixture->home->path() + "/.config/Claude/claude_desktop_config.json"));
        openDialog();
        dialog()->setImportHome(m_fixture->home->path());
        const int before = m_fixture->store->configs().size();
        QTest::mouseClick(dialog()->importButton(), Qt::LeftButton);
        ImportDialog *import = dialog()->importDialog();
        QVERIFY(import->isOpen());
        QTRY_VERIFY(!import->isScanning());
        QCOMPARE(import->serverCount(), 2);
        QVERIFY(import->summary().contains("ignored: disabled, autoApprove"));
        QTest::mouseClick(import->importButton(), Qt::LeftButton); // the second click
        QVERIFY(!import->isOpen());
        QCOMPARE(m_fixture->store->configs().size(), before + 2);
        QCOMPARE(m_fixture->store->activeConfig()->name(), QString("filesystem"));
        QCOMPARE(dialog()->selectedId(), active());
        QCOMPARE(mcp::tokenizeArgs(m_fixture->store->activeConfig()->args()).at(2), QString("/Users/me/My Documents"));
        QCOMPARE(dialog()->notice()->text(), QString("Imported 2 connections."));

        // Only the chosen ones; garbage and an empty clipboard add nothing.
        QTest::mouseClick(dialog()->importButton(), Qt::LeftButton);
        QTRY_VERIFY(!import->isScanning());
        import->setChecked(0, false);
        QTest::mouseClick(import->importButton(), Qt::LeftButton);
        QCOMPARE(m_fixture->store->configs().size(), before + 3);
        QCOMPARE(m_fixture->store->activeConfig()->name(), QString("github"));
        QTest::mouseClick(dialog()->importButton(), Qt::LeftButton);
        QGuiApplication::clipboard()->setText("not json at all");
        QTest::mouseClick(import->findChild<QPushButton *>("ImportFromClipboard"), Qt::LeftButton);
        QTRY_VERIFY(!import->isScanning());
        QCOMPARE(import->serverCount(), 0);
        QVERIFY(import->summary().startsWith("The clipboard is not JSON"));
        QVERIFY(!import->importButton()->isEnabled());
        QTest::keyClick(import, Qt::Key_Escape);
        QVERIFY(!import->isOpen());
        QVERIFY(dialog()->isOpen());
        QCOMPARE(m_fixture->store->configs().size(), before + 3);

        // Copy as JSON: one mcpServers entry, secrets left out and named.
        const QString id = active();
        Json stdio = cfg(id).stdio();
        stdio["env"] = {{"GITHUB_TOKEN", "ghp_example"}};
        m_fixture->store->updateConfig(id, {{"stdio", stdio}});
        trigger(id, "Copy as JSON");
        const auto copied = parseJson(toStd(QGuiApplication::clipboard()->text()));
        QVERIFY(copied);
        QCOMPARE((*copied)["mcpServers"]["github"]["command"], Json("docker"));
        QCOMPARE((*copied)["mcpServers"]["github"]["env"], (Json{{"GITHUB_TOKEN", ""}}));
        QVERIFY(!QGuiApplication::clipboard()->text().contains("ghp_example"));
        QCOMPARE(dialog()->notice()->text(), QString("Copied github as JSON. Left out: environment values (GITHUB_TOKEN)."));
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

    // The OAuth client registration choice: automatic, a pre-registered client (its secret masked
    // and never in the storage file), or the user's own metadata document.
    void editorKeepsTheClientRegistration()
    {
        const QString id = m_fixture->store->addConfig(QStringLiteral("Registration"));
        m_fixture->store->updateConfig(
            id, {{"transport", "streamable-http"}, {"http", {{"url", "http://127.0.0.1:1/mcp"}, {"authMode", "oauth"}}}});
        ConnectionEditor editor(m_fixture->store.get());
        editor.setConfigId(id);
        editor.show();
        ClientRegistrationFields *fields = editor.registrationFields();
        const auto choose = [fields](int index) {
            fields->modeBox()->setCurrentIndex(index);
            emit fields->modeBox()->activated(index);
        };
        QVERIFY(fields->isVisibleTo(&editor));
        QCOMPARE(fields->modeBox()->currentText(), QString("Automatic"));
        QVERIFY(!fields->clientIdInput()->isVisibleTo(&editor));
        QVERIFY(!fields->documentUrlInput()->isVisibleTo(&editor));
        QVERIFY(!cfg(id).clientRegistration());

        choose(1);
        QVERIFY(fields->clientIdInput()->isVisibleTo(&editor));
        QCOMPARE(fields->clientSecretInput()->echoMode(), QLineEdit::Password);
        typeInto(fields->clientIdInput(), "my-app");
        typeInto(fields->clientSecretInput(), "very-secret-value");
        typeInto(fields->issuerInput(), "https://auth.example");
        QCOMPARE(*cfg(id).clientRegistration(),
            (Json{{"clientId", "my-app"}, {"clientSecret", "very-secret-value"}, {"issuer", "https://auth.example"},
                {"mode", "pre-registered"}}));
        QVERIFY(!savedText().contains("very-secret-value"));
        QVERIFY(savedText().contains("my-app"));

        // Another choice keeps what was typed for this one.
        choose(2);
        QVERIFY(!fields->clientIdInput()->isVisibleTo(&editor));
        QVERIFY(fields->documentUrlInput()->isVisibleTo(&editor));
        typeInto(fields->documentUrlInput(), "https://app.example/client.json");
        QCOMPARE((*cfg(id).clientRegistration())["mode"], "metadata-document");
        QCOMPARE((*cfg(id).clientRegistration())["metadataDocumentUrl"], "https://app.example/client.json");
        QCOMPARE((*cfg(id).clientRegistration())["clientId"], "my-app");

        // A change made elsewhere shows.
        Json http = cfg(id).http();
        http["clientRegistration"] = {{"mode", "pre-registered"}, {"clientId", "other-app"}};
        fields->documentUrlInput()->clearFocus();
        m_fixture->store->updateConfig(id, {{"http", http}});
        QCOMPARE(fields->modeBox()->currentText(), QString("Pre-registered client"));
        QCOMPARE(fields->clientIdInput()->text(), QString("other-app"));
        QCOMPARE(fields->clientSecretInput()->text(), QString());
        QVERIFY(fields->note()->text().contains("http://localhost"));

        // Back to automatic with nothing typed: nothing stored.
        http.erase("clientRegistration");
        m_fixture->store->updateConfig(id, {{"http", http}});
        choose(0);
        QVERIFY(!cfg(id).clientRegistration());
        m_fixture->store->removeConfig(id);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestConnectionsDialog)
#include "tst_connectionsdialog.moc"
