/*
 * Checks the JSON text parser and the compact writer against nlohmann's own, using random values
 * from fixed seeds so that a failing run can be repeated. Tables of fixed texts then pin down what
 * the parser accepts, how it repairs broken Unicode, and the exact message and position for what
 * it refuses. Refusals are thrown as Error, and a small helper turns each outcome into a string to
 * compare. The remaining cases cover the nesting limit, objects with very many members, and
 * trimming of white space in UTF-8 bytes.
 */
#include "mcp/MessageText.h"

#include <QtTest>

#include "ScriptedTransport.h"

#include <random>

using namespace corvanta;
using namespace corvanta::mcp;

namespace {

// Returns the error's message, or a marker for success that no refusal in the tables uses. Only
// Error is caught; another exception type escapes and fails the test.
std::string failure(std::string_view text)
{
    try {
        parseMessageText(text);
    } catch (const Error &e) {
        return e.what();
    }
    return "<parsed>";
}

// A random value of bounded size, for differential checks against nlohmann's parser.
Json randomValue(std::mt19937 &rng, int depth)
{
    // Kinds 6 and 7 are the containers. Past depth 4 they are no longer drawn, so values at depth
    // 5 are leaves and the recursion ends.
    std::uniform_int_distribution<int> kind(0, depth > 4 ? 5 : 7);
    switch (kind(rng)) {
    case 0:
        return nullptr;
    case 1:
        return bool(rng() & 1);
    case 2:
        // The generator yields 32-bit values, so the product stays below 2^44 and the difference
        // cannot overflow. It gives integers of both signs.
        return std::int64_t(rng()) - std::int64_t(rng()) * 4096;
    case 3:
        return std::uniform_real_distribution<double>(-1e12, 1e12)(rng);
    case 4:
        // Fills all 64 bits, so about half of these values are too large for a signed integer.
        return std::uint64_t(rng()) << 32 | rng();
    case 5: {
        // Mixes UTF-8 sequences of one to four bytes with characters that must be escaped. The
        // index below is drawn modulo 12, which has to match the number of pieces.
        static const char *pieces[] = {"a", "é", "€", "😀", "\"", "\\", "\n", "\t", "\x01", "/", " ", "\u2028"};
        std::string s;
        for (int i = int(rng() % 12); i > 0; --i)
            s += pieces[rng() % 12];
        return s;
    }
    case 6: {
        Json a = Json::array();
        for (int i = int(rng() % 5); i > 0; --i)
            a.push_back(randomValue(rng, depth + 1));
        return a;
    }
    default: {
        Json o = Json::object();
        // Up to four members draw from only seven keys, so a repeated key overwrites the earlier
        // value and the object may end up smaller than the count.
        for (int i = int(rng() % 5); i > 0; --i)
            o["k" + std::to_string(rng() % 7)] = randomValue(rng, depth + 1);
        return o;
    }
    }
}

} // namespace

class TestMessageText : public QObject
{
    Q_OBJECT

private slots:
    void parsesLikeTheReferenceParser()
    {
        std::mt19937 rng(20251216);
        for (int i = 0; i < 3000; ++i) {
            const Json value = randomValue(rng, 0);
            // The value -1 gives compact text and 1 gives line breaks and indentation, so white
            // space between tokens is covered too.
            for (int indent : {-1, 1}) {
                const std::string text = value.dump(indent);
                const Json parsed = parseMessageText(text);
                QVERIFY2(parsed == Json::parse(text), text.c_str());
            }
        }
    }

