#include "TestSupport.h"

#include "ui/views/JsonText.h"

#include <QFile>
#include <QTest>

using namespace corvanta;
using namespace corvanta::ui;

class TestJsonText : public QObject
{
    Q_OBJECT
private slots:
    // The one-pass layout of JSON text must equal serialising the parsed value.
    void sameAsParseAndDump_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("object") << QByteArray("{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"}}");
        QTest::newRow("empty containers") << QByteArray("[[],{},[{}],{\"x\":[]}]");
        QTest::newRow("white space everywhere") << QByteArray(" \t\r\n{ \"a\" :\n[ 1 ,2 ] }\n ");
        QTest::newRow("scalars") << QByteArray("\"just text\"");
        QTest::newRow("integer") << QByteArray("42");
        QTest::newRow("minus zero") << QByteArray("[-0, -0.0, 0]");
        QTest::newRow("float spellings") << QByteArray("[1.0, 1E2, 2.5e-3, 1e-7, 0.1, 123.456e+10]");
        QTest::newRow("64-bit edges") << QByteArray(
            "[9223372036854775807, -9223372036854775808, 18446744073709551615, 18446744073709551616, -9223372036854775809]");
        QTest::newRow("huge integer") << QByteArray("123456789012345678901234567890");
        QTest::newRow("escapes") << QByteArray(
            "[\"a\\\"b\\\\c\\/d\", \"\\b\\f\\n\\r\\t\", \"\\u0001\\u001f\\u007f\", \"\\u00e9\\u4e2d\", \"\\ud83d\\ude00\"]");
        QTest::newRow("raw utf-8") << QByteArray("[\"é中😀\"]");
        QTest::newRow("unicode key") << QByteArray("{\"\\u00e9\": 1, \"é2\": 2}");
        QTest::newRow("duplicate keys") << QByteArray("{\"a\": 1, \"b\": 2, \"a\": 3}");
        QTest::newRow("duplicate keys by escape") << QByteArray("{\"a\": 1, \"\\u0061\": 2}");
        QTest::newRow("nested duplicate") << QByteArray("[{\"x\": {\"k\": 1, \"k\": [2]}}]");
        QTest::newRow("same keys in sibling objects") << QByteArray("[{\"k\": 1}, {\"k\": 2}]");
        QString many = "{";
        for (int i = 0; i < 100; ++i)
            many += QStringLiteral("\"k%1\": %1,").arg(i);
        QTest::newRow("many keys") << QString(many + "\"k0\": -1}").toUtf8();
        QTest::newRow("many distinct keys") << QString(many + "\"z\": 0}").toUtf8();
        for (const char *name : {"tools-list.json", "get-tiny-image.json", "read-architecture-md.json"}) {
            QFile f(test::sourceDir() + "/tests/views/fixtures/" + name);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QTest::newRow(name) << f.readAll();
        }
    }
    void sameAsParseAndDump()
    {
        QFETCH(QByteArray, text);
        const std::optional<Json> parsed = parseJson(text.toStdString());
        QVERIFY(parsed);
        const std::optional<CodeText> pretty = prettyJsonText(text.toStdString());
        QVERIFY(pretty);
        QCOMPARE(pretty->toQString(), toQString(jsonDisplayText(*parsed)));
    }

    // Whatever the parser refuses, the one-pass layout refuses too.
    void refusesWhatTheParserRefuses_data()
    {
        QTest::addColumn<QByteArray>("text");
        for (const char *bad :
            {"", "   ", "{", "[1,]", "{\"a\" 1}", "{\"a\":1,}", "01", "1.", ".5", "-", "tru", "nul", "[1 2]", "{} x", "1e400", "-1e400",
                "\"\\ud800\"", "\"\\udc00x\"", "\"\\x\"", "\"\\u12\"", "// c\n1", "{'a':1}", "[\"a\tb\"]", "NaN", "\"abc"})
            QTest::newRow(bad) << QByteArray(bad);
        QTest::newRow("invalid utf-8") << QByteArray("[\"\xff\"]");
        QTest::newRow("overlong utf-8") << QByteArray("\"\xc0\xaf\"");
        QTest::newRow("encoded surrogate") << QByteArray("\"\xed\xa0\x80\"");
        QTest::newRow("truncated utf-8") << QByteArray("\"\xe4\xb8\"");
        QTest::newRow("raw newline in string") << QByteArray("\"a\nb\"");
    }
    void refusesWhatTheParserRefuses()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!parseJson(text.toStdString()));
        QVERIFY(!prettyJsonText(text.toStdString()));
    }

    // Nesting far deeper than a recursive serialiser survives is still shown; indenting it would take
    // gigabytes, so it is shown compact.
    void hostileNesting()
    {
        constexpr int depth = 200000;
        const std::string text = std::string(depth, '[') + std::string(depth, ']');
        const std::optional<CodeText> pretty = prettyJsonText(text);
        QVERIFY(pretty);
        QVERIFY(pretty->bytes() == text);
        const std::optional<Json> parsed = parseJson(text);
        QVERIFY(parsed);
        QCOMPARE(jsonDepth(*parsed), depth);
        QVERIFY(jsonDisplayText(*parsed) == pretty->bytes());
    }

    // Deep but affordable nesting keeps the two-space layout, in both paths.
    void deepNestingIndented()
    {
        constexpr int depth = 2000;
        // Built by appending: GCC 12 at -O1 warns (array-bounds) on the chained temporaries.
        std::string text(depth, '[');
        text += '1';
        text.append(depth, ']');
        const std::optional<CodeText> bytes = prettyJsonText(text);
        QVERIFY(bytes);
        const QString pretty = bytes->toQString();
        QCOMPARE(pretty.count(u'\n'), qsizetype(2 * depth));
        QVERIFY(pretty.contains(QString(2 * depth, u' ') + "1"));
        QCOMPARE(toQString(jsonDisplayText(*parseJson(text))), pretty);
    }

    // A moderately deep value goes through the iterative writer and matches dump().
    void iterativeWriterMatchesDump()
    {
        Json value = Json{{"leaf", "é"}, {"n", 1.5}, {"e", Json::object()}};
        for (int i = 0; i < 300; ++i)
            value = Json{{"k" + std::to_string(i % 3), value}, {"list", {i, "x"}}};
        QVERIFY(jsonDepth(value) > 256);
        QCOMPARE(toQString(jsonDisplayText(value)), toQString(value.dump(2)));
    }

    // Text that is not valid UTF-8 cannot be serialised strictly: its plain form replaces the bytes.
    void invalidUtf8ShowsPlainForm()
    {
        const Json value = Json{{"bad",
            std::string("a\xff"
                        "b")}};
        QVERIFY_THROWS_EXCEPTION(Json::type_error, (void)value.dump());
        const QString text = toQString(jsonDisplayText(value));
        QCOMPARE(text, QStringLiteral("{\n  \"bad\": \"a\uFFFDb\"\n}"));
    }
};

QTEST_APPLESS_MAIN(TestJsonText)
#include "tst_jsontext.moc"
