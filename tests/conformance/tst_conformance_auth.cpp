// The newest build of the official MCP conformance suite drives corvanta-cli through every
// authorization scenario it requires of a client of one revision (CONFORMANCE_REVISION, 2025-11-25
// when unset), at that revision's wire; at 2025-11-25 also through the authorization checks of
// 2026-07-28 that the client makes whatever revision it speaks; and through the suite's extension
// scenarios (machine-to-machine grants, DPoP) at either revision.
#include "core/Json.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "TestSupport.h"

using namespace corvanta;

namespace {

QString revision()
{
    const QString given = qEnvironmentVariable("CONFORMANCE_REVISION");
    return given.isEmpty() ? QStringLiteral("2025-11-25") : given;
}

QString suiteScript() { return test::nodeModulePath("conformance-next/dist/index.js"); }

QProcessEnvironment suiteEnvironment()
{
    // The suite needs Node 22: the pinned one from node_modules comes first on PATH, for this run only.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", test::nodeModulePath(".bin") + ":" + env.value("PATH"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus");
    return env;
}

// The client scenarios the suite itself lists as required for the revision.
QStringList requiredAuthScenarios()
{
    QProcess list;
    list.setProcessEnvironment(suiteEnvironment());
    list.start(test::nodeModulePath(".bin") + "/node", {suiteScript(), "list", "--client", "--requirements", revision()});
    if (!list.waitForFinished(60000) || list.exitCode() != 0)
        return {};
    QStringList scenarios;
    bool clientSection = false;
    for (const QString &line : QString::fromUtf8(list.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("Client scenarios"))
            clientSection = true;
        else if (!line.startsWith(' ') && !line.trimmed().isEmpty())
            clientSection = false; // "Run and reported, but never scored" and other sections
        const auto match = QRegularExpression(R"(^\s+- (auth/\S+)$)").match(line);
        if (clientSection && match.hasMatch())
            scenarios << match.captured(1);
    }
    return scenarios;
}

// The suite's extension scenarios (machine-to-machine grants, DPoP): on no revision's timeline,
// each run with --force.
QStringList extensionAuthScenarios()
{
    QProcess list;
    list.setProcessEnvironment(suiteEnvironment());
    list.start(test::nodeModulePath(".bin") + "/node", {suiteScript(), "list", "--client"});
    if (!list.waitForFinished(60000) || list.exitCode() != 0)
        return {};
    QStringList scenarios;
    for (const QString &line : QString::fromUtf8(list.readAllStandardOutput()).split('\n')) {
        const auto match = QRegularExpression(R"(^\s+- (auth/\S+) \[extension\]$)").match(line);
        if (match.hasMatch())
            scenarios << match.captured(1);
    }
    return scenarios;
}

} // namespace

class TestConformanceAuth : public QObject
{
    Q_OBJECT

private slots:
    void scenario_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("force"); // introduced by a later revision: run at this one all the same
        const QStringList required = requiredAuthScenarios();
        QVERIFY2(required.size() >= 14, qPrintable("the suite listed: " + required.join(", ")));
        for (const QString &scenario : required)
            QTest::newRow(qPrintable(scenario)) << scenario << false;
        const QStringList extensions = extensionAuthScenarios();
        QVERIFY2(extensions.size() >= 6, qPrintable("the suite listed: " + extensions.join(", ")));
        for (const QString &scenario : extensions)
            QTest::newRow(qPrintable(scenario)) << scenario << true;
        if (revision() != QLatin1String("2025-11-25"))
            return;
        // The authorization response's issuer, registrations bound to their authorization server
        // and the metadata's issuer do not depend on the protocol revision.
        for (const char *later : {"iss-supported", "iss-not-advertised", "iss-supported-missing", "iss-wrong-issuer", "iss-unexpected",
                 "iss-normalized", "authorization-server-migration", "metadata-issuer-mismatch", "resource-mismatch"})
            QTest::newRow(qPrintable(QStringLiteral("auth/") + later)) << QStringLiteral("auth/") + later << true;
    }

    void scenario()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, force);
        QVERIFY2(QFileInfo(test::nodeModulePath(".bin") + "/node").isExecutable(), "node 22 is missing: run scripts/install-deps");
        QTemporaryDir results;
        QProcess suite;
        suite.setProcessEnvironment(suiteEnvironment());
        suite.setProcessChannelMode(QProcess::MergedChannels);
        // The suite appends the server URL to the command.
        const QString cli = test::binaryDir() + "/bin/corvanta-cli ";
        QStringList args = {
            suiteScript(), "client", "--command", cli, "--scenario", scenario, "--spec-version", revision(), "-o", results.path()};
        if (force)
            args << "--force";
        suite.start(test::nodeModulePath(".bin") + "/node", args);
        QVERIFY(suite.waitForFinished(120000));
        const QString output = QString::fromUtf8(suite.readAll());
        QVERIFY2(suite.exitStatus() == QProcess::NormalExit && suite.exitCode() == 0, qPrintable(output));

        const auto checks = parseJson(test::conformanceChecks(results.path()).toStdString());
        QVERIFY(checks && checks->is_array());
        int passed = 0;
        for (const Json &check : *checks) {
            const std::string status = check.value("status", std::string());
            // A WARNING is a SHOULD the client does not meet (a metadata document not used, say).
            QVERIFY2(status != "FAILURE" && status != "WARNING", qPrintable(toQString(dumpJson(check)) + "\n" + output));
            passed += status == "SUCCESS";
        }
        QVERIFY2(passed > 0, qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestConformanceAuth)
#include "tst_conformance_auth.moc"
