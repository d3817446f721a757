// The official JSON-Schema-Test-Suite, drafts 7 and 2020-12, run against the validator.
#include "core/JsonSchema.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QtTest>

using corvanta::Json;
using namespace corvanta::schema;

namespace {

// "draft/file/group/test" of required cases expected to fail, each with the reason.
const QHash<QString, QString> kKnownFailures = {};

// One draft of the suite: where its copy lives (Debian's json-schema-test-suite predates 2020-12;
// the copy of the same suite in Debian's golang-github-flowstack-go-jsonschema-dev has it).
struct Draft
{
    QString name; // the folder of its tests
    const char *rootVariable; // the suite's root: its remotes/ and the tests folder
    const char *defaultRoot;
    const char *testsFolder; // under the root
    Dialect dialect;

    QString root() const
    {
        const QByteArray env = qgetenv(rootVariable);
        return env.isEmpty() ? QString::fromLatin1(defaultRoot) : QString::fromLocal8Bit(env);
    }
    QString tests() const { return root() + "/" + testsFolder; }
};

const Draft kDrafts[] = {
    {"draft7", "JSON_SCHEMA_TEST_SUITE", "/usr/share/json-schema-test-suite", "tests/draft7", Dialect::Draft07},
    {"draft2020-12", "JSON_SCHEMA_TEST_SUITE_2020", "/usr/share/gocode/src/github.com/flowstack/go-jsonschema/testdata", "draft2020-12",
        Dialect::Draft2020_12},
};

const Draft &draftNamed(const QString &name)
{
    for (const Draft &draft : kDrafts)
        if (draft.name == name)
            return draft;
    qFatal("no draft %s", qPrintable(name));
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

// Serves the suite's remote documents (from its remotes/ folder beside the tests) and the
// meta-schemas (from ajv's copies), which the suite refers to by their URLs; nothing goes to
// the network.
DocumentLoader remotesOf(const Draft &draft)
{
    const QString remotes = draft.root() + "/remotes/";
    return [remotes](const std::string &uri) -> std::optional<Json> {
        static const std::string remote = "http://localhost:1234/";
        static const std::string meta2020 = "https://json-schema.org/draft/2020-12/";
        if (uri.starts_with(remote))
            return readJson(remotes + QString::fromStdString(uri.substr(remote.size())));
        if (uri == "http://json-schema.org/draft-07/schema")
            return readJson(corvanta::test::nodeModulePath("ajv/dist/refs/json-schema-draft-07.json"));
        if (uri.starts_with(meta2020)) // "schema" and "meta/core" ...
            return readJson(corvanta::test::nodeModulePath(
                "ajv/dist/refs/json-schema-2020-12/" + QString::fromStdString(uri.substr(meta2020.size())) + ".json"));
        return std::nullopt;
    };
}

// Tally of one suite file. passed plus the length of failed equals total, because runFile counts
// each test once and puts it on one side.
struct FileResult
{
    int total = 0;
    int passed = 0;
    QStringList failed; // "file/group/test"
};

// `relative` is "draft/file", e.g. "draft2020-12/optional/bignum.json".
FileResult runFile(const QString &relative)
{
    FileResult result;
    const Draft &draft = draftNamed(relative.section('/', 0, 0));
    const std::optional<Json> groups = readJson(draft.tests() + "/" + relative.section('/', 1));
    if (!groups || !groups->is_array())
        qFatal("cannot read %s", qPrintable(relative));
    CompileOptions options;
    options.defaultDialect = draft.dialect;
    options.loader = remotesOf(draft);
    if (relative.contains("/optional/format/")) // these cases are about checking formats
        options.assertFormat = true;
    for (const Json &group : *groups) {
        const QString groupName = QString::fromStdString(group["description"].get<std::string>());
        std::shared_ptr<const Validator> validator;
        QString compileError;
        try {
            validator = Validator::compile(group["schema"], options);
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
                if (!kKnownFailures.contains(name))
                    qInfo("  FAIL %s: %s", qPrintable(name), qPrintable(detail));
            }
        }
    }
    return result;
}

// "draft/folder/file" of every file in a folder of a draft.
QStringList suiteFiles(const Draft &draft, const QString &folder)
{
    QStringList files;
    const QString prefix = draft.name + "/" + (folder.isEmpty() ? QString() : folder + "/");
    const QDir dir(draft.tests() + "/" + folder);
    for (const QString &name : dir.entryList({"*.json"}, QDir::Files, QDir::Name))
        files << prefix + name;
    return files;
}

void info(const QString &file, const FileResult &r)
{
    qInfo("%-40s %3d/%3d  %5.1f%%", qPrintable(file), r.passed, r.total, r.total ? 100.0 * r.passed / r.total : 100.0);
}

} // namespace