    void compactDumpWritesTheLibrarysBytes()
    {
        // The replace handler matters: with its default, strict handling the library throws on
        // invalid UTF-8 instead of giving bytes to compare.
        const auto reference = [](const Json &v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
        std::mt19937 rng(20261217);
        for (int i = 0; i < 3000; ++i) {
            const Json value = randomValue(rng, 0);
            QCOMPARE(dumpJson(value), reference(value));
        }
        // Bad UTF-8 (replaced), every control character, DEL, and numbers at their edges.
        const std::vector<std::string> strings = {"\x80", "a\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "x\xFFy", "\xC3(",
            "\xF0\x9F\x98", "ok \xE2\x82\xAC", std::string("\0\x1f\x7f", 3)};
        for (const std::string &s : strings) {
            // Each string is used as a key, as a member value and inside an array, so the three
            // places where text is written are all compared.
            const Json value{{s, s}, {"list", Json::array({s, 1})}};
            QCOMPARE(dumpJson(value), reference(value));
        }
        std::string controls;
        for (int c = 0; c < 0x20; ++c)
            controls.push_back(char(c));
        // The library writes NaN and infinity as null and keeps the sign of -0.0, and the writer
        // has to match that.
        const Json edges = Json::array(
            {controls, INT64_MIN, INT64_MAX, UINT64_MAX, 0, -0.0, 1.0, 0.1, 1e300, -1e-300, std::numeric_limits<double>::quiet_NaN(),
                std::numeric_limits<double>::infinity(), Json::object(), Json::array(), nullptr, false});
        QCOMPARE(dumpJson(edges), reference(edges));
        // Past the writer's first buffer: a bad string after the move to the heap is rewritten
        // where it started, and long texts with escapes grow the buffer several times.
        std::string longText;
        for (int i = 0; i < 70000; ++i)
            longText += (i % 97 == 0) ? '\n' : (i % 89 == 0) ? '"' : char('a' + i % 26);
        for (const std::size_t lead : {std::size_t(500), std::size_t(509), std::size_t(3000)}) {
            const Json value = Json::array({std::string(lead, 'x'), "a\xC3(", longText, "\xE2\x82\xAC", std::string(lead, '\x01')});
            QCOMPARE(dumpJson(value), reference(value));
        }
    }

    void acceptedTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected"); // compact JSON of the result
        // The escaped slash comes back as a plain slash; the other escapes are written again as
        // they were.
        QTest::newRow("escapes") << QByteArray("[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]") << QByteArray("[\"\\\"\\\\/\\b\\f\\n\\r\\t\"]");
        QTest::newRow("surrogate pair") << QByteArray("\"\\ud83d\\ude00\"") << QByteArray("\"😀\"");
        // Half a pair becomes U+FFFD, the bytes EF BF BD. In the third string the escape after the
        // high half is not swallowed: it still yields its own A.
        QTest::newRow("lone surrogates") << QByteArray("[\"\\ud83d\",\"\\ude00x\",\"\\ud83d\\u0041\"]")
                                         << QByteArray("[\"\xEF\xBF\xBD\",\"\xEF\xBF\xBDx\",\"\xEF\xBF\xBD"
                                                       "A\"]");
        // Integers keep their type while they fit: 18446744073709551615 is the largest unsigned
        // 64-bit value, and one more becomes a double. The same happens just below the smallest
        // signed value, and 1.5e3 stays floating as 1500.0.
        QTest::newRow("numbers") << QByteArray("[0,-0,1.5e3,-12,18446744073709551615,18446744073709551616,-9223372036854775809,1E-2]")
                                 << QByteArray("[0,0,1500.0,-12,18446744073709551615,1.8446744073709552e+19,-9.223372036854776e+18,0.01]");
        // The last value wins, but the member stays where the key first appeared.
        QTest::newRow("duplicate keys keep first place") << QByteArray("{\"a\":1,\"b\":2,\"a\":3}") << QByteArray("{\"a\":3,\"b\":2}");
        QTest::newRow("white space") << QByteArray(" \t\r\n{ \"a\" :\n[ 1 , 2 ] }\r\n ") << QByteArray("{\"a\":[1,2]}");
        // C3 lacks its continuation byte, so it alone is replaced and the bracket after it
        // survives. The three bytes of an encoded surrogate are replaced one by one.
        QTest::newRow("invalid UTF-8 replaced")
            << QByteArray("\"a\xC3(\xED\xA0\x80z\"") << QByteArray("\"a\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\"");
    }
    void acceptedTexts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(parseMessageText(text.toStdString()).dump(), expected.toStdString());
    }

