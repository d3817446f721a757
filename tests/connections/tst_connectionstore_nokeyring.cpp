#include "connections/ConnectionStore.h"
#include "connections/Connector.h"
#include "host/CredentialStore.h"
#include "host/KeyValueStore.h"

#include "connections/RequestGateway.h"

#include "FailingSaveFile.h"
#include "FakeTransport.h"
#include "TestSupport.h"

#include <QtTest>

using namespace corvanta;
using corvanta::test::waitTask;

// Without a reachable credential store, secrets work for the session but never reach the file.
class TestConnectionStoreNoKeyring : public QObject
{
    Q_OBJECT
private slots:
    void secretsStayInMemory()
    {
        // The folder goes away with this object, so it is declared first and outlives the storage
        // that writes into it.
        QTemporaryDir dir;
        host::KeyValueStore storage(dir.path());
        host::CredentialStore credentials;
        ConnectionStore store(&storage, &credentials);
        waitTask(store.load());
        const QString a = store.addConfig();
        // The http object is copied, changed and handed back as a whole, so the patch carries its
        // other members along with the token.
        Json http = store.config(a)->http();
        http["bearerToken"] = "session-only";
        store.updateConfig(a, {{"http", http}});
        // Credential work queued by the update has to be over before the file is read, or a token
        // written late would go unnoticed.
        waitTask(credentials.flush());

        QVERIFY(!credentials.isAvailable());
        QVERIFY(!store.secretsPersistent());
        QCOMPARE(store.config(a)->bearerToken(), std::optional<QString>("session-only"));
        QFile file(storage.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Finding the id proves that the configuration was saved at all; without it, an empty file
        // would pass the next check too.
        QVERIFY(bytes.contains(a.toUtf8()));
        QVERIFY(!bytes.contains("session-only"));

        // A restart loads the configuration without the secret, and nothing fails.
        host::CredentialStore credentials2;
        // The second store shares the storage object but has its own credential store, so the
        // first one's session secret cannot reach it.
        ConnectionStore again(&storage, &credentials2);
        waitTask(again.load());
        // A failed compare leaves the test here, which keeps the dereference of config(a) below
        // from running on an empty list.
        QCOMPARE(again.configs().size(), 1);
        QVERIFY(!again.config(a)->bearerToken());
    }

    // An older file's token cannot move anywhere: it stays where it was, not lost at the next save.
    void legacyTokenStaysInTheFileUntilAStoreTakesIt()
    {
        QTemporaryDir dir;
        // The token sits in plain text inside the record's http object, which is the form load()
        // has to accept from an older file.
        const Json record = {{"id", "cfg_legacy1"}, {"name", "Old"}, {"transport", "sse"},
            {"stdio", {{"command", "npx"}, {"args", ""}, {"env", Json::object()}}},
            {"http",
                {{"url", "https://example.com/sse"}, {"headers", Json::object()}, {"authMode", "bearer"},
                    {"bearerToken", "legacy-secret"}}}};
        {
            // The seed lives in its own block, so it is gone before the storage under test opens
            // the same folder.
            host::KeyValueStore seed(dir.path());
            // Saved state is one JSON text under a single key: the list and the active id inside
            // "state", with "version" beside it. The seed has to match that shape for load() to
            // find the record.
            QVERIFY(seed.set(ConnectionStore::kStorageKey,
                toQString(dumpJson({{"state", {{"configs", Json::array({record})}, {"activeConfigId", "cfg_legacy1"}}}, {"version", 0}}))));
        }
        host::KeyValueStore storage(dir.path());
        host::CredentialStore credentials;
        ConnectionStore store(&storage, &credentials);
        waitTask(store.load());
        // Adding a configuration makes the store write its file again. Without such a save,
        // finding the old token below would prove nothing, as the file would simply be untouched.
        const QString b = store.addConfig("New");
        Json http = store.config(b)->http();
        http["bearerToken"] = "typed-this-session";
        store.updateConfig(b, {{"http", http}});
        waitTask(credentials.flush());
        QVERIFY(!credentials.isAvailable());

        QFile file(storage.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The two tokens are told apart by where they came from: the one loaded from the file is
        // written back to it, the one set in this session is held in memory.
        QVERIFY(bytes.contains("legacy-secret"));
        QVERIFY(!bytes.contains("typed-this-session")); // new secrets never reach the file
        QCOMPARE(store.config("cfg_legacy1")->bearerToken(), std::optional<QString>("legacy-secret"));
    }

    // A long list: lookups by id stay right through every change that moves records around, and
    // the first of two records with the same id is the one found, as before.
    void longListFindsEveryRecordByIdThroughChanges()
    {
        QTemporaryDir dir;
        constexpr int kCount = 3000;
        Json configs = Json::array();
        for (int i = 0; i < kCount; ++i)
            configs.push_back({{"id", "cfg_" + std::to_string(i)}, {"name", "Server " + std::to_string(i)}, {"transport", "stdio"}});
        // Goes in at index 3000, far behind the first "cfg_7" at index 7, so a lookup that lets
        // later records overwrite earlier ones would return the wrong name.
        configs.push_back({{"id", "cfg_7"}, {"name", "Second of the same id"}, {"transport", "stdio"}});
        // Index 2999 is "cfg_2999", the last record with an id of its own; the duplicate pushed
        // above sits behind it.
        configs[kCount - 1]["http"] = {{"url", "https://example.com/mcp"}, {"authMode", "bearer"}, {"bearerToken", "legacy-last"}};
        {
            host::KeyValueStore seed(dir.path());
            QVERIFY(seed.set(ConnectionStore::kStorageKey,
                toQString(dumpJson({{"state", {{"configs", configs}, {"activeConfigId", "cfg_10"}}}, {"version", 0}}))));
        }
        host::KeyValueStore storage(dir.path());
        host::CredentialStore credentials;
        ConnectionStore store(&storage, &credentials);
        waitTask(store.load());
        // 3000 numbered records and the duplicate make 3001: loading does not drop a record for
        // its repeated id.
        QCOMPARE(store.configs().size(), kCount + 1);
        QCOMPARE(store.config("cfg_7")->name(), QString("Server 7"));
        QCOMPARE(store.activeConfig()->name(), QString("Server 10"));
        const QString last = QString("cfg_%1").arg(kCount - 1);
        // Secrets may still be on their way when load() has ended, so this polls before the token
        // is compared.
        QTRY_VERIFY(store.secretsLoaded(last));
        QCOMPARE(store.config(last)->bearerToken(), std::optional<QString>("legacy-last"));

        // Looks the record up afresh at each call, because changes to the list may move records
        // and leave an earlier pointer stale. A missing id gives "(none)", so a failure shows as a
        // mismatch and not as a null dereference.
        const auto nameOf = [&store](const QString &id) { return store.config(id) ? store.config(id)->name() : QString("(none)"); };
        // Copied by value, since the record this pointer leads to is about to leave the list.
        const ConnectionConfig removed = *store.config("cfg_5");
        // Takes out index 5, so "cfg_6" moves from 6 to 5 while "cfg_4" stays put: one neighbour
        // tests shifted positions, the other unshifted ones.
        store.removeConfig("cfg_5");
        QVERIFY(!store.config("cfg_5"));
        QCOMPARE(nameOf("cfg_6"), QString("Server 6"));
        QCOMPARE(nameOf("cfg_4"), QString("Server 4"));
        // Putting the record back at index 5 pushes "cfg_6" to 6 again, so positions after the
        // insertion must be brought up to date as well.
        store.restoreConfig(removed, 5, false);
        QCOMPARE(nameOf("cfg_5"), QString("Server 5"));
        QCOMPARE(store.configs()[5].id(), QString("cfg_5"));
        QCOMPARE(nameOf("cfg_6"), QString("Server 6"));
        store.removeConfig("cfg_7"); // the first of the two: the second is found from now on
        QCOMPARE(nameOf("cfg_7"), QString("Second of the same id"));
        store.duplicateConfig("cfg_0");
        // The copy gets a new id and becomes the active configuration, which is how its id is
        // learned here.
        const QString copy = *store.activeConfigId();
        QCOMPARE(nameOf(copy), QString("Server 0 (copy)"));
        // The record comes without an id; the returned list tells which one it was given.
        const QList<QString> added = store.addConfigs({{{"name", "added"}}});
        QCOMPARE(nameOf(added.first()), QString("added"));
        const QString fresh = store.addConfig("fresh");
        QCOMPARE(nameOf(fresh), QString("fresh"));
        // Removing "cfg_7" has pulled this record forward, so the update must find it at its new
        // place and leave the copy alone.
        store.updateConfig(last, {{"name", "renamed"}});
        QCOMPARE(nameOf(last), QString("renamed"));
        QCOMPARE(nameOf(copy), QString("Server 0 (copy)"));
    }

    void noStorageFolderWorksInMemory()
    {
        // A file where the folder should be: the store cannot be opened.
        QTemporaryFile blocker;
        QVERIFY(blocker.open());
        // Must be registered before the constructor, where the warning is raised. Qt Test fails
        // the function if the message never comes, so this also checks that it is given.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("storage: cannot create"));
        host::KeyValueStore storage(blocker.fileName() + "/sub");
        QVERIFY(!storage.isOpen());
        // The store also has to work with no credential store at all, hence the null pointer.
        ConnectionStore store(&storage, nullptr);
        waitTask(store.load());
        // Registered after load(), because the warning is expected from the first change that
        // would have to be saved.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"corvanta-connections\" is kept in memory only"));
        const QString a = store.addConfig("Mem");
        QCOMPARE(store.config(a)->name(), QString("Mem"));
        QVERIFY(!store.isPersistent());
    }

    // A disk that stops taking writes never ends the app: the change stays, observers hear of
    // it, the reason is kept for the interface, and the next good save clears it.
    void failedSaveKeepsTheChange()
    {
        QTemporaryDir dir;
        host::KeyValueStore storage(dir.path());
        ConnectionStore store(&storage, nullptr);
        waitTask(store.load());
        const QString a = store.addConfig("A");
        const QString b = store.addConfig("B");
        QVERIFY(!store.saveError());

        // Goes in after both additions, so the file already holds a good state and saveError()
        // starts out empty.
        storage.setSaveFileFactory(test::failingSaveFiles(8));
        int notified = 0;
        // The callback refers to a local that is destroyed before the store, so it is unhooked at
        // the end of the test.
        const auto unsubscribe = store.subscribe([&](const ConnectionStore &) { ++notified; });
        QSignalSpy errors(&store, &ConnectionStore::saveErrorChanged);
        // One registration covers one message, which is why it is repeated before the second
        // failing save.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^storage: cannot write"));
        store.setActiveConfig(a);
        QCOMPARE(store.activeConfigId(), std::optional<QString>(a));
        QCOMPARE(notified, 1);
        QVERIFY(store.saveError());
        QVERIFY2(store.saveError()->endsWith("No space left on device"), qPrintable(*store.saveError()));
        QCOMPARE(errors.size(), 1);

        // Still failing: one lasting notice, not one per change.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^storage: cannot write"));
        store.updateConfig(b, {{"name", "B2"}});
        QCOMPARE(errors.size(), 1);

        storage.setSaveFileFactory({});
        // The good save empties saveError(), and that counts as a change too: one signal when the
        // error appeared, none for the repeat, one now, so two in all.
        store.updateConfig(b, {{"name", "B3"}});
        QVERIFY(!store.saveError());
        QCOMPARE(errors.size(), 2);
        // A new KeyValueStore reads the folder itself. It finds the active id set while saves were
        // failing, so a later good save also carries the changes that could not be written before.
        host::KeyValueStore reread(dir.path());
        const auto saved = parseJson(toStd(*reread.get(ConnectionStore::kStorageKey)));
        QCOMPARE((*saved)["state"]["activeConfigId"], Json(toStd(a)));
        QCOMPARE((*saved)["state"]["configs"][1]["name"], Json("B3"));
        unsubscribe();
    }

    // A file written by an earlier build loads as it was (kinds of transport and authorization
    // read from their stored names, unknown ones and unknown members kept) and is written back
    // byte for byte.
    void storedFileRoundTrips()
    {
        QTemporaryDir dir;
        QFile fixture(test::fixturePath("storage/storage.json"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray original = fixture.readAll();
        {
            QFile copy(dir.filePath("storage.json"));
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.write(original);
        }
        host::KeyValueStore storage(dir.path());
        ConnectionStore store(&storage, nullptr);
        waitTask(store.load());
        QVERIFY(!store.loadNotice());
        QCOMPARE(store.configs().size(), 4);
        const struct
        {
            const char *id;
            TransportKind transport;
            AuthMode auth;
            bool oauth;
        } expected[] = {
            {"cfg_stdio1", TransportKind::Stdio, AuthMode::None, false},
            {"cfg_sse1", TransportKind::Sse, AuthMode::Bearer, false},
            {"cfg_oauth1", TransportKind::StreamableHttp, AuthMode::OAuth, true},
            {"cfg_other1", TransportKind::StreamableHttp, AuthMode::None, false},
        };
        for (const auto &e : expected) {
            const ConnectionConfig *c = store.config(QString::fromLatin1(e.id));
            QVERIFY2(c, e.id);
            QVERIFY2(c->transportKind() == e.transport && c->authMode() == e.auth && c->usesOAuth() == e.oauth, e.id);
        }
        QCOMPARE(store.config("cfg_other1")->transport(), QString("websocket"));
        QCOMPARE(store.config("cfg_sse1")->bearerToken(), std::optional<QString>("legacy-secret"));
        QCOMPARE(store.activeConfigId(), std::optional<QString>("cfg_sse1"));

        // A change and its undoing: what is written is what was read.
        store.updateConfig("cfg_stdio1", {{"name", "renamed"}});
        QVERIFY(!store.saveError());
        {
            QFile changed(storage.filePath());
            QVERIFY(changed.open(QIODevice::ReadOnly));
            QVERIFY(changed.readAll().contains("renamed"));
        }
        store.updateConfig("cfg_stdio1", {{"name", "Local ✓ server"}});
        QFile written(storage.filePath());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), original);
    }

    // A request that finds its connection gone reports that, even when marking the
    // configuration disconnected cannot be saved.
    void requestKeepsItsOwnErrorWhenTheSaveFails()
    {
        QTemporaryDir dir;
        host::KeyValueStore storage(dir.path());
        ConnectionStore store(&storage, nullptr);
        ConnectorSettings settings;
        settings.transports.stdio = [](mcp::StdioOptions) { return std::make_shared<test::FakeTransport>(); };
        Connector connector(std::move(settings));
        connector.attach(store);
        waitTask(store.load());
        const QString a = store.addConfig();
        waitTask(store.connect(a));
        QCOMPARE(store.runtime(a).status, ConnectionStatus::Connected);
        // The connection goes without the store hearing of it.
        connector.registry().remove(*store.runtime(a).connectionId);
        ActiveRequester requester(&store);

        storage.setSaveFileFactory(test::failingSaveFiles(0));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^storage: cannot write"));
        store.updateConfig(a, {{"name", "renamed"}});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^storage: cannot write"));
        try {
            waitTask(requester.request(mcp::MethodId::Ping));
            QFAIL("the request succeeded without a connection");
        } catch (const McpRequestError &e) {
            QCOMPARE(e.code(), std::optional<QString>(kNoConnection));
            QCOMPARE(e.message(), QString("Connection not found. It may have been closed — reconnect."));
        }
        QCOMPARE(store.runtime(a).status, ConnectionStatus::Error);
        QVERIFY(store.saveError());
    }
};

// Starts a console application without a GUI; its event loop is what lets waitTask() and
// QTRY_VERIFY see asynchronous work finish.
QTEST_GUILESS_MAIN(TestConnectionStoreNoKeyring)
#include "tst_connectionstore_nokeyring.moc"
