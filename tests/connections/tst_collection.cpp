// The collection file, its assertions and the server comparison, without a server.
#include "connections/Collection.h"
#include "connections/CollectionCheck.h"
#include "connections/ServerSnapshot.h"
#include "core/JsonSchema.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanta;

Q_DECLARE_METATYPE(corvanta::Json)

namespace {

// (No "//" inside raw strings here: moc takes it for a comment.)
Json js(const char *text) { return parseJson(text).value(); }

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CollectionAssertion assertion(AssertionKind kind, std::string path = {}, Json expected = nullptr)
{
    CollectionAssertion a;
    a.kind = kind;
    a.path = std::move(path);
    a.expected = std::move(expected);
    return a;
}

} // namespace

class TestCollection : public QObject
{
    Q_OBJECT

private slots:
    // Saved, loaded and saved again, a file comes out byte for byte the same: known members in a
    // fixed order, members of a newer minor writer kept at every level.
    void roundTripKeepsEverything()
    {
        const Json document = parseJson(R"({
          "version": 1, "corvanta": "collection", "team": {"owner": "qa"},
          "calls": [
            {"assertions": [{"value": "Echo: hi", "path": "/content/0/text", "kind": "equals", "note": "greeting"},
                            {"kind": "fails"}, {"kind": "within", "ms": 250}],
             "arguments": {"z": 1, "a": [true, null]}, "name": "echo", "method": "tools/call", "label": "first"},
            {"method": "resources/read", "uri": "demo:x", "assertions": []},
            {"method": "prompts/get", "name": "p", "assertions": [{"kind": "contains", "text": "x"}]}
          ]})")
                                  .value();
        const Collection collection = collectionFromJson(document);
        QCOMPARE(collection.calls.size(), std::size_t(3));
        QCOMPARE(collection.calls[0].title(), QString("tools/call echo"));
        QCOMPARE(collection.calls[1].title(), QString("resources/read demo:x"));
        const Json saved = collectionToJson(collection);
        QCOMPARE(dumpJson(saved),
            std::string(R"({"corvanta":"collection","version":1,"team":{"owner":"qa"},"calls":[)"
                        R"({"method":"tools/call","name":"echo","arguments":{"z":1,"a":[true,null]},"assertions":[)"
                        R"({"kind":"equals","path":"/content/0/text","value":"Echo: hi","note":"greeting"},{"kind":"fails"},)"
                        R"({"kind":"within","ms":250}],"label":"first"},)"
                        R"({"method":"resources/read","uri":"demo:x","assertions":[]},)"
                        R"({"method":"prompts/get","name":"p","arguments":{},"assertions":[{"kind":"contains","text":"x"}]}]})"));

