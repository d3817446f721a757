#include "connections/ConnectionStore.h"
#include "host/CredentialStore.h"
#include "host/KeyValueStore.h"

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
        QTemporaryDir dir;
        host::KeyValueStore storage(dir.path());
        host::CredentialStore credentials;
        ConnectionStore store(&storage, &credentials);
        waitTask(store.load());
        const QString a = store.addConfig();
        Json http = store.config(a)->http();
        http["bearerToken"] = "session-only";
        store.updateConfig(a, {{"http", http}});
        waitTask(credentials.flush());

        QVERIFY(!credentials.isAvailable());
        QVERIFY(!store.secretsPersistent());
        QCOMPARE(store.config(a)->bearerToken(), std::optional<QString>("session-only"));
        QFile file(storage.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.contains(a.toUtf8()));
        QVERIFY(!bytes.contains("session-only"));

        // A restart loads the configuration without the secret, and nothing fails.
        host::CredentialStore credentials2;
        ConnectionStore again(&storage, &credentials2);
        waitTask(again.load());
        QCOMPARE(again.configs().size(), 1);
        QVERIFY(!again.config(a)->bearerToken());
    }

    void noStorageFolderWorksInMemory()
    {
        // A file where the folder should be: the store cannot be opened.
        QTemporaryFile blocker;
        QVERIFY(blocker.open());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("storage: cannot create"));
        host::KeyValueStore storage(blocker.fileName() + "/sub");
        QVERIFY(!storage.isOpen());
        ConnectionStore store(&storage, nullptr);
        waitTask(store.load());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\"corvanta-connections\" is kept in memory only"));
        const QString a = store.addConfig("Mem");
        QCOMPARE(store.config(a)->name(), QString("Mem"));
        QVERIFY(!store.isPersistent());
    }
};

QTEST_GUILESS_MAIN(TestConnectionStoreNoKeyring)
#include "tst_connectionstore_nokeyring.moc"
