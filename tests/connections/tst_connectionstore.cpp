#include "connections/ConnectionStore.h"
#include "host/CredentialStore.h"
#include "host/KeyValueStore.h"

#include "TestSupport.h"

#include <QtTest>

using namespace corvanta;
using corvanta::test::waitTask;

namespace {

// A store over real files in a folder and the real credential store, as the app builds it.
struct Fixture
{
    // Waits until loading has finished, so tests can use the store right after construction.
    // Messages that loading may log must therefore be announced before a Fixture is made.
    explicit Fixture(const QString &folder) : storage(folder), store(&storage, &credentials) { waitTask(store.load()); }
    Json saved() const
    {
        // Opens the folder a second time, so the answer comes from disk and not from the storage
        // object under test. A missing key gives a null value; a text that is present must be
        // valid JSON.
        host::KeyValueStore reread(QFileInfo(storage.filePath()).path());
        const auto text = reread.get(ConnectionStore::kStorageKey);
        return text ? *parseJson(toStd(*text)) : Json();
    }
    QByteArray fileBytes() const
    {
        // The raw bytes let a test search for a secret anywhere in the file, under whatever key it
        // might appear.
        QFile f(storage.filePath());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // The store is given pointers to the two members above it. Members are built from top to
    // bottom and destroyed in reverse, so it must stay last.
    host::KeyValueStore storage;
    host::CredentialStore credentials;
    ConnectionStore store;
};

void writeRaw(const QString &folder, const QString &value)
{
    // The storage object is gone on return, before a Fixture opens the same file. QVERIFY returns
    // just from this function: a failure marks the test as failed, but the caller runs on.
    host::KeyValueStore storage(folder);
    QVERIFY(storage.set(ConnectionStore::kStorageKey, value));
}

QString envelope(const Json &record, const char *activeId)
{
    // Builds the form the store itself saves: a state with the list and the active id, next to
    // version 0. Json::array makes the single record a list of one.
    return toQString(dumpJson({{"state", {{"configs", Json::array({record})}, {"activeConfigId", activeId}}}, {"version", 0}}));
}

QString id(const Fixture &f, int index) { return f.store.configs().at(index).id(); }

} // namespace

class TestConnectionStore : public QObject
{
    Q_OBJECT
private slots:
    void firstStartCreatesOneSavedDefault()
    {
        QTemporaryDir dir;
        Fixture f(dir.path());
        QVERIFY(f.store.configs().isEmpty());
        QVERIFY(!f.store.activeConfigId());
        QVERIFY(!QFile::exists(f.storage.filePath())); // loading writes nothing

        const QString newId = f.store.addConfig();
        QCOMPARE(f.store.configs().size(), 1);
        QCOMPARE(f.store.activeConfigId(), std::optional<QString>(newId));
        QVERIFY(QUuid::fromString(newId).version() == QUuid::Random);
        QCOMPARE(newId.size(), 36);
        const ConnectionConfig &c = f.store.configs().first();
        QCOMPARE(c.name(), QString("New connection"));
        QCOMPARE(c.transport(), QString("stdio"));
        QCOMPARE(c.command(), QString("npx"));
        QCOMPARE(c.args(), QString("-y @modelcontextprotocol/server-everything"));
        QCOMPARE(c.authMode(), AuthMode::None);
        QVERIFY(!c.info() && !c.cwd());

        const Json saved = f.saved();
        QCOMPARE(saved["version"], Json(0));
        QCOMPARE(saved["state"]["activeConfigId"], Json(toStd(newId)));
        QCOMPARE(saved["state"]["configs"].size(), 1u);
        QCOMPARE(saved["state"]["configs"][0], c.json);
        QCOMPARE(saved["state"].size(), 2u);
    }

