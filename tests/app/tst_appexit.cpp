/*
 * Runs the built application as a child process against one saved stdio server, sends it a
 * termination signal and checks that both go away. The configuration is stored before the
 * application starts, and the pid file written by the server tells when the signal may be sent.
 * The server's process group is looked up while it is still alive, because afterwards it is the
 * only handle for finding survivors.
 */
#include "connections/ConnectionStore.h"
#include "host/KeyValueStore.h"

#include "TestSupport.h"

#include <QtTest>

#include <csignal>

using namespace corvanta;
using corvanta::test::processesInGroup;

class TestAppExit : public QObject
{
    Q_OBJECT
private slots:
    void signalEndsAppAndServers_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signalEndsAppAndServers()
    {
        QFETCH(int, signal);
        test::TempHome home;
        const QString pidFile = home.path() + "/server.pid";
        {
            // One saved stdio configuration, active, for a server that does not end by itself.
            host::KeyValueStore storage;
            // The enclosing block destroys the store and its storage before the application
            // starts, so the two never have the data open together.
            ConnectionStore store(&storage, nullptr);
            test::waitTask(store.load());
            const QString id = store.addConfig(QStringLiteral("stubborn"));
            const Json stdio = {{"command", "node"},
                {"args", toStd("\"" + test::fixturePath("stubborn-server.js") + "\" \"" + pidFile + "\"")}, {"env", Json::object()}};
            store.updateConfig(id, {{"stdio", stdio}});
        }

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("CORVANTA_CONNECT_ON_START", "1");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(CORVANTA_APP_BINARY, {});
        QVERIFY(app.waitForStarted());

        QVERIFY2(test::waitFor([&] { return QFileInfo(pidFile).size() > 0; }, 30000), "the server never finished its handshake");
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> pids = file.readAll().split(' ');
        QCOMPARE(pids.size(), 2);
        // The server was started through its own session: its group id is the first process's id.
        const qint64 group = getpgid(pid_t(pids[0].toLongLong()));
        // getpgid gives -1 when the process is already gone, which must not be taken for a group.
        QVERIFY(group > 0);
        QVERIFY(processesInGroup(group).contains(pids[1].toLongLong()));

        ::kill(pid_t(app.processId()), signal);
        QVERIFY(app.waitForFinished(15000));
        // A process killed by an unhandled signal would report CrashExit, so this shows that the
        // application handled the signal.
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY2(test::waitFor([&] { return processesInGroup(group).isEmpty(); }, 5000),
            qPrintable(QString::number(processesInGroup(group).size()) + " processes of the server's group survived"));
    }
};

QTEST_GUILESS_MAIN(TestAppExit)

#include "tst_appexit.moc"
