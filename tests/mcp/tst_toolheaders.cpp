// Tool parameters mirrored into Mcp-Param-* headers: which declarations are valid, and how values
// are written.
#include "mcp/ToolHeaders.h"

#include <QtTest>

using namespace corvanta;
using namespace corvanta::mcp;

class TestToolHeaders : public QObject
{
    Q_OBJECT

private slots:
    void declarations_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("problem"); // words of the problem; empty: valid
        QTest::addColumn<int>("headers");
        QTest::newRow("string, integer and boolean")
            << R"({"type":"object","properties":{"r":{"type":"string","x-mcp-header":"Region"},"p":{"type":"integer","x-mcp-header":"Priority"},"v":{"type":"boolean","x-mcp-header":"V"}}})"
            << "" << 3;
        QTest::newRow("nested through properties")
            << R"({"type":"object","properties":{"o":{"type":"object","properties":{"t":{"type":"string","x-mcp-header":"T"}}}}})"
            << "" << 1;
        QTest::newRow("a property named like the annotation") << R"({"type":"object","properties":{"x-mcp-header":{"type":"string"}}})"
                                                              << "" << 0;
        QTest::newRow("empty") << R"({"type":"object","properties":{"v":{"type":"string","x-mcp-header":""}}})"
                               << "is empty" << 0;
        QTest::newRow("space") << R"({"type":"object","properties":{"v":{"type":"string","x-mcp-header":"My Region"}}})"
                               << "not a header name" << 0;
        QTest::newRow("CR LF") << "{\"type\":\"object\",\"properties\":{\"v\":{\"type\":\"string\",\"x-mcp-header\":\"A\\r\\nB: c\"}}}"
                               << "not a header name" << 0;
        QTest::newRow("non-ASCII") << R"({"type":"object","properties":{"v":{"type":"string","x-mcp-header":"Région"}}})"
                                   << "not a header name" << 0;
        QTest::newRow("duplicate, other case")
            << R"({"type":"object","properties":{"a":{"type":"string","x-mcp-header":"MyField"},"b":{"type":"string","x-mcp-header":"myfield"}}})"
            << "declared twice" << 0;
        QTest::newRow("number") << R"({"type":"object","properties":{"s":{"type":"number","x-mcp-header":"S"}}})"
                                << "of type number" << 0;
        QTest::newRow("object") << R"({"type":"object","properties":{"s":{"type":"object","x-mcp-header":"S"}}})"
                                << "of type object" << 0;
        QTest::newRow("inside items")
            << R"({"type":"object","properties":{"a":{"type":"array","items":{"type":"string","x-mcp-header":"A"}}}})"
            << "no chain of properties" << 0;
        QTest::newRow("inside anyOf") << R"({"type":"object","anyOf":[{"properties":{"a":{"type":"string","x-mcp-header":"A"}}}]})"
                                      << "no chain of properties" << 0;
        QTest::newRow("not a string") << R"({"type":"object","properties":{"a":{"type":"string","x-mcp-header":7}}})"
                                      << "not a string" << 0;
    }

    void declarations()
    {
        QFETCH(QString, schema);
        QFETCH(QString, problem);
        QFETCH(int, headers);
        const ToolHeaders found = toolHeaders(*parseJson(schema.toStdString()));
        if (problem.isEmpty()) {
            QVERIFY2(!found.problem, found.problem ? found.problem->c_str() : "");
        } else {
            QVERIFY(found.problem);
            QVERIFY2(QString::fromStdString(*found.problem).contains(problem), found.problem->c_str());
        }
        QCOMPARE(int(found.headers.size()), headers);
    }

    void values_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("plain") << "us-west1" << QByteArray("us-west1");
        QTest::newRow("inner spaces") << "us west 1" << QByteArray("us west 1");
        QTest::newRow("empty") << "" << QByteArray("");
        QTest::newRow("non-ASCII") << "Hello, 世界" << QByteArray("=?base64?SGVsbG8sIOS4lueVjA==?=");
        QTest::newRow("surrounding spaces") << " padded " << QByteArray("=?base64?IHBhZGRlZCA=?=");
        QTest::newRow("line feed") << "line1\nline2" << QByteArray("=?base64?bGluZTEKbGluZTI=?=");
        QTest::newRow("CR LF") << "a\r\nb" << QByteArray("=?base64?YQ0KYg==?=");
        QTest::newRow("tab") << "\tindented" << QByteArray("=?base64?CWluZGVudGVk?=");
        QTest::newRow("the sentinel itself") << "=?base64?literal?=" << QByteArray("=?base64?PT9iYXNlNjQ/bGl0ZXJhbD89?=");
    }

    void values()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, sent);
        QCOMPARE(encodeHeaderValue(value.toStdString()), sent);
    }

    // Values are read at each parameter's path; absent and null ones send nothing.
    void headersForArguments()
    {
        const ToolHeaders declared = toolHeaders(*parseJson(
            R"({"type":"object","properties":{"r":{"type":"string","x-mcp-header":"Region"},"p":{"type":"integer","x-mcp-header":"Priority"},"v":{"type":"boolean","x-mcp-header":"Verbose"},"o":{"type":"object","properties":{"d":{"type":"boolean","x-mcp-header":"Deep"}}}}})"));
        const host::HeaderList sent = paramHeaders(declared.headers, *parseJson(R"({"r":"eu","p":42,"v":null,"o":{"d":false}})"));
        const host::HeaderList expected{{"Mcp-Param-Region", "eu"}, {"Mcp-Param-Priority", "42"}, {"Mcp-Param-Deep", "false"}};
        QCOMPARE(sent, expected);
    }
};

QTEST_GUILESS_MAIN(TestToolHeaders)
#include "tst_toolheaders.moc"
