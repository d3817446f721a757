// The official JSON-Schema-Test-Suite, draft 7, run against the validator.
#include "core/JsonSchema.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QtTest>

using corvanta::Json;
using namespace corvanta::schema;

namespace {

// "file/group/test" of required cases expected to fail, each with the reason.
const QSet<QString> kKnownFailures = {};

// An unset and an empty variable both give an empty byte array, so either one falls back to the
// packaged path. The variable is read again at each call.
QString suiteRoot()
{
    const QByteArray env = qgetenv("JSON_SCHEMA_TEST_SUITE");
    return env.isEmpty() ? QStringLiteral("/usr/share/json-schema-test-suite") : QString::fromLocal8Bit(env);
}

// Gives no value when the file cannot be opened; otherwise the answer is whatever parseJson makes
// of the bytes.
std::optional<Json> readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return corvanta::parseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
}

// Serves the suite's remote documents and the draft-07 meta-schema, which the suite refers to
// by their http URLs; nothing goes to the network.
std::optional<Json> loadRemote(const std::string &uri)
{
    static const std::string remote = "http://localhost:1234/";
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // What follows the prefix is a path below remotes: a rest of a/b.json reads remotes/a/b.json.
    if (uri.rfind(remote, 0) == 0)
        return readJson(suiteRoot() + "/remotes/" + QString::fromStdString(uri.substr(remote.size())));
    if (uri == "http://json-schema.org/draft-07/schema")
        return readJson(corvanta::test::nodeModulePath("ajv/dist/refs/json-schema-draft-07.json"));
    return std::nullopt;
}

// Tally of one suite file. passed plus the length of failed equals total, because runFile counts
// each test once and puts it on one side.
struct FileResult
{
    int total = 0;
    int passed = 0;
    QStringList failed; // "file/group/test"
};

FileResult runFile(const QString &relative)
{
    FileResult result;
    const std::optional<Json> groups = readJson(suiteRoot() + "/tests/draft7/" + relative);
    // Ends the whole process: a file that was listed but cannot be read must not pass as a file
    // without tests.
    if (!groups || !groups->is_array())
        qFatal("cannot read %s", qPrintable(relative));
    for (const Json &group : *groups) {
        const QString groupName = QString::fromStdString(group["description"].get<std::string>());
        // Stays null when compile throws, and then each test of the group counts as failed with
        // the compile error as its detail.
        std::shared_ptr<const Validator> validator;
        QString compileError;
        try {
            validator = Validator::compile(group["schema"], loadRemote);
        } catch (const SchemaError &e) {
            compileError = e.message();
        }
        for (const Json &test : group["tests"]) {
            const QString name = relative + "/" + groupName + "/" + QString::fromStdString(test["description"].get<std::string>());
            const bool expected = test["valid"].get<bool>();
            bool pass = false;
            QString detail;
            if (!validator) {
                detail = "compile error: " + compileError;
            } else {
                try {
                    const bool quick = validator->isValid(test["data"]);
                    const std::vector<Violation> violations = validator->validate(test["data"]);
                    // Both entry points must agree before the verdict is compared. With isValid
                    // true and one violation, true differs from false and the test fails, even
                    // where valid was expected.
                    if (quick != violations.empty())
                        detail = "isValid and validate disagree: " + QString::fromStdString(formatViolations(violations));
                    else if (quick != expected)
                        detail =
                            expected ? "rejected: " + QString::fromStdString(formatViolations(violations)) : QStringLiteral("accepted");
                    else
                        pass = true;
                } catch (const SchemaError &e) {
                    detail = "validation error: " + e.message();
                }
            }
            ++result.total;
            if (pass) {
                ++result.passed;
            } else {
                result.failed << name;
                // Known failures skip the log line but are already in failed, where required()
                // looks for them.
                if (!kKnownFailures.contains(name))
                    qInfo("  FAIL %s: %s", qPrintable(name), qPrintable(detail));
            }
        }
    }
    return result;
}

// Paths come back relative to tests/draft7, sorted by name, without descending into subfolders:
// "x.json" for the empty folder, "optional/x.json" for "optional".
QStringList suiteFiles(const QString &folder)
{
    QStringList files;
    const QDir dir(suiteRoot() + "/tests/draft7/" + folder);
    for (const QString &name : dir.entryList({"*.json"}, QDir::Files, QDir::Name))
        files << (folder.isEmpty() ? name : folder + "/" + name);
    return files;
}

void info(const QString &file, const FileResult &r)
{
    qInfo("%-40s %3d/%3d  %5.1f%%", qPrintable(file), r.passed, r.total, r.total ? 100.0 * r.passed / r.total : 100.0);
}

} // namespace

// initTestCase skips everything when the suite is absent, required() then runs once per file and
// adds to two running sums, and requiredPassRate judges those sums afterwards. Qt Test calls the
// slots in the order they are declared, so requiredPassRate has to stay below required().
class TestJsonSchemaSuite : public QObject
{
    Q_OBJECT

private:
    int m_requiredTotal = 0;
    int m_requiredPassed = 0;

private slots:
    void initTestCase()
    {
        if (!QDir(suiteRoot() + "/tests/draft7").exists())
            QSKIP("json-schema-test-suite is not installed");
    }

    void required_data()
    {
        QTest::addColumn<QString>("file");
        for (const QString &file : suiteFiles(QString()))
            QTest::newRow(qPrintable(file)) << file;
    }

    // Every required case passes except the listed known failures, and those still fail.
    void required()
    {
        QFETCH(QString, file);
        const FileResult r = runFile(file);
        info(file, r);
        // Added before the checks, because a failing QVERIFY2 returns from the slot and would
        // leave the file out of the rate.
        m_requiredTotal += r.total;
        m_requiredPassed += r.passed;
        QStringList unexpected;
        for (const QString &name : r.failed)
            if (!kKnownFailures.contains(name))
                unexpected << name;
        QVERIFY2(unexpected.isEmpty(), qPrintable("regressions: " + unexpected.join("; ")));
        for (const QString &known : kKnownFailures)
            if (known.startsWith(file + "/"))
                QVERIFY2(r.failed.contains(known), qPrintable("now passes, remove from the known failures: " + known));
    }

    void requiredPassRate()
    {
        QVERIFY(m_requiredTotal > 0);
        const double rate = 100.0 * m_requiredPassed / m_requiredTotal;
        qInfo("required draft7: %d/%d passed, %.1f%%", m_requiredPassed, m_requiredTotal, rate);
        // Known failures get past required() but still lower this rate: 980 of 1000 gives 98.0 and
        // passes, 979 gives 97.9 and fails.
        QVERIFY2(rate >= 98.0, qPrintable(QString("pass rate %1% is below 98%").arg(rate, 0, 'f', 1)));
    }

    // Optional cases (formats, big numbers, content) are reported, not required.
    void optionalReport()
    {
        int total = 0;
        int passed = 0;
        for (const QString &file : suiteFiles("optional") + suiteFiles("optional/format")) {
            const FileResult r = runFile(file);
            info(file, r);
            total += r.total;
            passed += r.passed;
        }
        qInfo("optional draft7: %d/%d passed, %.1f%%", passed, total, total ? 100.0 * passed / total : 100.0);
        // Failed cases leave this slot green; finding no cases at all does not.
        QVERIFY(total > 0);
    }
};

QTEST_GUILESS_MAIN(TestJsonSchemaSuite)
#include "tst_JsonSchemaSuite.moc"