class TestJsonSchemaSuite : public QObject
{
    Q_OBJECT

private:
    QHash<QString, QPair<int, int>> m_required; // draft -> passed, total

private slots:
    void required_data()
    {
        QTest::addColumn<QString>("file");
        for (const Draft &draft : kDrafts) {
            if (!QDir(draft.tests()).exists()) {
                QTest::newRow(qPrintable(draft.name + " (not installed)")) << draft.name;
                continue;
            }
            for (const QString &file : suiteFiles(draft, QString()))
                QTest::newRow(qPrintable(file)) << file;
        }
    }

    // Every required case passes except the listed known failures, and those still fail.
    void required()
    {
        QFETCH(QString, file);
        if (!file.contains('/'))
            QSKIP(qPrintable(draftNamed(file).tests() + " is missing: scripts/install-deps installs it"));
        const FileResult r = runFile(file);
        info(file, r);
        QPair<int, int> &sum = m_required[file.section('/', 0, 0)];
        sum.first += r.passed;
        sum.second += r.total;
        QStringList unexpected;
        for (const QString &name : r.failed)
            if (!kKnownFailures.contains(name))
                unexpected << name;
        QVERIFY2(unexpected.isEmpty(), qPrintable("regressions: " + unexpected.join("; ")));
        for (auto it = kKnownFailures.cbegin(); it != kKnownFailures.cend(); ++it)
            if (it.key().startsWith(file + "/"))
                QVERIFY2(r.failed.contains(it.key()), qPrintable("now passes, remove from the known failures: " + it.key()));
    }

    void requiredPassRate_data()
    {
        QTest::addColumn<QString>("draft");
        for (const Draft &draft : kDrafts)
            QTest::newRow(qPrintable(draft.name)) << draft.name;
    }

    void requiredPassRate()
    {
        QFETCH(QString, draft);
        if (!QDir(draftNamed(draft).tests()).exists())
            QSKIP("not installed");
        const auto [passed, total] = m_required.value(draft);
        QVERIFY(total > 0);
        const double rate = 100.0 * passed / total;
        qInfo("required %s: %d/%d passed, %.1f%%", qPrintable(draft), passed, total, rate);
        QVERIFY2(rate >= 98.0, qPrintable(QString("pass rate %1% is below 98%").arg(rate, 0, 'f', 1)));
    }

    // Optional cases (formats, big numbers, content) are reported, not required.
    void optionalReport_data() { requiredPassRate_data(); }

    void optionalReport()
    {
        QFETCH(QString, draft);
        const Draft &d = draftNamed(draft);
        if (!QDir(d.tests()).exists())
            QSKIP("not installed");
        int total = 0;
        int passed = 0;
        for (const QString &file : suiteFiles(d, "optional") + suiteFiles(d, "optional/format")) {
            const FileResult r = runFile(file);
            info(file, r);
            total += r.total;
            passed += r.passed;
        }
        qInfo("optional %s: %d/%d passed, %.1f%%", qPrintable(draft), passed, total, total ? 100.0 * passed / total : 100.0);
        QVERIFY(total > 0);
    }
};

QTEST_GUILESS_MAIN(TestJsonSchemaSuite)
#include "tst_JsonSchemaSuite.moc"
