// The official MCP conformance suite drives corvanta-cli through its client scenarios: the release
// that knows 2025-11-25, and (CONFORMANCE_REVISION=2026-07-28) the one that also knows 2026-07-28,
// run at that revision's wire.
#include "core/Json.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "TestSupport.h"

using namespace corvanta;

class TestConformanceClient : public QObject
{
    Q_OBJECT

    static QString revision() { return qEnvironmentVariable("CONFORMANCE_REVISION"); }

    // The client scenarios 2026-07-28 requires (authorization aside), and the schema one it runs.
    static void modernScenarios()
    {
        QTest::newRow("tools_call") << "tools_call" << QStringList{"tool-add-numbers"};
        QTest::newRow("request-metadata") << "request-metadata"
                                          << QStringList{"sep-2575-http-client-sends-version-header", "sep-2575-client-populates-meta",
                                                 "sep-2575-client-sends-client-info", "sep-2575-http-version-header-matches-meta",
                                                 "sep-2575-client-retry-supported-version"};
        QTest::newRow("request-state") << "sep-2322-client-request-state"
                                       << QStringList{"sep-2322-client-request-state-echoed", "sep-2322-client-jsonrpc-id-different",
                                              "sep-2322-client-no-state-omitted", "sep-2322-client-parallel-isolation",
                                              "sep-2322-default-result-type-complete"};
        QTest::newRow("http-standard-headers") << "http-standard-headers" << QStringList{"sep-2243-client-includes-standard-headers"};
        QTest::newRow("http-custom-headers") << "http-custom-headers"
                                             << QStringList{"sep-2243-client-supports-custom-headers",
                                                    "sep-2243-client-mirrors-designated-params", "sep-2243-client-encode-values",
                                                    "sep-2243-client-base64-unsafe", "sep-2243-client-omit-null"};
        QTest::newRow("http-invalid-tool-headers")
            << "http-invalid-tool-headers" << QStringList{"sep-2243-client-reject-invalid-tool", "sep-2243-x-mcp-header-charset"};
        QTest::newRow("json-schema-ref-no-deref") << "json-schema-ref-no-deref" << QStringList{"sep-2106-no-network-ref-deref"};
        QTest::newRow("json-schema-2020-12-preservation")
            << "json-schema-2020-12-preservation"
            << QStringList{"json-schema-2020-12-client-echo-completed", "json-schema-2020-12-client-$defs-preserved",
                   "sep-2106-client-composition-keywords-preserved", "sep-2106-client-anchor-keyword-preserved"};
    }

private slots:
    void scenario_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("mustPass"); // check ids that must report SUCCESS
        if (revision() == QLatin1String("2026-07-28")) {
            modernScenarios();
            return;
        }
        QTest::newRow("initialize") << "initialize" << QStringList{"mcp-client-initialization"};
        QTest::newRow("tools_call") << "tools_call" << QStringList{"tool-add-numbers"};
        QTest::newRow("elicitation-defaults") << "elicitation-sep1034-client-defaults"
                                              << QStringList{"client-elicitation-sep1034-string-default",
                                                     "client-elicitation-sep1034-integer-default",
                                                     "client-elicitation-sep1034-number-default", "client-elicitation-sep1034-enum-default",
                                                     "client-elicitation-sep1034-boolean-default"};
        QTest::newRow("sse-retry") << "sse-retry" << QStringList{"client-sse-graceful-reconnect", "client-sse-retry-timing"};
        // Authorization: every scenario whose mechanism the client implements; no FAILURE check allowed.
        for (const char *auth : {"metadata-default", "metadata-var1", "metadata-var2", "metadata-var3", "scope-from-www-authenticate",
                 "scope-from-scopes-supported", "scope-omitted-when-undefined", "token-endpoint-auth-basic", "token-endpoint-auth-post",
                 "token-endpoint-auth-none", "2025-03-26-oauth-metadata-backcompat", "2025-03-26-oauth-endpoint-fallback",
                 "resource-mismatch", "offline-access-scope", "offline-access-not-supported", "scope-step-up", "scope-retry-limit"})
            QTest::newRow(auth) << QStringLiteral("auth/") + auth << QStringList{};
    }

    void scenario()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, mustPass);
        const bool modern = !revision().isEmpty();
        // The suite needs Node 22: the pinned one from node_modules comes first on PATH, for this run only.
        const QString nodeBin = test::nodeModulePath(".bin");
        QVERIFY2(QFileInfo(nodeBin + "/node").isExecutable(), "node 22 is missing: run scripts/install-deps");
        QTemporaryDir results;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", nodeBin + ":" + env.value("PATH"));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanta-test-bus");
        QProcess suite;
        suite.setProcessEnvironment(env);
        suite.setProcessChannelMode(QProcess::MergedChannels);
        // The suite appends the server URL to the command.
        const QString cli = test::binaryDir() + "/bin/corvanta-cli ";
        QStringList arguments{
            test::nodeModulePath(modern ? "conformance-next/dist/index.js" : "@modelcontextprotocol/conformance/dist/index.js"), "client",
            "--command", cli, "--scenario", scenario, "-o", results.path()};
        if (modern)
            arguments << "--spec-version" << revision();
        suite.start(nodeBin + "/node", arguments);
        QVERIFY(suite.waitForFinished(120000));
        const QString output = QString::fromUtf8(suite.readAll());
        QVERIFY2(suite.exitStatus() == QProcess::NormalExit && suite.exitCode() == 0, qPrintable(output));

        const auto checks = parseJson(test::conformanceChecks(results.path()).toStdString());
        QVERIFY(checks && checks->is_array());
        QStringList passed;
        for (const Json &check : *checks) {
            const QString id = toQString(check.value("id", std::string()));
            const std::string status = check.value("status", std::string());
            QVERIFY2(status != "FAILURE", qPrintable(id + ": " + toQString(dumpJson(check))));
            if (status == "SUCCESS")
                passed << id;
        }
        for (const QString &id : mustPass)
            QVERIFY2(passed.contains(id), qPrintable(id + " did not pass:\n" + output));
    }
};

QTEST_GUILESS_MAIN(TestConformanceClient)
#include "tst_conformance_client.moc"