    void names_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        // Names are trimmed first and tested for emptiness after that, so three blanks count as no
        // name. Blanks inside a name stay, as in "My server".
        QTest::newRow("blank") << "   "
                               << "New connection";
        QTest::newRow("empty") << ""
                               << "New connection";
        QTest::newRow("padded") << "  My server \t"
                                << "My server";
    }
    void names()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        QTemporaryDir dir;
        Fixture f(dir.path());
        f.store.addConfig(given);
        QCOMPARE(f.store.configs().first().name(), stored);
    }

    void duplicateKeepsSettingsAndDropsOAuthAndInfo()
    {
        QTemporaryDir dir;
        Fixture f(dir.path());
        // The name already ends like a copy's. Duplicating adds the suffix once more instead of
        // counting or replacing it.
        const QString first = f.store.addConfig("Remote (copy)");
        Json http = {{"url", "https://example.com/mcp"}, {"headers", {{"X-Team", "a"}}}, {"authMode", "bearer"}, {"bearerToken", "tok-1"},
            {"scope", "read"}, {"forceConsent", false}, {"oauth", {{"tokens", {{"access_token", "at"}}}}}};
        f.store.updateConfig(first, {{"http", http}, {"info", {{"testedAt", 1}}}, {"transport", "streamable-http"}});
        // Another configuration stands behind the original, which shows that the copy goes to the
        // end of the list and not next to its source.
        f.store.addConfig("Other");
        f.store.duplicateConfig(first);

        QCOMPARE(f.store.configs().size(), 3);
        const ConnectionConfig &copy = f.store.configs().last();
        QCOMPARE(f.store.activeConfigId(), std::optional<QString>(copy.id()));
        QVERIFY(copy.id() != first);
        QCOMPARE(copy.name(), QString("Remote (copy) (copy)"));
        QCOMPARE(copy.transport(), QString("streamable-http"));
        QCOMPARE(copy.stdio(), f.store.config(first)->stdio());
        // What is expected is the original's section without the OAuth data. The bearer token,
        // scope and even the false flag are carried over.
        http.erase("oauth");
        QCOMPARE(copy.http(), http);
        QVERIFY(!copy.info());

        // An unknown id adds nothing and is no error.
        f.store.duplicateConfig("no-such-id");
        QCOMPARE(f.store.configs().size(), 3);
    }

    void removeMovesTheActiveSelection()
    {
        QTemporaryDir dir;
        Fixture f(dir.path());
        const QString a = f.store.addConfig("a"), b = f.store.addConfig("b"), c = f.store.addConfig("c");
        f.store.setActiveConfig(b);
        f.store.removeConfig(c); // not active
        QCOMPARE(f.store.activeConfigId(), std::optional<QString>(b));
        f.store.removeConfig(b); // active: the first remaining one takes over
        QCOMPARE(f.store.activeConfigId(), std::optional<QString>(a));
        f.store.removeConfig(a); // the last one
        QVERIFY(f.store.configs().isEmpty());
        QVERIFY(!f.store.activeConfigId());
        QVERIFY(f.saved()["state"]["activeConfigId"].is_null());
    }

    void updateIsShallow()
    {
        QTemporaryDir dir;
        Fixture f(dir.path());
        const QString a = f.store.addConfig();
        // A section in the patch replaces the old one as a whole. After this, stdio holds the
        // command alone and its default args and env are gone, while http, which the patch doesn't
        // mention, keeps its default url.
        f.store.updateConfig(a, {{"stdio", {{"command", "uvx"}}}, {"name", "Renamed"}});
        const ConnectionConfig &c = *f.store.config(a);
        QCOMPARE(c.stdio(), Json({{"command", "uvx"}}));
        QCOMPARE(c.name(), QString("Renamed"));
        QCOMPARE(c.url(), QString(kDefaultHttpUrl)); // untouched
        // Must neither create a record nor touch the existing one, as the file read below
        // confirms.
        f.store.updateConfig("no-such-id", {{"name", "x"}});
        QCOMPARE(f.saved()["state"]["configs"][0]["stdio"], Json({{"command", "uvx"}}));
    }

    void unknownFieldsAndDanglingActiveIdSurvive()
    {
        QTemporaryDir dir;
        // "future" stands for a field this program doesn't know. It must still be in the file
        // after an update has rewritten the record.
        const Json record = {{"id", "cfg_abc123"}, {"name", "Kept"}, {"transport", "stdio"},
            {"stdio", {{"command", "node"}, {"args", ""}, {"env", Json::object()}}}, {"http", {{"url", ""}, {"headers", Json::object()}}},
            {"future", {{"x", 1}}}};
        writeRaw(dir.path(), envelope(record, "gone"));
        Fixture f(dir.path());
        QCOMPARE(f.store.configs().size(), 1);
        // The saved active id matches no configuration. The store keeps the id as it is and
        // reports no active configuration, so callers must be ready for one without the other.
        QVERIFY(!f.store.activeConfig());
        QCOMPARE(f.store.activeConfigId(), std::optional<QString>("gone"));
        f.store.updateConfig("cfg_abc123", {{"name", "Kept too"}});
        QCOMPARE(f.saved()["state"]["configs"][0]["future"], Json({{"x", 1}}));
    }

    // The protocol choice is one optional key: absent, a file loads as before.
    void protocolChoiceRoundTrips()
    {
        QTemporaryDir dir;
        const Json record = {{"id", "cfg_era"}, {"name", "Era"}, {"transport", "stdio"},
            {"stdio", {{"command", "node"}, {"args", ""}, {"env", Json::object()}}}, {"http", {{"url", ""}, {"headers", Json::object()}}}};
        writeRaw(dir.path(), envelope(record, "cfg_era"));
        Fixture f(dir.path());
        QCOMPARE(f.store.configs().front().protocolEra(), kDefaultProtocolEra);
        for (const char *choice : {"auto", "2026-07-28", "2025-11-25"}) {
            f.store.updateConfig("cfg_era", {{kProtocolKey, choice}});
            QCOMPARE(f.saved()["state"]["configs"][0][kProtocolKey], choice);
            Fixture reloaded(dir.path());
            QCOMPARE(reloaded.store.configs().front().protocolEra(), *mcp::parseEraChoice(choice));
        }
        f.store.updateConfig("cfg_era", {{kProtocolKey, "1999-01-01"}});
        QCOMPARE(f.store.configs().front().protocolEra(), kDefaultProtocolEra); // unknown choices are kept, not obeyed
        QCOMPARE(f.saved()["state"]["configs"][0][kProtocolKey], "1999-01-01");
    }

    void runtimesAreNeverWritten()
    {
        QTemporaryDir dir;
        {
            Fixture f(dir.path());
            const QString a = f.store.addConfig();
            // Takes no id. The single configuration is also the active one, and the error shows up
            // in its runtime.
            f.store.markDisconnected(QStringLiteral("server went away"));
            QCOMPARE(f.store.runtime(a).status, ConnectionStatus::Error);
            QCOMPARE(f.store.runtime(a).error, std::optional<QString>("server went away"));
            QVERIFY(!f.fileBytes().contains("server went away"));
            QVERIFY(!f.fileBytes().contains("runtimes"));
        }
        Fixture again(dir.path());
        // A new store on the same folder starts with a default runtime: neither the status nor the
        // error text came back.
        QCOMPARE(again.store.runtime(id(again, 0)), ConnectionRuntime{});
    }

    void unloadableValuesAreKeptAside_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("migrationError");
        QTest::addColumn<bool>("asObject"); // the file holds the envelope itself, not its text
        QTest::newRow("not json") << "{\"state\": {\"configs\": [" << false << false;
        // Starts from a good envelope and changes just the version, so the version alone is the
        // reason for the refusal. The store writes version 0.
        Json v1 = Json::parse(toStd(envelope({{"id", "x"}, {"name", "v1"}}, "x")));
        v1["version"] = 1;
        QTest::newRow("version 1") << toQString(dumpJson(v1)) << true << false;
        QTest::newRow("state not an object") << R"({"state": [], "version": 0})" << false << false;
        // The content is a valid envelope; what is wrong is that it is stored as an object where
        // the store expects a text.
        QTest::newRow("value is an object") << envelope({{"id", "x"}, {"name", "obj"}}, "x") << false << true;
    }
    void unloadableValuesAreKeptAside()
    {
        QFETCH(QString, value);
        QFETCH(bool, migrationError);
        QFETCH(bool, asObject);
        QTemporaryDir dir;
        // KeyValueStore's set() takes text, so this case writes the file by hand. The file name
        // and the key are spelled out here and must match the ones the store uses.
        if (asObject) {
            QFile file(dir.filePath("storage.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("{\"corvanta-connections\": ") + value.toUtf8() + "}");
        } else {
            writeRaw(dir.path(), value);
        }
        // Both messages are logged while the Fixture is constructed, so they have to be announced
        // before it. QtTest fails the test if an announced message doesn't come, which is why the
        // critical one is limited to the version case.
        if (migrationError)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("could not be migrated"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be loaded; kept as"));
        Fixture f(dir.path());
        QVERIFY(f.store.configs().isEmpty());
        const QStringList aside = QDir(dir.path()).entryList({"corvanta-connections.unloadable-*"});
        QCOMPARE(aside.size(), 1);
        QFile kept(QDir(dir.path()).filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QByteArray keptBytes = kept.readAll();
        // A kept text must match exactly. A kept object is compared by content, since writing it
        // out again may change its spacing.
        if (asObject)
            QCOMPARE(parseJson(keptBytes.toStdString()), parseJson(toStd(value)));
        else
            QCOMPARE(QString::fromUtf8(keptBytes), value);
        // Only now may the key be written anew.
        f.store.addConfig();
        QCOMPARE(f.saved()["version"], Json(0));
    }

    void secretsLiveInTheCredentialStore()
    {
        QTemporaryDir dir;
        QString a;
        const Json tokens = {{"access_token", "at-secret"}, {"token_type", "Bearer"}, {"refresh_token", "rt-secret"}};
        {
            Fixture f(dir.path());
            a = f.store.addConfig("Remote");
            Json http = f.store.config(a)->http();
            http["authMode"] = "bearer";
            http["bearerToken"] = "bearer-secret";
            http["oauth"] = {{"clientInformation", {{"client_id", "cid"}, {"client_secret", "cs-secret"}}}, {"tokens", tokens},
                {"registrations", {{"https://as.example", {{"client_id", "rid"}, {"client_secret", "reg-secret"}}}}}};
            http["clientRegistration"] = {{"mode", "pre-registered"}, {"clientId", "pre-id"}, {"clientSecret", "pre-secret"}};
            f.store.updateConfig(a, {{"http", http}});
            waitTask(f.credentials.flush());
            QVERIFY2(f.credentials.isAvailable(), qPrintable(f.credentials.unavailableReason()));
            const QByteArray file = f.fileBytes();
            QVERIFY(!file.contains("secret"));
            QVERIFY(file.contains("cid")); // the rest of the client information stays in the file
            QVERIFY(f.store.secretsPersistent());
        }
        {
            Fixture f(dir.path());
            const ConnectionConfig &c = *f.store.config(a);
            QCOMPARE(c.bearerToken(), std::optional<QString>("bearer-secret"));
            QCOMPARE((*c.oauth())["tokens"], tokens);
            QCOMPARE((*c.oauth())["clientInformation"]["client_secret"], Json("cs-secret"));
            QCOMPARE((*c.oauth())["registrations"]["https://as.example"]["client_secret"], Json("reg-secret"));
            QCOMPARE((*c.clientRegistration())["clientSecret"], Json("pre-secret"));
            QCOMPARE((*c.clientRegistration())["clientId"], Json("pre-id"));
            // Clearing the token removes it for good.
            Json http = c.http();
            http.erase("bearerToken");
            f.store.updateConfig(a, {{"http", http}});
            waitTask(f.credentials.flush());
        }
        {
            Fixture f(dir.path());
            QVERIFY(!f.store.config(a)->bearerToken());
            QCOMPARE((*f.store.config(a)->oauth())["tokens"], tokens);
            // Tokens a live connection renews take the same way.
            Json oauth = *f.store.config(a)->oauth();
            oauth["tokens"]["access_token"] = "at-renewed-secret";
            f.store.recordOAuth(a, oauth);
            waitTask(f.credentials.flush());
            QVERIFY(!f.fileBytes().contains("secret"));
        }
        Fixture f(dir.path());
        QCOMPARE((*f.store.config(a)->oauth())["tokens"]["access_token"], "at-renewed-secret");
    }

    void legacyTokenInTheFileMovesToTheCredentialStore()
    {
        QTemporaryDir dir;
        // A record with its token still in plain text in the file, as the import and load paths
        // may find it on disk.
        const Json record = {{"id", "cfg_legacy1"}, {"name", "Old"}, {"transport", "sse"},
            {"stdio", {{"command", "npx"}, {"args", ""}, {"env", Json::object()}}},
            {"http",
                {{"url", "https://example.com/sse"}, {"headers", Json::object()}, {"authMode", "bearer"},
                    {"bearerToken", "legacy-secret"}}}};
        writeRaw(dir.path(), envelope(record, "cfg_legacy1"));
        {
            Fixture f(dir.path());
            QCOMPARE(f.store.configs().first().bearerToken(), std::optional<QString>("legacy-secret"));
            QVERIFY(f.fileBytes().contains("legacy-secret")); // loading writes nothing
            // This id is active already, yet the call still makes the store save. That save is
            // what moves the token out of the file; loading alone left it there.
            f.store.setActiveConfig("cfg_legacy1");
            waitTask(f.credentials.flush());
            QVERIFY(!f.fileBytes().contains("legacy-secret"));
            QCOMPARE(f.store.configs().first().bearerToken(), std::optional<QString>("legacy-secret"));
        }
        // The file no longer has the token, so this load can get it just from the credential
        // store.
        Fixture f(dir.path());
        QCOMPARE(f.store.configs().first().bearerToken(), std::optional<QString>("legacy-secret"));
    }

    void removeDeletesTheSecrets()
    {
        QTemporaryDir dir;
        Fixture f(dir.path());
        const QString a = f.store.addConfig();
        Json http = f.store.config(a)->http();
        http["bearerToken"] = "to-be-removed";
        f.store.updateConfig(a, {{"http", http}});
        f.store.removeConfig(a);
        waitTask(f.credentials.flush());
        // Entries are named by the configuration's id, a colon and the field. The status must be
        // NotFound, which tells a deleted entry from one that could not be read. Writing and
        // deleting were requested one right after the other, and the deletion has to win.
        const auto read = waitTask(f.credentials.read(a + ":bearerToken"));
        QCOMPARE(read.status, host::CredentialStore::ReadResult::Status::NotFound);
    }

    void restoreBringsBackSecretsAndPlace()
    {
        QTemporaryDir dir;
        QString b;
        {
            Fixture f(dir.path());
            const QString a = f.store.addConfig("A");
            b = f.store.addConfig("B");
            f.store.addConfig("C");
            Json http = f.store.config(b)->http();
            http["bearerToken"] = "restored-secret";
            http["oauth"] = {{"tokens", {{"access_token", "restored-at"}}}};
            f.store.updateConfig(b, {{"http", http}});
            // A copy, not a reference: it must outlive the removal and still carry the secrets,
            // because the restore writes them back from it.
            const ConnectionConfig removed = *f.store.config(b);
            f.store.setActiveConfig(b);
            f.store.removeConfig(b);
            QCOMPARE(*f.store.activeConfigId(), a);
            // Puts it back at index 1, between A and C, and makes it active again; after the
            // removal A had taken over.
            f.store.restoreConfig(removed, 1, true);
            f.store.restoreConfig(removed, 0, false); // the id is in use again: nothing happens
            QCOMPARE(f.store.configs().size(), 3);
            QCOMPARE(id(f, 1), b);
            QCOMPARE(*f.store.activeConfigId(), b);
            waitTask(f.credentials.flush());
            // Both secrets begin with "restored-", so one search covers the token and the OAuth
            // data.
            QVERIFY(!f.fileBytes().contains("restored-"));
        }
        // The removal's deletion of the secrets ran first; the restore wrote them back after it.
        Fixture f(dir.path());
        QCOMPARE(id(f, 1), b);
        QCOMPARE(f.store.config(b)->bearerToken(), std::optional<QString>("restored-secret"));
        QCOMPARE((*f.store.config(b)->oauth())["tokens"]["access_token"], Json("restored-at"));
    }

    void addConfigsInOneChange()
    {
        QTemporaryDir dir;
        Fixture f(dir.path());
        int changes = 0;
        // Counts how often subscribers are told of a change. Two added configurations must give
        // one notification, not two.
        const auto unsubscribe = f.store.subscribe([&changes](const ConnectionStore &) { ++changes; });
        const QList<Json> patches = {
            {{"name", "one"}, {"transport", "sse"}, {"http", {{"url", "https://a.example/sse"}, {"headers", Json::object()}}}},
            {{"name", "two"}, {"id", "ignored"}}};
        const QList<QString> ids = f.store.addConfigs(patches);
        // The callback refers to the local counter, which is declared after the Fixture and so
        // ends before the store does. Unsubscribing first keeps the store from holding a callback
        // to a dead variable.
        unsubscribe();
        QCOMPARE(changes, 1);
        QCOMPARE(ids.size(), 2);
        // The first of the new configurations becomes active, not the last.
        QCOMPARE(*f.store.activeConfigId(), ids.first());
        QCOMPARE(f.store.config(ids[0])->transport(), QString("sse"));
        QCOMPARE(f.store.config(ids[0])->command(), QString("npx")); // the defaults fill the rest
        QCOMPARE(f.store.config(ids[1])->name(), QString("two"));
        // The id in the second patch doesn't count; the store gives out its own.
        QCOMPARE(f.store.config(ids[1])->id(), ids[1]);
        // An empty list returns no ids and adds nothing, so the file still holds two
        // configurations.
        QVERIFY(f.store.addConfigs({}).isEmpty());
        QCOMPARE(f.saved()["state"]["configs"].size(), std::size_t(2));
    }
};

QTEST_GUILESS_MAIN(TestConnectionStore)
#include "tst_connectionstore.moc"
