#include "TestSupport.h"

#include "ui/render/CodeText.h"
#include "ui/render/JsonText.h"

#include <QFile>
#include <QTest>

#include <cmath>
#include <cstring>
#include <random>

using namespace corvanta;
using namespace corvanta::ui;

class TestJsonText : public QObject
{
    Q_OBJECT
    static void checkIndex(const LineIndex &index, std::string_view text)
    {
        const LineIndex expected = indexLines(text);
        QCOMPARE(index.starts, expected.starts);
        QCOMPARE(index.longest, expected.longest);
        QCOMPARE(index.ascii, expected.ascii);
    }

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
        // The first three numbers are the ends of the signed and unsigned 64-bit ranges. The last
        // two lie one past an end, so no 64-bit integer can hold them and both routes must fall
        // back in the same way.
        QTest::newRow("64-bit edges") << QByteArray(
            "[9223372036854775807, -9223372036854775808, 18446744073709551615, 18446744073709551616, -9223372036854775809]");
        QTest::newRow("huge integer") << QByteArray("123456789012345678901234567890");
        // The last item is a surrogate pair that stands for one character: D83D and DE00 combine
        // to U+1F600.
        QTest::newRow("escapes") << QByteArray(
            "[\"a\\\"b\\\\c\\/d\", \"\\b\\f\\n\\r\\t\", \"\\u0001\\u001f\\u007f\", \"\\u00e9\\u4e2d\", \"\\ud83d\\ude00\"]");
        QTest::newRow("raw utf-8") << QByteArray("[\"é中😀\"]");
        QTest::newRow("unicode key") << QByteArray("{\"\\u00e9\": 1, \"é2\": 2}");
        QTest::newRow("duplicate keys") << QByteArray("{\"a\": 1, \"b\": 2, \"a\": 3}");
        QTest::newRow("duplicate keys by escape") << QByteArray("{\"a\": 1, \"\\u0061\": 2}");
        QTest::newRow("nested duplicate") << QByteArray("[{\"x\": {\"k\": 1, \"k\": [2]}}]");
        QTest::newRow("same keys in sibling objects") << QByteArray("[{\"k\": 1}, {\"k\": 2}]");
        QString many = "{";
        // Each member ends in a comma, so the rows below must supply the last one. Repeating k0
        // gives 101 members with 100 distinct keys; adding z gives 101 distinct keys.
        for (int i = 0; i < 100; ++i)
            many += QStringLiteral("\"k%1\": %1,").arg(i);
        QTest::newRow("many keys") << QString(many + "\"k0\": -1}").toUtf8();
        QTest::newRow("many distinct keys") << QString(many + "\"z\": 0}").toUtf8();
        // 1e-400 is too small for a double and becomes zero, which is accepted, unlike the
        // overflowing 1e400 among the refused rows. 9007199254740993.0 is 2^53 + 1, which a double
        // cannot hold, so it is read as 9007199254740992.
        QTest::newRow("number spellings") << QByteArray(
            "[-0, -0.0, 0.0, -0e-5, 0e10, 1.0, -1.0, 1e-400, -1e-400, 5e-324, 4.9406564584124654e-324, 2.2250738585072014e-308, "
            "1.7976931348623157e308, 0.1, 0.30000000000000004, 1e15, 1e16, 1e17, 1e21, 1e22, 123456789012345678e-5, "
            "9007199254740993.0, 1E+2, -12.5E-3, 1.5e300, 100000000000000000000000.0, 0.000001, 1e-7]");
        // A character that needs attention at every position of a word, around the eight-byte scan.
        for (const char *special : {"\\n", "\\\"", "\\\\", "\\/", "\\u00e9", "\\u0001", "\\ud83d\\ude00", "é", "中", "😀"}) {
            QByteArray items = "[";
            // Each string has k letters before the special character and 17 - k after it. At k = 7
            // the two bytes of "é" fall on offsets 7 and 8, on both sides of an eight-byte
            // boundary counted from the start of the string.
            for (int k = 0; k <= 17; ++k)
                items += (k ? ",\"" : "\"") + QByteArray(k, 'a') + special + QByteArray(17 - k, 'b') + "\"";
            QTest::newRow(qPrintable(QStringLiteral("%1 at every offset").arg(QString::fromUtf8(special)))) << items + "]";
        }
        // 4099 is 512 * 8 + 3, so a scan by eight bytes ends with a tail of three, while the key's
        // 1000 bytes divide evenly.
        QTest::newRow("long plain strings") << "{\"" + QByteArray(1000, 'k') + "\": \"" + QByteArray(4099, 'v') + "\"}";
        // Doubles from random bits, written long, short and with exponents: the digits must be dump()'s.
        QByteArray doubles = "[";
        // The fixed seed gives the same numbers on every run, so a failure can be repeated.
        std::mt19937_64 bits(14);
        for (int i = 0; i < 3000; ++i) {
            double d;
            const std::uint64_t b = bits();
            std::memcpy(&d, &b, sizeof d);
            // Random bits can form an infinity or a NaN, which JSON has no spelling for.
            if (!std::isfinite(d))
                continue;
            // Seventeen significant digits are enough to identify any double; the two shorter
            // forms give numbers whose nearest double has to be found again from few digits.
            doubles += (i % 3 == 0          ? QByteArray::number(d, 'g', 17)
                               : i % 3 == 1 ? QByteArray::number(d, 'g', 6)
                                            : QByteArray::number(d, 'e', 3))
                + ',';
            doubles += QByteArray::number(double(i) * 0.37, 'g', 17) + ',';
        }
        QTest::newRow("random doubles") << doubles + "0.5]";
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
        // The line index found while formatting is the one the view would find.
        std::optional<LineIndex> index;
        // Asking for the index must not change the text, so the second run is compared with the
        // first before its index is checked.
        const std::optional<CodeText> again = prettyJsonText(text.toStdString(), &index);
        QVERIFY(again && again->bytes() == pretty->bytes());
        QVERIFY(index);
        checkIndex(*index, pretty->bytes());
    }

    // Whatever the parser refuses, the one-pass layout refuses too.
    void refusesWhatTheParserRefuses_data()
    {
        QTest::addColumn<QByteArray>("text");
        // 1e400 and -1e400 follow the JSON grammar but exceed the largest double, about 1.8e308,
        // and count as refused.
        for (const char *bad :
            {"", "   ", "{", "[1,]", "{\"a\" 1}", "{\"a\":1,}", "01", "1.", ".5", "-", "tru", "nul", "[1 2]", "{} x", "1e400", "-1e400",
                "\"\\ud800\"", "\"\\udc00x\"", "\"\\x\"", "\"\\u12\"", "// c\n1", "{'a':1}", "[\"a\tb\"]", "NaN", "\"abc"})
            QTest::newRow(bad) << QByteArray(bad);
        QTest::newRow("invalid utf-8") << QByteArray("[\"\xff\"]");
        // C0 AF would decode to U+002F, which fits in one byte, and the longer overlong rows
        // likewise spell characters that need fewer bytes. ED A0 80 would give the surrogate
        // U+D800, and F4 90 80 80 would give U+110000, one past the last code point.
        QTest::newRow("overlong utf-8") << QByteArray("\"\xc0\xaf\"");
        QTest::newRow("encoded surrogate") << QByteArray("\"\xed\xa0\x80\"");
        QTest::newRow("truncated utf-8") << QByteArray("\"\xe4\xb8\"");
        QTest::newRow("raw newline in string") << QByteArray("\"a\nb\"");
        QTest::newRow("invalid utf-8 after a long run") << QByteArray("[\"aaaaaaaaaaaa\xff\"]");
        // The literal is split because a \x escape takes in all hex digits that follow it, and "b"
        // is one.
        QTest::newRow("control character after a long run") << QByteArray("\"aaaaaaaaa\x01"
                                                                          "bbbbbbbbbb\"");
        QTest::newRow("unterminated long string") << QByteArray("\"aaaaaaaaaaaaaaaaaaaa");
        QTest::newRow("truncated utf-8 at the end") << QByteArray("\"aaaaaaaaaaaa\xe4\xb8");
        QTest::newRow("overlong three bytes") << QByteArray("\"\xe0\x80\xaf\"");
        QTest::newRow("overlong four bytes") << QByteArray("\"\xf0\x8f\xbf\xbf\"");
        QTest::newRow("past U+10FFFF") << QByteArray("\"\xf4\x90\x80\x80\"");
        QTest::newRow("lone continuation byte") << QByteArray("\"abcdefghij\x80\"");
        QTest::newRow("leading zero") << QByteArray("[-01]");
        QTest::newRow("exponent without digits") << QByteArray("[1.5e+]");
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
        // Indented, the opening brackets alone would need 0 + 2 + 4 and so on up to 399998 spaces,
        // about 40 billion, and the closing ones as many again.
        constexpr int depth = 200000;
        const std::string text = std::string(depth, '[') + std::string(depth, ']');
        std::optional<LineIndex> index;
        const std::optional<CodeText> pretty = prettyJsonText(text, &index);
        QVERIFY(pretty);
        QVERIFY(pretty->bytes() == text);
        QVERIFY(index);
        checkIndex(*index, pretty->bytes());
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
        // Each of the 2000 opening brackets ends a line, then the 1 does, then all closing
        // brackets but the last: 2000 + 1 + 1999 = 4000.
        QCOMPARE(pretty.count(u'\n'), qsizetype(2 * depth));
        QVERIFY(pretty.contains(QString(2 * depth, u' ') + "1"));
        QCOMPARE(toQString(jsonDisplayText(*parseJson(text))), pretty);
    }

    // A moderately deep value goes through the iterative writer and matches dump().
    void iterativeWriterMatchesDump()
    {
        Json value = Json{{"leaf", "é"}, {"n", 1.5}, {"e", Json::object()}};
        // Each round wraps the value in one more object, so 300 rounds pass the depth of 256
        // asserted below, yet dump() can still recurse through it for the comparison.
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

// No application object is created, so a slot added here cannot rely on an event loop or show a
// widget.
QTEST_APPLESS_MAIN(TestJsonText)
#include "tst_jsontext.moc"