        QTemporaryDir dir;
        const QString path = dir.filePath("c.json");
        saveCollection(collection, path);
        const QByteArray first = readFile(path);
        saveCollection(loadCollection(path), path);
        QCOMPARE(readFile(path), first);
    }

    // Ten thousand calls load and save whole.
    void tenThousandCalls()
    {
        Collection collection;
        for (int i = 0; i < 10000; ++i) {
            CollectionCall call;
            call.method = "tools/call";
            call.name = "tool-" + std::to_string(i);
            call.assertions.push_back(assertion(AssertionKind::Succeeds));
            collection.calls.push_back(std::move(call));
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("many.json");
        saveCollection(collection, path);
        const Collection loaded = loadCollection(path);
        QCOMPARE(loaded.calls.size(), std::size_t(10000));
        QCOMPARE(loaded.calls.back().name, std::string("tool-9999"));
    }

    void pointers_data()
    {
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<Json>("expected"); // null: names nothing
        QTest::newRow("whole") << "" << Json(js(R"({"a":[10,{"b":2}],"x/y":3,"m~n":4,"":5})"));
        QTest::newRow("index") << "/a/0" << Json(10);
        QTest::newRow("nested") << "/a/1/b" << Json(2);
        QTest::newRow("escaped slash") << "/x~1y" << Json(3);
        QTest::newRow("escaped tilde") << "/m~0n" << Json(4);
        QTest::newRow("empty key") << "/" << Json(5);
        QTest::newRow("leading zero") << "/a/01" << Json();
        QTest::newRow("past the end") << "/a/2" << Json();
        QTest::newRow("into a number") << "/a/0/b" << Json();
        QTest::newRow("no slash") << "a" << Json();
    }

    void pointers()
    {
        QFETCH(QString, pointer);
        QFETCH(Json, expected);
        const Json value = js(R"({"a":[10,{"b":2}],"x/y":3,"m~n":4,"":5})");
        const Json *found = resolvePointer(value, toStd(pointer));
        if (expected.is_null())
            QVERIFY(!found);
        else
            QVERIFY2(found && *found == expected, qPrintable(found ? toQString(dumpJson(*found)) : QString("nothing")));
    }

    // The judgements that are easy to get wrong: a tool's isError, an error without a result,
    // a pattern that does not compile, text across prompt messages.
    void judgements()
    {
        CollectionCall tool;
        tool.method = "tools/call";
        tool.name = "t";
        tool.assertions = {assertion(AssertionKind::Succeeds), assertion(AssertionKind::Fails), assertion(AssertionKind::Fails, {}, -32602),
            assertion(AssertionKind::Matches, "/content/0/text", "(")};
        CallAnswer toolError;
        toolError.result = js(R"({"isError":true,"content":[{"type":"text","text":"bad input"}]})");
        auto results = checkAnswer(tool, toolError, nullptr);
        QCOMPARE(results[0].passed, false);
        QCOMPARE(results[0].actual, QString("a tool error (isError): bad input"));
        QCOMPARE(results[1].passed, true);
        QCOMPARE(results[2].passed, false);
        QCOMPARE(results[3].passed, false);
        QVERIFY2(results[3].actual.startsWith("the pattern does not work: "), qPrintable(results[3].actual));

        CallAnswer rpcError;
        rpcError.errorCode = -32602;
        rpcError.errorMessage = "Invalid params";
        results = checkAnswer(tool, rpcError, nullptr);
        QCOMPARE(results[1].passed, true);
        QCOMPARE(results[2].passed, true);
        QCOMPARE(results[3].actual, QString("error -32602: Invalid params"));

        CollectionCall prompt;
        prompt.method = "prompts/get";
        prompt.name = "p";
        prompt.assertions = {assertion(AssertionKind::Contains, {}, "second")};
        CallAnswer messages;
        messages.result = js(R"({"messages":[{"role":"user","content":{"type":"text","text":"first"}},
                                          {"role":"user","content":{"type":"text","text":"second"}}]})");
        QVERIFY(checkAnswer(prompt, messages, nullptr).front().passed);

        // Without assertions a call is checked for success.
        CollectionCall bare;
        bare.method = "resources/read";
        bare.uri = "x:y";
        QCOMPARE(checkAnswer(bare, rpcError, nullptr).size(), std::size_t(1));
        QCOMPARE(checkAnswer(bare, rpcError, nullptr).front().label, QString("succeeds"));

        const auto schema = schema::Validator::compile(js(R"({"type":"object","required":["n"]})"));
        tool.assertions = {assertion(AssertionKind::OutputSchema)};
        CallAnswer structured;
        structured.result = js(R"({"content":[],"structuredContent":{"m":1}})");
        results = checkAnswer(tool, structured, schema.get());
        QCOMPARE(results[0].passed, false);
        QCOMPARE(results[0].actual, QString("data must have required property 'n'"));
        QCOMPARE(checkAnswer(tool, structured, nullptr)[0].actual, QString("the tool declares no output schema"));
    }

    // What a tool returns is compared the other way round from what it takes.
    void outputSchemaChanges_data()
    {
        QTest::addColumn<Json>("before");
        QTest::addColumn<Json>("after");
        QTest::addColumn<QString>("breaking");
        const Json base =
            js(R"({"type":"object","properties":{"n":{"type":"integer"},"s":{"type":"string","enum":["a","b"]}},"required":["n"]})");
        Json dropped = base;
        dropped["required"] = Json::array();
        Json widened = base;
        widened["properties"]["n"]["type"] = "number";
        Json moreValues = base;
        moreValues["properties"]["s"]["enum"] = {"a", "b", "c"};
        Json narrowed = base;
        narrowed["properties"]["n"]["type"] = "integer";
        narrowed["required"] = {"n", "s"};
        QTest::newRow("guarantee dropped") << base << dropped << "\"n\" is no longer always returned";
        QTest::newRow("type widened") << base << widened << "type widened at /properties/n";
        QTest::newRow("values added") << base << moreValues << "values added at /properties/s";
        QTest::newRow("more guaranteed") << base << narrowed << "";
        QTest::newRow("schema removed") << base << Json() << "the output schema was removed";
    }

    void outputSchemaChanges()
    {
        QFETCH(Json, before);
        QFETCH(Json, after);
        QFETCH(QString, breaking);
        auto snapshot = [](const Json &output) {
            Json tool = {{"name", "t"}, {"inputSchema", {{"type", "object"}}}};
            if (!output.is_null())
                tool["outputSchema"] = output;
            return Json{{"corvanta", "snapshot"}, {"version", 1}, {"tools", Json::array({tool})}};
        };
        const auto changes = diffSnapshots(snapshot(before), snapshot(after));
        QCOMPARE(changes.size(), std::size_t(1));
        QCOMPARE(changes[0].breaking, breaking);
    }
};

QTEST_GUILESS_MAIN(TestCollection)
#include "tst_collection.moc"
