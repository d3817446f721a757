// The editor's notice that secrets stay in memory, with no credential store reachable (no D-Bus
// session at all): it appears as soon as the store is found missing, without a further edit.
#include "connections/ConnectionStore.h"
#include "host/CredentialStore.h"
#include "host/KeyValueStore.h"
#include "ui/workspace/ConnectionEditor.h"

#include "TestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanta;

class TestSecretsNotice : public QObject
{
    Q_OBJECT
private slots:
    void noticeFollowsTheCredentialStore()
    {
        QTemporaryDir dir;
        host::KeyValueStore storage(dir.path());
        host::CredentialStore credentials;
        ConnectionStore store(&storage, &credentials);
        test::waitTask(store.load());
        // Nothing was read yet, so nothing is known to be missing.
        QVERIFY(credentials.isAvailable());
        const QString id = store.addConfig();
        store.updateConfig(id, {{"transport", "streamable-http"}});
        ConnectionEditor editor(&store);
        editor.setConfigId(id);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));

        editor.authBox()->setCurrentIndex(editor.authBox()->findData(QStringLiteral("bearer")));
        emit editor.authBox()->activated(editor.authBox()->currentIndex());
        QVERIFY(editor.bearerInput()->isVisibleTo(&editor));
        QVERIFY(!editor.secretsNotice()->isVisibleTo(&editor));

        // The token's write is what finds the store missing; the user types nothing more.
        editor.bearerInput()->setFocus();
        QTest::keyClicks(editor.bearerInput(), "tok");
        QTRY_VERIFY(!credentials.isAvailable());
        QTRY_VERIFY(editor.secretsNotice()->isVisibleTo(&editor));
        QCOMPARE(store.config(id)->bearerToken(), std::optional<QString>("tok"));
    }
};

QTEST_MAIN(TestSecretsNotice)
#include "tst_secretsnotice.moc"