    // Positions count from 0 and in most rows name the offending character; when the text ends too
    // early, the position is its length.
    void refusedTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("empty") << QByteArray("") << QByteArray("Unexpected end of JSON input at position 0");
        QTest::newRow("trailing comma") << QByteArray("[1,]") << QByteArray("Unexpected token ']' at position 3");
        QTest::newRow("two values") << QByteArray("{} {}") << QByteArray("Unexpected non-whitespace character after JSON at position 3");
        QTest::newRow("single quotes") << QByteArray("{'a':1}") << QByteArray("Unexpected token ''' at position 1");
        // A leading 0 is a complete number, so the 1 after it counts as trailing text.
        QTest::newRow("leading zero") << QByteArray("01") << QByteArray("Unexpected non-whitespace character after JSON at position 1");
        QTest::newRow("bare dot") << QByteArray("1.") << QByteArray("Unexpected end of JSON input at position 2");
        QTest::newRow("raw control character") << QByteArray("\"a\tb\"")
                                               << QByteArray("Bad control character in string literal at position 2");
        QTest::newRow("bad escape") << QByteArray("\"\\x\"") << QByteArray("Bad escaped character in JSON at position 2");
        // The position is that of the first digit after the u, not of the digit that is missing.
        QTest::newRow("short unicode escape") << QByteArray("\"\\u12\"") << QByteArray("Bad Unicode escape in JSON at position 3");
        QTest::newRow("unterminated") << QByteArray("\"abc") << QByteArray("Unterminated string in JSON at position 4");
        // A number too large for a double is refused, not turned into infinity, and is reported at
        // its first character.
        QTest::newRow("overflow") << QByteArray("1e400") << QByteArray("Number out of range at position 0");
        QTest::newRow("NaN") << QByteArray("NaN") << QByteArray("Unexpected token 'N' at position 0");
        // The bracket at position 1000 opens level 1001, so the refusal comes before any closing
        // bracket is read.
        QTest::newRow("too deep") << (QByteArray(1001, '[') + QByteArray(1001, ']'))
                                  << QByteArray("nesting deeper than 1000 levels at position 1000");
    }
    void refusedTexts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, message);
        QCOMPARE(failure(text.toStdString()), message.toStdString());
    }

    // The other side of the refused case: 1000 levels still parse.
    void depthLimitAllowsExactlyTheLimit()
    {
        const std::string text = std::string(1000, '[') + std::string(1000, ']');
        QCOMPARE(failure(text), "<parsed>");
    }

    void manyKeysStayLinear()
    {
        // 200,000 distinct members and one repeat: found through the index, not by rescanning.
        std::string text = "{";
        for (int i = 0; i < 200000; ++i)
            text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        // Repeating an early key replaces its value without adding a member, so the size stays at
        // 200,000 and k0 stays first.
        text += "\"k7\":\"again\"}";
        const Json value = parseMessageText(text);
        QCOMPARE(value.size(), size_t(200000));
        QCOMPARE(value["k7"], "again");
        QCOMPARE(value.begin().key(), "k0");
    }

    void trimSpaceOnBytes()
    {
        // U+FEFF, U+200A and U+3000 are removed as whole sequences, in any mix with the ASCII
        // space and carriage return, at both ends.
        QCOMPARE(trimSpace("\xEF\xBB\xBF\xE2\x80\x8A x \xE3\x80\x80\r"), "x");
        QCOMPARE(trimSpace("\xC2\x85x"), "\xC2\x85x"); // NEL is not in the set
        QCOMPARE(trimSpace("\xE2\x80"), "\xE2\x80"); // a cut sequence is not white space
    }
};

QTEST_GUILESS_MAIN(TestMessageText)
#include "tst_messagetext.moc"
