#include "tst_JsonSchema.h"

#include "core/JsonSchema.h"

#include <QtTest>

#include <atomic>
#include <thread>

using corvanta::Json;
using namespace corvanta::schema;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(corvanta::Json)

namespace {

// Throws on malformed text, so a typing error in a literal fails the test instead of producing a
// null schema.
Json j(const char *text) { return Json::parse(text); }

// {key: value} without copying value (initializer lists copy, recursively).
Json wrap(const std::string &key, Json value)
{
    Json object = Json::object();
    object[key] = std::move(value);
    return object;
}

// Outcome of a validation that may fail as a whole: "valid", "invalid" or "error: <message>".
QString outcome(const Validator &validator, const Json &instance)
{
    try {
        // Both entry points run on the same input, so each test that goes through outcome() also
        // checks that the quick answer and the full list agree. A disagreement returns a text no
        // row expects.
        const bool quick = validator.isValid(instance);
        const bool full = validator.validate(instance).empty();
        if (quick != full)
            return QStringLiteral("isValid and validate disagree");
        return quick ? QStringLiteral("valid") : QStringLiteral("invalid");
    } catch (const SchemaError &e) {
        // Only SchemaError becomes text; another exception type leaves this function and fails the
        // test.
        return "error: " + e.message();
    }
}

// Builds from the inside out in a loop, moving the value at each step, so depth costs neither
// recursion nor copies. Depth 2 around 1 gives [1], then [[1]].
Json nestedArrays(int depth, Json innermost)
{
    Json value = std::move(innermost);
    for (int i = 0; i < depth; ++i) {
        Json array = Json::array();
        array.push_back(std::move(value));
        value = std::move(array);
    }
    return value;
}

} // namespace

// What the user reads: every violation, its location and its wording.
void TestJsonSchema::violations_data()
{
    QTest::addColumn<std::string>("schema");
    QTest::addColumn<std::string>("instance");
    QTest::addColumn<std::string>("expected");
    // The expected text is the whole joined list of violations; an empty string means the instance
    // is valid.
    auto row = [](const char *name, const char *schema, const char *instance, const char *expected) {
        QTest::newRow(name) << std::string(schema) << std::string(instance) << std::string(expected);
    };
    row("valid", R"({"type":"object","properties":{"n":{"type":"number"}}})", R"({"n":1.5})", "");
    // Violations of the members come before the missing property of the object itself. "count" has
    // the wrong type but is present, so "required" reports just "name".
    row("all violations, in order",
        R"({"type":"object","properties":{"count":{"type":"number"},"tag":{"minLength":2}},"required":["name","count"]})",
        R"({"count":"x","tag":"a"})",
        "data/count must be number, data/tag must NOT have fewer than 2 characters, data must have required property 'name'");
    row("several types", R"({"type":["string","null"]})", "1", "data must be string,null");
    row("integer", R"({"type":"integer"})", "1.5", "data must be integer");
    // With an array under "items", each element is checked by the schema at its own index. The
    // third and fourth elements sit exactly on the exclusive bounds, 0 and 2.5, and must fail; 7
    // leaves a remainder of 1 when divided by 3.
    row("limits", R"({"items":[{"minimum":1},{"maximum":5},{"exclusiveMinimum":0},{"exclusiveMaximum":2.5},{"multipleOf":3}]})",
        "[0,6,0,2.5,7]",
        "data/0 must be >= 1, data/1 must be <= 5, data/2 must be > 0, data/3 must be < 2.5, data/4 must be multiple of 3");
    // Keywords for other types are skipped: the root is an object, so maxLength and maxItems do
    // not apply, and "ab" is a string, so minItems and maxProperties do not. What remains is a
    // length of 2 against a maximum of 1.
    row("lengths and counts",
        R"({"maxLength":1,"maxItems":1,"minProperties":1,"properties":{"a":{"maxLength":1,"minItems":2,"maxProperties":0}}})",
        R"({"a":"ab"})", "data/a must NOT have more than 1 characters");
    // The root has 2 members and needs 3; its own violation comes after those of its members.
    row("counts", R"({"properties":{"a":{"minItems":2},"b":{"maxProperties":0}},"minProperties":3})", R"({"a":[1],"b":{"x":1}})",
        "data/a must NOT have fewer than 2 items, data/b must NOT have more than 0 properties, data must NOT have fewer than 3 properties");
    row("pattern and format", R"({"properties":{"p":{"pattern":"^a"},"e":{"format":"email"}}})", R"({"p":"ba","e":"nope"})",
        R"(data/p must match pattern "^a", data/e must match format "email")");
    row("enum and const", R"({"items":[{"enum":[1,"a"]},{"const":{"a":1}}]})", R"([2,{"a":2}])",
        "data/0 must be equal to one of the allowed values, data/1 must be equal to constant");
    // "a" is covered by properties and "x-1" by the pattern, which leaves "b". The violation is
    // placed on the object and does not name the member.
    row("additional properties", R"({"properties":{"a":true},"patternProperties":{"^x-":true},"additionalProperties":false})",
        R"({"a":1,"x-1":2,"b":3})", "data must NOT have additional properties");
    // When the keyword holds a schema instead of false, the location is that of the extra member.
    row("additional properties schema", R"({"additionalProperties":{"type":"string"}})", R"({"a":"x","b":1})", "data/b must be string");
    // In a JSON pointer "/" is written "~1" and "~" is written "~0", so a/b and c~d become a~1b
    // and c~0d.
    row("pointer escapes", R"({"properties":{"a/b":{"properties":{"c~d":{"type":"string"}}}}})", R"({"a/b":{"c~d":1}})",
        "data/a~1b/c~0d must be string");
    row("nested arrays", R"({"items":{"items":{"type":"string"}}})", R"([["a"],["b",2]])", "data/1/1 must be string");
    row("tuple and additional items", R"({"items":[{"type":"string"}],"additionalItems":false})", R"([1,2])",
        "data/0 must be string, data must NOT have more than 1 items");
    // The tuple covers index 0, so additionalItems starts at index 1: 2 and 3 fail and "x" passes.
    row("additional items schema", R"({"items":[true],"additionalItems":{"type":"string"}})", R"([1,2,"x",3])",
        "data/1 must be string, data/3 must be string");
    // 1 and 1.0 are the same number, so the objects at indexes 1 and 3 are duplicates. The message
    // gives the higher index first.
    row("unique items", R"({"uniqueItems":true})", R"([1,{"a":1},2,{"a":1.0}])",
        "data must NOT have duplicate items (items ## 3 and 1 are identical)");
    row("contains", R"({"contains":{"type":"string"}})", "[1,2]", "data must contain at least 1 valid item(s)");
    // 5 satisfies both minimum 0 and maximum 10, so oneOf fails for matching twice. For anyOf a
    // single violation is reported, without the failures of its branches.
    row("combinators",
        R"({"properties":{"a":{"anyOf":[{"type":"string"},{"type":"null"}]},"b":{"oneOf":[{"minimum":0},{"maximum":10}]},"c":{"not":{"type":"number"}}}})",
        R"({"a":1,"b":5,"c":3})",
        "data/a must match a schema in anyOf, data/b must match exactly one schema in oneOf, data/c must NOT be valid");
    row("allOf collects from each branch", R"({"allOf":[{"required":["a"]},{"required":["b"]}]})", "{}",
        "data must have required property 'a', data must have required property 'b'");
    // "kind" equals "n", so "then" applies and the missing "s" of "else" is not reported. The
    // inner violation comes first, followed by one that names the failed branch.
    row("if then",
        R"({"if":{"properties":{"kind":{"const":"n"}}},"then":{"properties":{"v":{"type":"number"}}},"else":{"required":["s"]}})",
        R"({"kind":"n","v":"x"})", R"(data/v must be number, data must match "then" schema)");
    row("if else", R"({"if":{"properties":{"kind":{"const":"n"}}},"then":{"required":["v"]},"else":{"required":["s"]}})", R"({"kind":"s"})",
        R"(data must have required property 's', data must match "else" schema)");
    // The two forms differ: an array lists properties that must be present, while a schema is
    // applied to the whole object. "c" therefore makes "d" required at the root.
    row("dependencies", R"({"dependencies":{"a":["b"],"c":{"required":["d"]}}})", R"({"a":1,"c":2})",
        "data must have property 'b' when property 'a' is present, data must have required property 'd'");
    // A property name has no location of its own, so the violation sits on the object and the
    // message names the property. "ok" has exactly 2 characters and passes.
    row("property names", R"({"propertyNames":{"maxLength":2}})", R"({"ok":1,"long":2})",
        "data property name 'long' must NOT have more than 2 characters");
    row("false schema", R"({"properties":{"x":false}})", R"({"x":null})", "data/x boolean schema is false");
    row("ref reports at the referring location", R"({"definitions":{"pos":{"minimum":0}},"properties":{"n":{"$ref":"#/definitions/pos"}}})",
        R"({"n":-1})", "data/n must be >= 0");
    row("unknown keywords and formats ignored", R"({"frobnicate":1,"format":"color","x-extra":{"type":"string"}})", "1", "");
}

void TestJsonSchema::violations()
{
    QFETCH(std::string, schema);
    QFETCH(std::string, instance);
    QFETCH(std::string, expected);
    const auto validator = Validator::compile(Json::parse(schema));
    const Json value = Json::parse(instance);
    QCOMPARE(formatViolations(validator->validate(value)), expected);
    // isValid must return true exactly when the row expects no violation text.
    QCOMPARE(validator->isValid(value), expected.empty());
}

void TestJsonSchema::violationFields()
{
    const auto validator = Validator::compile(j(R"({"properties":{"count":{"type":"number"}},"required":["name"]})"));
    // A violation holds the pointer, the keyword and the bare message. The "data" prefix is added
    // by formatViolations, so an empty pointer reads as "data" alone.
    const std::vector<Violation> expected = {
        {"/count", "type", "must be number"},
        {"", "required", "must have required property 'name'"},
    };
    QCOMPARE(validator->validate(j(R"({"count":"3"})")), expected);
    QCOMPARE(formatViolations(expected), std::string("data/count must be number, data must have required property 'name'"));
    QCOMPARE(formatViolations({}), std::string());
}

// enum, const and uniqueItems compare values, not their spelling.
void TestJsonSchema::equality_data()
{
    QTest::addColumn<std::string>("schema");
    QTest::addColumn<std::string>("instance");
    QTest::addColumn<bool>("valid");
    auto row = [](const char *name, const char *schema, const char *instance, bool valid) {
        QTest::newRow(name) << std::string(schema) << std::string(instance) << valid;
    };
    row("member order ignored", R"({"const":{"a":1,"b":[1,2]}})", R"({"b":[1,2],"a":1})", true);
    row("array order matters", R"({"const":[1,2]})", "[2,1]", false);
    row("1 equals 1.0", R"({"enum":[1.0]})", "1", true);
    row("nested 1 equals 1.0", R"({"const":{"a":[{"b":2}]}})", R"({"a":[{"b":2.0}]})", true);
    row("-0 equals 0", R"({"const":0})", "-0.0", true);
    row("string is not number", R"({"enum":["1"]})", "1", false);
    row("true is not 1", R"({"enum":[1]})", "true", false);
    row("false is not 0", R"({"const":0})", "false", false);
    row("null is not false", R"({"enum":[false]})", "null", false);
    row("extra member", R"({"const":{"a":1}})", R"({"a":1,"b":null})", false);
    // The constant is 2^53 + 1, which a double rounds to 2^53, the value of the instance.
    // Comparing through doubles would call them equal.
    row("large integers exact", R"({"const":9007199254740993})", "9007199254740992", false);
    // 2^64 - 1 does not fit a signed 64-bit integer, so it must be compared as unsigned.
    row("unsigned vs signed", R"({"const":18446744073709551615})", "18446744073709551615", true);
    row("unique: reordered objects", R"({"uniqueItems":true})", R"([{"a":1,"b":2},{"b":2,"a":1}])", false);
    row("unique: 1 and 1.0", R"({"uniqueItems":true})", "[1,1.0]", false);
    // true and 1 are distinct JSON values, so the array has no duplicates; a comparison that
    // turned booleans into numbers would find one.
    row("unique: 1 and true", R"({"uniqueItems":true})", "[1,true]", true);
    row("unique: nested differ deep", R"({"uniqueItems":true})", R"([[[[[1]]]],[[[[2]]]]])", true);
    row("unique: nested equal deep", R"({"uniqueItems":true})", R"([[[[[1]]]],[[[[1.0]]]]])", false);
    // The three rows with ten enum entries repeat the equality rules on a longer list, so a faster
    // lookup must still ignore member order and treat 2.0 as 2.
    row("long enum: reordered members, 2.0", R"({"enum":[0,1,2,3,4,5,6,7,8,{"a":1,"b":2}]})", R"({"b":2.0,"a":1})", true);
    row("long enum: 8.0", R"({"enum":[0,1,2,3,4,5,6,7,8,{"a":1,"b":2}]})", "8.0", true);
    row("long enum: miss", R"({"enum":[0,1,2,3,4,5,6,7,8,{"a":1,"b":2}]})", R"({"a":1})", false);
    // The text is 2 code points but 3 UTF-16 units and 6 UTF-8 bytes, so counting either of those
    // would exceed the maximum of 2.
    row("lengths count code points", R"({"maxLength":2,"minLength":2})", "\"\u00e9\U0001F600\"", true);
    row("three code points too many", R"({"maxLength":2})", "\"a\u00e9\U0001F600\"", false);
    // Seventeen members in reverse order: equality may not depend on position, even for a larger
    // object.
    row("big object members",
        R"({"const":{"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16}})",
        R"({"k16":16,"k15":15,"k14":14,"k13":13,"k12":12,"k11":11,"k10":10,"k9":9,"k8":8,"k7":7,"k6":6,"k5":5,"k4":4,"k3":3,"k2":2,"k1":1,"k0":0})",
        true);
    // 0.01 has no exact binary form, so an exact remainder test may reject 19.99 although it is
    // 1999 hundredths. The next row, half a hundredth off, limits how much tolerance is allowed.
    row("multipleOf decimals", R"({"multipleOf":0.01})", "19.99", true);
    row("multipleOf decimals off", R"({"multipleOf":0.01})", "19.995", false);
    // 1e308 / 0.5 is 2e308, beyond the largest double, so the quotient becomes infinite. The
    // verdict must come from another way than inspecting that quotient.
    row("multipleOf overflowing quotient", R"({"multipleOf":0.5})", "1e308", true);
    // This quotient overflows too, but the answer is the opposite, so overflow cannot simply be
    // taken as either verdict.
    row("multipleOf overflowing, not a multiple", R"({"multipleOf":0.123456789})", "1e308", false);
    // The quotient is about 1.24e18. It is finite but above 2^53, where doubles no longer hold a
    // fraction.
    row("multipleOf tiny divisor", R"({"multipleOf":1e-8})", "12391239123", true);
    // The value is half a unit off, about 5e-13 of its size. A tolerance that grows with the
    // quotient would accept it.
    row("multipleOf near integer", R"({"multipleOf":1})", "1000000000000.5", false);
}

void TestJsonSchema::equality()
{
    QFETCH(std::string, schema);
    QFETCH(std::string, instance);
    QFETCH(bool, valid);
    QCOMPARE(outcome(*Validator::compile(Json::parse(schema)), Json::parse(instance)),
        valid ? QStringLiteral("valid") : QStringLiteral("invalid"));
}

void TestJsonSchema::formats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    auto row = [](const char *format, const char *value, bool valid) {
        // The row name combines format and value, so a failure shows which text was judged. The
        // value is read as UTF-8 because some rows contain raw bytes.
        QTest::addRow("%s %s", format, value) << QString(format) << QString::fromUtf8(value) << valid;
    };
    row("date-time", "2024-02-29T12:00:00Z", true);
    row("date-time", "2023-02-29T12:00:00Z", false);
    // A seconds value of 60 is accepted as a leap second when the time is 23:59 in UTC.
    row("date-time", "1998-12-31T23:59:60Z", true);
    // 15:59 at -08:00 is 23:59 in UTC, so the offset has to be applied before the leap second is
    // judged. The next row, at 23:58, is refused.
    row("date-time", "1998-12-31T15:59:60.5-08:00", true);
    row("date-time", "1998-12-31T23:58:60Z", false);
    row("date-time", "2024-01-01T00:00:00", false);
    row("date-time", "2024-01-01 00:00:00Z", false);
    row("date-time", "2024-01-01T24:00:00Z", false);
    row("date-time", "2024-01-01T00:00:00.Z", false);
    row("date-time", "2024-01-01T00:00:00+01:60", false);
    // The two bytes are U+0661, an Arabic-Indic digit one. A digit test based on Unicode
    // properties would accept it.
    row("date-time", "2024-01-0\xd9\xa1T00:00:00Z", false);
    // 2000 is divisible by 400 and is a leap year; 1900 is divisible by 100 but not by 400 and is
    // not.
    row("date", "2000-02-29", true);
    row("date", "1900-02-29", false);
    row("date", "2024-04-31", false);
    row("date", "2024-4-01", false);
    row("time", "23:59:59+02:00", true);
    row("time", "12:00:00", false);
    row("email", "joe.bloggs@example.com", true);
    // Inside quotes the local part may contain a space.
    row("email", "\"joe bloggs\"@example.com", true);
    row("email", "joe@[127.0.0.1]", true);
    row("email", "joe@[IPv6:::1]", true);
    row("email", "joe@[127.0.0.300]", false);
    row("email", ".joe@example.com", false);
    row("email", "joe.@example.com", false);
    row("email", "jo..e@example.com", false);
    row("email", "joe@-example.com", false);
    row("email", "joe@", false);
    row("email", "joe", false);
    row("hostname", "a-b.example.com", true);
    // A single trailing dot marks a fully qualified name and is allowed, unlike the empty label in
    // "a..b".
    row("hostname", "example.com.", true);
    row("hostname", "ex_ample.com", false);
    row("hostname", "a..b", false);
    row("hostname", "-a.com", false);
    row("hostname", "", false);
    row("ipv4", "0.0.0.0", true);
    row("ipv4", "255.255.255.255", true);
    // An octet with a leading zero is refused, since some readers take it as octal.
    row("ipv4", "01.2.3.4", false);
    row("ipv4", "1.2.3", false);
    row("ipv4", "1.2.3.4 ", false);
    row("ipv6", "::", true);
    row("ipv6", "1:2:3:4:5:6:7:8", true);
    // A dotted IPv4 tail stands for two of the eight groups.
    row("ipv6", "::ffff:192.168.0.1", true);
    row("ipv6", "fe80::1%eth0", false);
    row("ipv6", "1:2:3:4:5:6:7:8:9", false);
    row("ipv6", "1::2::3", false);
    row("ipv6", "12345::", false);
    row("ipv6", ":1:2:3:4:5:6:7", false);
    // Seven groups are written out and "::" stands for the one that is missing.
    row("ipv6", "1:2:3:4:5:6:7::", true);
    // Seven groups plus two for the IPv4 tail make nine, one too many.
    row("ipv6", "1:2:3:4:5:6:7:1.2.3.4", false);
    row("uri", "https://example.com:8080/a/b?c=d#e", true);
    row("uri", "urn:isbn:0451450523", true);
    row("uri", "http://[::1]:80/", true);
    row("uri", "http://exa mple.com", false);
    row("uri", "http://example.com/%zz", false);
    row("uri", "/relative", false);
    row("uri", "1http://x", false);
    // The bytes are a raw non-ASCII letter, which a URI must percent-encode.
    row("uri", "http://ex\xc3\xa4mple.com", false);
    row("uri-reference", "../a?b#c", true);
    row("uri-reference", "", true);
    // This reads as scheme "a" followed by the path "b:c". In the next row the scheme would be
    // empty, and the first segment of a relative path may not contain a colon.
    row("uri-reference", "a:b:c", true);
    row("uri-reference", ":x", false);
    row("uri-reference", "a b", false);
    row("uuid", "123e4567-e89b-12d3-a456-426614174000", true);
    row("uuid", "123E4567-E89B-12D3-A456-426614174000", true);
    row("uuid", "123e4567e89b12d3a456426614174000", false);
    row("uuid", "123e4567-e89b-12d3-a456-42661417400g", false);
    // An empty pointer is valid and refers to the whole document.
    row("json-pointer", "", true);
    row("json-pointer", "/a~0b/c~1d/", true);
    row("json-pointer", "a/b", false);
    // "~" must be followed by 0 or 1, so both "~2" and a "~" at the end are refused.
    row("json-pointer", "/a~2", false);
    row("json-pointer", "/a~", false);
    row("regex", "^(a|b)*\\d{2,}$", true);
    row("regex", "(unclosed", false);
    row("regex", "[z-a]", false);
}

void TestJsonSchema::formats()
{
    QFETCH(QString, format);
    QFETCH(QString, value);
    QFETCH(bool, valid);
    const auto validator = Validator::compile(Json{{"format", format.toStdString()}});
    QCOMPARE(outcome(*validator, Json(value.toStdString())), valid ? QStringLiteral("valid") : QStringLiteral("invalid"));
    QCOMPARE(outcome(*validator, Json(42)), QStringLiteral("valid")); // formats apply to strings only
}

void TestJsonSchema::regexSemantics_data()
{
    QTest::addColumn<std::string>("pattern");
    QTest::addColumn<std::string>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("search, not anchored") << std::string("b") << std::string("abc") << true;
    // Perl-style engines by default also let $ match just before a final newline; here it may
    // match at the very end alone.
    QTest::newRow("$ only at the very end") << std::string("^a$") << std::string("a\n") << false;
    // The character takes two UTF-16 units, so the dot has to consume a whole code point.
    QTest::newRow("dot is one code point") << std::string("^.$") << std::string("\U0001F600") << true;
    QTest::newRow("unicode escape") << std::string("^\\u00e9$") << std::string("\u00e9") << true;
    QTest::newRow("digits are ASCII") << std::string("^\\d$") << std::string("\xd9\xa1") << false;
}

void TestJsonSchema::regexSemantics()
{
    QFETCH(std::string, pattern);
    QFETCH(std::string, text);
    QFETCH(bool, matches);
    QCOMPARE(Validator::compile(Json{{"pattern", pattern}})->isValid(Json(text)), matches);
    // The same text now serves as a property name. A matching name falls under the false schema
    // and is rejected, so validity is the reverse of the match.
    QCOMPARE(Validator::compile(Json{{"patternProperties", {{pattern, false}}}})->isValid(Json{{text, 1}}), !matches);
}

void TestJsonSchema::references_data()
{
    QTest::addColumn<std::string>("schema");
    QTest::addColumn<std::string>("instance");
    QTest::addColumn<QString>("expected");
    auto row = [](const char *name, const char *schema, const char *instance, const char *expected) {
        QTest::newRow(name) << std::string(schema) << std::string(instance) << QString(expected);
    };
    row("plain-name anchor", R"({"definitions":{"a":{"$id":"#num","type":"number"}},"properties":{"x":{"$ref":"#num"}}})", R"({"x":"s"})",
        "invalid");
    // "other.json" resolves against the root's $id, and "#bar" is looked up within that embedded
    // resource and not in the root. Reaching it makes 1 fail the string type.
    row("anchor inside a resource",
        R"({"$id":"http://example.com/root.json","definitions":{"a":{"$id":"other.json","definitions":{"b":{"$id":"#bar","type":"string"}}}},"allOf":[{"$ref":"other.json#bar"}]})",
        "1", "invalid");
    row("relative ref against $id",
        R"({"$id":"http://example.com/schemas/root.json","properties":{"x":{"$ref":"item.json"}},"definitions":{"i":{"$id":"item.json","type":"integer"}}})",
        R"({"x":1})", "valid");
    row("relative ref against $id, invalid",
        R"({"$id":"http://example.com/schemas/root.json","properties":{"x":{"$ref":"item.json"}},"definitions":{"i":{"$id":"item.json","type":"integer"}}})",
        R"({"x":1.5})", "invalid");
    // From /a/b/, "../c/./item.json" becomes /a/c/item.json, the path in the definition's $id.
    row("dot segments",
        R"({"$id":"http://example.com/a/b/root.json","allOf":[{"$ref":"../c/./item.json"}],"definitions":{"i":{"$id":"http://example.com/a/c/item.json","type":"string"}}})",
        "1", "invalid");
    // The fragment is percent-decoded and the pointer escapes are undone: "a~1b" is a/b, "c~0d" is
    // c~d and "e%20f" is "e f".
    row("pointer with escapes", R"({"definitions":{"a/b":{"c~d":{"e f":{"type":"string"}}}},"$ref":"#/definitions/a~1b/c~0d/e%20f"})", "1",
        "invalid");
    row("pointer into an array", R"({"items":[true,{"type":"string"}],"properties":{"x":{"$ref":"#/items/1"}}})", R"({"x":"s"})", "valid");
    row("siblings of $ref ignored", R"({"definitions":{"any":{}},"properties":{"x":{"$ref":"#/definitions/any","type":"string"}}})",
        R"({"x":1})", "valid");
    // The sibling $id must not change the base. Against /base/ the reference finds the number
    // schema and 1 is valid; against the sibling's base it would find the string schema and fail.
    row("sibling $id of $ref ignored",
        R"({"$id":"http://example.com/base/","definitions":{"a":{"$id":"http://example.com/a.json","type":"string"},"b":{"$id":"a.json","type":"number"}},"allOf":[{"$id":"http://example.com/","$ref":"a.json"}]})",
        "1", "valid");
    row("URN base",
        R"({"$id":"urn:uuid:deadbeef-1234-ffff-ffff-4321feebdaed","properties":{"x":{"$ref":"#/definitions/s"}},"definitions":{"s":{"type":"string"}}})",
        R"({"x":1})", "invalid");
    // Each "x" must itself satisfy the root, which demands an object. The outer "x" does, the
    // inner 1 does not.
    row("ref to the URN itself", R"({"$id":"urn:example:root","properties":{"x":{"$ref":"urn:example:root"}},"type":"object"})",
        R"({"x":{"x":1}})", "invalid");
    row("recursion that descends", R"({"properties":{"next":{"$ref":"#"},"v":{"type":"integer"}}})",
        R"({"next":{"next":{"next":{"v":"x"}}}})", "invalid");
    // Both branches visit the same definition at the same place in the data, but one after the
    // other. Cycle detection has to forget a reference once its evaluation ends.
    row("same ref twice is not a cycle",
        R"({"definitions":{"a":{"type":"integer"}},"allOf":[{"$ref":"#/definitions/a"},{"$ref":"#/definitions/a"}]})", "3", "valid");
    row("ref to a ref", R"({"definitions":{"a":{"$ref":"#/definitions/b"},"b":{"maximum":1}},"$ref":"#/definitions/a"})", "2", "invalid");
    // "if" has no effect beside $ref, yet its $id must still be registered, or the reference could
    // not be resolved.
    row("identified schema beside a $ref",
        R"({"$ref":"http://example.com/ref/if","if":{"$id":"http://example.com/ref/if","type":"integer"}})", R"("x")", "invalid");
    // An enum holds data, so the $id in it defines no anchor. The instance is valid because it
    // equals that value.
    row("$id inside enum is not an identifier",
        R"({"definitions":{"e":{"enum":[{"$id":"#x","type":"null"}]}},"anyOf":[{"$ref":"#/definitions/e"}]})",
        R"({"$id":"#x","type":"null"})", "valid");
}

void TestJsonSchema::references()
{
    QFETCH(std::string, schema);
    QFETCH(std::string, instance);
    QFETCH(QString, expected);
    QCOMPARE(outcome(*Validator::compile(Json::parse(schema)), Json::parse(instance)), expected);
}

void TestJsonSchema::remoteDocuments()
{
    QStringList requested;
    // Records each request before answering, so the test can check both which address was asked
    // for and how often.
    const DocumentLoader loader = [&](const std::string &uri) -> std::optional<Json> {
        requested << QString::fromStdString(uri);
        // The document is asked for by its absolute address without the fragment. Its "self" entry
        // holds a fragment-only reference, which must resolve inside the fetched document and not
        // in the schema that led there.
        if (uri == "http://example.com/defs.json")
            return j(R"({"definitions":{"id":{"type":"string","format":"uuid"},"self":{"$ref":"#/definitions/id"}}})");
        return std::nullopt;
    };
    const auto validator = Validator::compile(
        j(R"({"$id":"http://example.com/tool.json","properties":{"a":{"$ref":"defs.json#/definitions/self"},"b":{"$ref":"defs.json#/definitions/id"}}})"),
        loader);
    // Three references lead into the document, two from the schema and one from within it, yet one
    // request is expected.
    QCOMPARE(requested, QStringList{"http://example.com/defs.json"}); // fetched once
    QCOMPARE(formatViolations(validator->validate(j(R"({"a":"123e4567-e89b-12d3-a456-426614174000","b":"x"})"))),
        std::string("data/b must match format \"uuid\""));

    // Without a loader nothing is fetched and the reference cannot be resolved.
    const Json remoteOnly = j(R"({"$ref":"http://example.com/defs.json"})");
    QVERIFY_THROWS_EXCEPTION(SchemaError, Validator::compile(remoteOnly));
}

void TestJsonSchema::compileErrors_data()
{
    QTest::addColumn<std::string>("schema");
    QTest::addColumn<QString>("message");
    auto row = [](const char *name, const char *schema, const char *message) {
        QTest::newRow(name) << std::string(schema) << QString(message);
    };
    row("bad pattern", R"({"properties":{"a":{"pattern":"(a"}}})",
        R"(pattern "(a" is not a valid regular expression: missing closing parenthesis at offset 2)");
    // Just the start of the message is given, since the rest comes from the regular expression
    // engine.
    row("bad pattern property", R"({"patternProperties":{"[":{}}})", "pattern \"[\" is not a valid regular expression");
    row("unknown type", R"({"type":"strnig"})", R"(keyword "type" at # names an unknown type "strnig")");
    row("required not strings", R"({"properties":{"a":{"required":[1]}}})",
        R"(keyword "required" at #/properties/a must be an array of strings)");
    row("negative length", R"({"minLength":-1})", R"(keyword "minLength" at # must be a non-negative integer)");
    row("zero multipleOf", R"({"multipleOf":0})", R"(keyword "multipleOf" at # must be a number greater than 0)");
    // The location includes the array index, here the first entry of the tuple.
    row("schema not an object", R"({"items":[1]})", "schema at #/items/0 must be an object or a boolean");
    row("unresolvable ref", R"({"properties":{"a":{"$ref":"#/definitions/missing"}}})",
        R"(can't resolve reference "#/definitions/missing")");
    row("unresolvable anchor", R"({"$ref":"#nowhere"})", R"(can't resolve reference "#nowhere")");
    row("ref not a string", R"({"$ref":1})", R"(keyword "$ref" at # must be a string)");
}

void TestJsonSchema::compileErrors()
{
    QFETCH(std::string, schema);
    QFETCH(QString, message);
    try {
        Validator::compile(Json::parse(schema));
        // Reached when compile() accepts the schema, which is a failure for each row here.
        QFAIL("compiled");
    } catch (const SchemaError &e) {
        // Compares the beginning, so a row may leave out the tail of a message; on a mismatch the
        // full text is printed.
        QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
    }
}

void TestJsonSchema::unusedDefinitionsAreNotCompiled()
{
    // Broken definitions nobody refers to do not stop the schema.
    QVERIFY(Validator::compile(j(R"({"definitions":{"broken":{"type":"nope"}},"type":"string"})"))->isValid("x"));
}

void TestJsonSchema::idOfTheRootSchema()
{
    QCOMPARE(Validator::compile(j(R"({"$id":"https://example.com/out.json","type":"object"})"))->id(),
        std::string("https://example.com/out.json"));
    QCOMPARE(Validator::compile(j(R"({"type":"object"})"))->id(), std::string());
    // A boolean is a complete schema but cannot carry an $id, so its id is empty, as for an object
    // without one.
    QCOMPARE(Validator::compile(Json(true))->id(), std::string());
}

// The compiled validator owns what it needs and holds no state between validations.
void TestJsonSchema::reusableAcrossThreads()
{
    std::shared_ptr<const Validator> validator;
    {
        // The source schema is cleared and goes out of scope before the first validation, so a
        // validator that kept pointers into it would be caught here.
        Json schema = j(
            R"({"type":"array","items":{"$ref":"#/definitions/p"},"definitions":{"p":{"properties":{"n":{"pattern":"^[0-9]+$"}},"required":["n"]}}})");
        validator = Validator::compile(schema);
        schema = nullptr;
    }
    const Json good = j(R"([{"n":"12"},{"n":"3"}])");
    // The second item lacks "n" and the third has a value without digits, which gives two
    // violations in item order.
    const Json bad = j(R"([{"n":"12"},{"m":1},{"n":"x"}])");
    const std::string expected = "data/1 must have required property 'n', data/2/n must match pattern \"^[0-9]+$\"";
    std::atomic<int> mismatches = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads just count mismatches. A QCOMPARE in here would return from the lambda
        // alone, so the verdict is drawn after the joins.
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                if (!validator->isValid(good) || formatViolations(validator->validate(bad)) != expected)
                    ++mismatches;
        });
    }
    for (auto &thread : threads)
        thread.join();
    QCOMPARE(mismatches.load(), 0);
}

// A schema 10,000 levels deep, built in code or parsed from text, is refused cleanly.
void TestJsonSchema::hostileDeepSchema_data()
{
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("keyword");
    QTest::newRow("properties, built") << false << "properties";
    QTest::newRow("properties, parsed") << true << "properties";
    QTest::newRow("items, built") << false << "items";
    QTest::newRow("items, parsed") << true << "items";
    // The branch that builds schemas in code handles "items" and "properties", so allOf comes as
    // parsed text alone.
    QTest::newRow("allOf, parsed") << true << "allOf";
}

void TestJsonSchema::hostileDeepSchema()
{
    QFETCH(bool, parsed);
    QFETCH(QString, keyword);
    constexpr int levels = 10'000;
    Json schema;
    if (parsed) {
        std::string open, close;
        // Each round adds an opening part and its matching close, so the two strings balance
        // around the innermost schema. For "properties" one schema level is two JSON levels,
        // 20,000 in all.
        for (int i = 0; i < levels; ++i) {
            if (keyword == "properties") {
                open += R"({"properties":{"a":)";
                close += "}}";
            } else if (keyword == "items") {
                open += R"({"items":)";
                close += "}";
            } else {
                open += R"({"allOf":[)";
                close += "]}";
            }
        }
        // Parsing must succeed, as the test is about the compiler refusing the depth and not the
        // parser. An empty result is checked before it is dereferenced.
        std::optional<Json> value = corvanta::parseJson(open + R"({"type":"string"})" + close);
        QVERIFY(value.has_value());
        schema = std::move(*value);
    } else {
        schema = Json{{"type", "string"}};
        // Moving at each step avoids copying the growing value, which would recurse through its
        // full depth.
        for (int i = 0; i < levels; ++i)
            schema = keyword == "items" ? wrap("items", std::move(schema)) : wrap("properties", wrap("a", std::move(schema)));
    }
    try {
        Validator::compile(schema);
        QFAIL("compiled");
    } catch (const SchemaError &e) {
        // The limit is checked while compiling, so no validator ever exists for such a schema.
        QCOMPARE(e.message(), QStringLiteral("schema is nested more than 1000 levels deep"));
    }
}

void TestJsonSchema::deepButAllowedSchema()
{
    // 400 levels of "properties" (800 JSON levels) is within bounds.
    Json schema = Json{{"type", "string"}};
    Json instance = 1;
    // Schema and instance grow together, so the string type at the bottom meets the innermost 1.
    for (int i = 0; i < 400; ++i) {
        schema = wrap("properties", wrap("a", std::move(schema)));
        instance = wrap("a", std::move(instance));
    }
    const auto validator = Validator::compile(schema);
    const std::vector<Violation> violations = validator->validate(instance);
    QCOMPARE(violations.size(), size_t(1));
    // Each level adds "/a", two characters, to the pointer: 400 levels give 800.
    QCOMPARE(violations[0].instancePath.size(), size_t(400 * 2));
}

void TestJsonSchema::hostileDeepInstance()
{
    // Recursion that follows the data stops at the evaluation depth limit.
    const Json deep = nestedArrays(10'000, 1);
    // The reference to the root is followed once for each level of the array, so the depth of the
    // data drives the depth of the evaluation.
    const auto recursive = Validator::compile(j(R"({"items":{"$ref":"#"},"type":["array","string"]})"));
    QCOMPARE(outcome(*recursive, deep), QStringLiteral("error: validation is nested more than 1000 schemas deep"));
    // 300 levels stay under the limit, and the innermost "x" is a type the schema allows.
    QCOMPARE(outcome(*recursive, nestedArrays(300, "x")), QStringLiteral("valid"));
    // Comparisons do not recurse.
    QCOMPARE(outcome(*Validator::compile(j(R"({"const":[[1]]})")), deep), QStringLiteral("invalid"));
    Json twins = Json::array();
    // The two elements differ just in 1 against 1.0 at the very bottom, so calling them duplicates
    // means comparing through all 10,000 levels.
    twins.push_back(nestedArrays(10'000, 1));
    twins.push_back(nestedArrays(10'000, 1.0));
    QCOMPARE(outcome(*Validator::compile(j(R"({"uniqueItems":true})")), twins), QStringLiteral("invalid"));
    QCOMPARE(outcome(*Validator::compile(j(R"({"enum":[1, [[[2]]]]})")), twins), QStringLiteral("invalid"));
}

void TestJsonSchema::hostileRefCycles_data()
{
    QTest::addColumn<std::string>("schema");
    QTest::newRow("self") << std::string(R"({"$ref":"#"})");
    QTest::newRow("mutual") << std::string(
        R"({"definitions":{"a":{"$ref":"#/definitions/b"},"b":{"$ref":"#/definitions/a"}},"$ref":"#/definitions/a"})");
    // The cycle passes through two definitions and two combinators while staying on the same
    // value, "x", so it never moves forward in the data.
    QTest::newRow("through allOf") << std::string(
        R"({"definitions":{"a":{"allOf":[{"$ref":"#/definitions/b"}]},"b":{"anyOf":[{"$ref":"#/definitions/a"}]}},"properties":{"x":{"$ref":"#/definitions/a"}}})");
    QTest::newRow("through not") << std::string(R"({"not":{"$ref":"#"}})");
    QTest::newRow("through anchors") << std::string(
        R"({"definitions":{"a":{"$id":"#a","if":{"$ref":"#b"},"then":true},"b":{"$id":"#b","allOf":[{"$ref":"#a"}]}},"properties":{"x":{"$ref":"#a"}}})");
    // Here the value under test is the property name, and the definition keeps referring to itself
    // for that same name.
    QTest::newRow("through propertyNames") << std::string(
        R"({"propertyNames":{"$ref":"#/definitions/n"},"definitions":{"n":{"allOf":[{"$ref":"#/definitions/n"}]}}})");
}

void TestJsonSchema::hostileRefCycles()
{
    QFETCH(std::string, schema);
    // Compiling succeeds: a cycle is found when a reference comes round again at the same place in
    // the data, and so it shows up during validation.
    const auto validator = Validator::compile(Json::parse(schema));
    const QString result = outcome(*validator, j(R"({"x":1})"));
    // The reference named in the middle differs from row to row, so the fixed beginning and end of
    // the message are compared.
    QVERIFY2(result.startsWith("error: $ref \"") && result.endsWith("refers back to itself without descending into the data"),
        qPrintable(result));
}

void TestJsonSchema::hostileRegex()
{
    // The final "!" makes the match fail, and a backtracking engine then tries each way of
    // splitting the run between the nested repeats. Three letters have 4 splits and each further
    // letter doubles that, so this text has to hit the limit.
    const std::string text = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!";
    const QString expected = QStringLiteral("error: pattern \"^(a+)+$\" exceeded its matching limit");
    QCOMPARE(outcome(*Validator::compile(j(R"({"pattern":"^(a+)+$"})")), Json(text)), expected);
    // Patterns are also run against property names, so the same limit and message must apply under
    // patternProperties and propertyNames.
    QCOMPARE(outcome(*Validator::compile(j(R"({"patternProperties":{"^(a+)+$":true}})")), Json{{text, 1}}), expected);
    QCOMPARE(outcome(*Validator::compile(j(R"({"propertyNames":{"pattern":"^(a+)+$"}})")), Json{{text, 1}}), expected);
    // The same pattern on a short text still gives a verdict.
    QCOMPARE(outcome(*Validator::compile(j(R"({"pattern":"^(a+)+$"})")), Json("aaa!")), QStringLiteral("invalid"));
    QCOMPARE(outcome(*Validator::compile(j(R"({"pattern":"^(a+)+$"})")), Json("aaa")), QStringLiteral("valid"));
}

void TestJsonSchema::hostileBranching()
{
    // Each level refers twice to the next: 2^40 evaluations unless something stops it.
    Json definitions = Json::object();
    for (int i = 0; i < 40; ++i) {
        const std::string next = "#/definitions/d" + std::to_string(i + 1);
        // Both branches lead to the same next definition, because "type" beside $ref is ignored.
        // It merely makes the two branches differ as JSON.
        definitions["d" + std::to_string(i)] = Json{{"anyOf", {{{"$ref", next}, {"type", "null"}}, {{"$ref", next}}}}};
    }
    definitions["d40"] = Json{{"type", "string"}};
    const auto validator = Validator::compile(Json{{"definitions", definitions}, {"$ref", "#/definitions/d0"}});
    // With "x" the first branch already succeeds at each level, so one pass down the chain is
    // enough.
    QCOMPARE(outcome(*validator, Json("x")), QStringLiteral("valid"));
    // 1 fails at d40, so each anyOf also tries its second branch and the work doubles per level
    // until the limit ends it.
    QVERIFY(outcome(*validator, Json(1)).startsWith("error: validation exceeded"));
}

void TestJsonSchema::largeInstances()
{
    // Linear-time work on big arrays and objects.
    Json items = Json::array();
    // With 100,000 distinct values, comparing each pair would take about 5 billion steps, so
    // uniqueItems must work without that.
    for (int i = 0; i < 100'000; ++i)
        items.push_back(i);
    Json members = Json::object();
    for (int i = 0; i < 10'000; ++i) // ordered_json inserts by linear search: keep it moderate
        members["k" + std::to_string(i)] = i;
    QCOMPARE(outcome(*Validator::compile(j(R"({"uniqueItems":true,"items":{"type":"integer"}})")), items), QStringLiteral("valid"));
    // Appended at index 100000 and equal to the integer at index 99999, so it also checks that 1
    // and 1.0 count as the same in a large array.
    items.push_back(99'999.0);
    QCOMPARE(formatViolations(Validator::compile(j(R"({"uniqueItems":true})"))->validate(items)),
        std::string("data must NOT have duplicate items (items ## 100000 and 99999 are identical)"));
    // No "properties" are listed, so additionalProperties applies to all 10,000 members, while
    // "required" looks up names at both ends of the object.
    QCOMPARE(
        outcome(*Validator::compile(j(R"({"required":["k0","k9999","k5","k6","k7"],"additionalProperties":{"type":"integer"}})")), members),
        QStringLiteral("valid"));
    // Compares two objects of 10,000 members each. Looking up each name by linear search would
    // take about 50 million name comparisons.
    QCOMPARE(outcome(*Validator::compile(Json{{"const", members}}), members), QStringLiteral("valid"));
}

namespace {

std::shared_ptr<const Validator> compile2020(const Json &schema)
{
    CompileOptions options;
    options.defaultDialect = Dialect::Draft2020_12;
    return Validator::compile(schema, options);
}

QString outcomeIn(Dialect dialect, const std::string &schema, const std::string &instance)
{
    CompileOptions options;
    options.defaultDialect = dialect;
    std::shared_ptr<const Validator> validator;
    try {
        validator = Validator::compile(Json::parse(schema), options);
    } catch (const SchemaError &e) {
        return "compile error: " + e.message();
    }
    return outcome(*validator, Json::parse(instance));
}

} // namespace

// "$schema" picks the dialect; without it the caller's default does. A dialect the validator does
// not know is refused when the caller asks, else read as the default (as draft-07 always did).
void TestJsonSchema::dialectChoice_data()
{
    QTest::addColumn<std::string>("schema");
    QTest::addColumn<bool>("default2020");
    QTest::addColumn<bool>("reject");
    QTest::addColumn<QString>("expected"); // "draft-07", "2020-12" or the compile error
    auto row = [](const char *name, const char *schema, bool default2020, bool reject, const char *expected) {
        QTest::newRow(name) << std::string(schema) << default2020 << reject << QString(expected);
    };
    row("no $schema, draft-07 default", R"({"type":"object"})", false, false, "draft-07");
    row("no $schema, 2020-12 default", R"({"type":"object"})", true, true, "2020-12");
    row("2020-12 declared", R"({"$schema":"https://json-schema.org/draft/2020-12/schema"})", false, false, "2020-12");
    row("2020-12 declared with #", R"({"$schema":"https://json-schema.org/draft/2020-12/schema#"})", false, true, "2020-12");
    row("draft-07 declared", R"({"$schema":"http://json-schema.org/draft-07/schema#"})", true, true, "draft-07");
    row("draft-07 over https", R"({"$schema":"https://json-schema.org/draft-07/schema"})", true, true, "draft-07");
    row("unknown, lenient", R"({"$schema":"http://json-schema.org/draft-04/schema#"})", false, false, "draft-07");
    row("unknown, refused", R"({"$schema":"http://json-schema.org/draft-04/schema#"})", true, true,
        R"(unsupported JSON Schema dialect "http://json-schema.org/draft-04/schema#" (supported: draft-07, 2020-12))");
    row("2019-09 refused", R"({"$schema":"https://json-schema.org/draft/2019-09/schema"})", true, true,
        R"(unsupported JSON Schema dialect "https://json-schema.org/draft/2019-09/schema" (supported: draft-07, 2020-12))");
}

void TestJsonSchema::dialectChoice()
{
    QFETCH(std::string, schema);
    QFETCH(bool, default2020);
    QFETCH(bool, reject);
    QFETCH(QString, expected);
    CompileOptions options;
    options.defaultDialect = default2020 ? Dialect::Draft2020_12 : Dialect::Draft07;
    options.rejectUnknownDialect = reject;
    QString result;
    try {
        result = Validator::compile(Json::parse(schema), options)->dialect() == Dialect::Draft07 ? "draft-07" : "2020-12";
    } catch (const SchemaError &e) {
        result = e.message();
    }
    QCOMPARE(result, expected);
}

// The same schema and value under each dialect: the keywords that changed meaning.
void TestJsonSchema::dialectSemantics_data()
{
    QTest::addColumn<std::string>("schema");
    QTest::addColumn<std::string>("instance");
    QTest::addColumn<QString>("draft07");
    QTest::addColumn<QString>("draft2020");
    auto row = [](const char *name, const char *schema, const char *instance, const char *draft07, const char *draft2020) {
        QTest::newRow(name) << std::string(schema) << std::string(instance) << QString(draft07) << QString(draft2020);
    };
    row("prefixItems", R"({"prefixItems":[{"type":"string"}]})", "[1]", "valid", "invalid");
    row("items after prefixItems", R"({"prefixItems":[{"type":"number"}],"items":{"type":"string"}})", R"([1,"a"])", "invalid", "valid");
    row("items as a list", R"({"items":[{"type":"string"}]})", "[1]", "invalid",
        R"(compile error: keyword "items" at # must be a schema (a list of item schemas is "prefixItems"))");
    row("additionalItems is gone", R"({"items":[{"type":"string"}],"additionalItems":false})", R"(["a",1])", "invalid",
        R"(compile error: keyword "items" at # must be a schema (a list of item schemas is "prefixItems"))");
    row("$ref beside other keywords", R"({"$ref":"#/$defs/n","type":"number","$defs":{"n":{"minimum":5}}})", R"("x")", "valid", "invalid");
    row("$id beside $ref sets the base",
        R"({"$id":"http://example.com/root.json","$defs":{"a":{"$id":"a.json","$ref":"#/$defs/b","$defs":{"b":{"type":"string"}}}},"properties":{"p":{"$ref":"a.json"}}})",
        R"({"p":1})",
        R"(compile error: can't resolve reference "http://example.com/a.json": it points outside the schema, and nothing outside is fetched)",
        "invalid");
    row("format is an annotation in 2020-12", R"({"format":"email"})", R"("nope")", "invalid", "valid");
    row("dependencies is gone", R"({"dependencies":{"a":["b"]}})", R"({"a":1})", "invalid", "valid");
    row("dependentRequired is new", R"({"dependentRequired":{"a":["b"]}})", R"({"a":1})", "valid", "invalid");
    row("unevaluatedProperties is new", R"({"unevaluatedProperties":false})", R"({"a":1})", "valid", "invalid");
    row("maxContains is new", R"({"contains":{"const":1},"maxContains":1})", "[1,1]", "valid", "invalid");
    row("minContains 0 allows none", R"({"contains":{"const":1},"minContains":0})", "[2]", "invalid", "valid");
    row("$anchor is new", R"({"$defs":{"s":{"$anchor":"s","type":"string"}},"$ref":"#s"})", "1",
        R"(compile error: can't resolve reference "#s")", "invalid");
    row("$id anchors are draft-07's", R"({"definitions":{"s":{"$id":"#s","type":"string"}},"$ref":"#s"})", "1", "invalid",
        R"(compile error: can't resolve reference "#s")");
}

void TestJsonSchema::dialectSemantics()
{
    QFETCH(std::string, schema);
    QFETCH(std::string, instance);
    QFETCH(QString, draft07);
    QFETCH(QString, draft2020);
    QCOMPARE(outcomeIn(Dialect::Draft07, schema, instance), draft07);
    QCOMPARE(outcomeIn(Dialect::Draft2020_12, schema, instance), draft2020);
}

// What the user reads for the 2020-12 keywords, and what counts as evaluated for the unevaluated ones.
void TestJsonSchema::violations2020_data()
{
    QTest::addColumn<std::string>("schema");
    QTest::addColumn<std::string>("instance");
    QTest::addColumn<std::string>("expected");
    auto row = [](const char *name, const char *schema, const char *instance, const char *expected) {
        QTest::newRow(name) << std::string(schema) << std::string(instance) << std::string(expected);
    };
    row("unevaluated properties through $ref",
        R"({"$defs":{"base":{"properties":{"a":true}}},"$ref":"#/$defs/base","properties":{"b":true},"unevaluatedProperties":false})",
        R"({"a":1,"b":2,"c":3})", "data must NOT have unevaluated property 'c'");
    row("every passing anyOf branch counts",
        R"({"anyOf":[{"properties":{"a":true},"required":["a"]},{"properties":{"b":true},"required":["b"]}],"unevaluatedProperties":false})",
        R"({"a":1,"b":2})", "");
    row("a failing branch does not count",
        R"({"anyOf":[{"properties":{"a":true},"required":["a"]},{"properties":{"b":true},"required":["b"]}],"unevaluatedProperties":false})",
        R"({"a":1,"c":2})", "data must NOT have unevaluated property 'c'");
    row("not never counts", R"({"not":{"not":{"properties":{"a":true}}},"unevaluatedProperties":false})", R"({"a":1})",
        "data must NOT have unevaluated property 'a'");
    row("if and then count", R"({"if":{"properties":{"k":{"const":1}}},"then":{"properties":{"v":true}},"unevaluatedProperties":false})",
        R"({"k":1,"v":2,"w":3})", "data must NOT have unevaluated property 'w'");
    row("nested objects have their own",
        R"({"properties":{"o":{"allOf":[{"properties":{"x":true}}],"unevaluatedProperties":{"type":"string"}}},"unevaluatedProperties":false})",
        R"({"o":{"x":1,"y":2}})", "data/o/y must be string");
    row("unevaluated items after prefixItems and contains",
        R"({"prefixItems":[{"type":"string"}],"contains":{"type":"number"},"unevaluatedItems":false})", R"(["x",1,true,2])",
        "data must NOT have unevaluated item 2");
    row("unevaluated items schema", R"({"allOf":[{"prefixItems":[true]}],"unevaluatedItems":{"type":"string"}})", R"([1,"a",2])",
        "data/2 must be string");
    row("min and max contains", R"({"items":{"contains":{"const":1},"minContains":2,"maxContains":3}})", "[[1],[1,1,1,1],[1,1]]",
        "data/0 must contain at least 2 valid item(s), data/1 must contain at most 3 valid item(s)");
    row("dependent required and schemas", R"({"dependentRequired":{"a":["b"]},"dependentSchemas":{"c":{"required":["d"]}}})",
        R"({"a":1,"c":2})", "data must have property 'b' when property 'a' is present, data must have required property 'd'");
    row("prefix items and items", R"({"prefixItems":[{"type":"number"}],"items":{"type":"string"}})", R"(["a","b",3])",
        "data/0 must be number, data/2 must be string");
    row("dynamic reference extends a recursive schema",
        R"({"$id":"https://example.com/strict-tree","$dynamicAnchor":"node","$ref":"tree","unevaluatedProperties":false,
            "$defs":{"tree":{"$id":"tree","$dynamicAnchor":"node","type":"object",
              "properties":{"data":true,"children":{"type":"array","items":{"$dynamicRef":"#node"}}}}}})",
        R"({"children":[{"data":1},{"daat":1}]})", "data/children/1 must NOT have unevaluated property 'daat'");
    row("dynamic reference to a plain anchor is a plain one",
        R"({"$id":"https://example.com/root","$dynamicAnchor":"n","type":"object","properties":{"p":{"$dynamicRef":"inner#n"}},
            "$defs":{"inner":{"$id":"inner","$anchor":"n","type":"string"}}})",
        R"({"p":1})", "data/p must be string");
}

void TestJsonSchema::violations2020()
{
    QFETCH(std::string, schema);
    QFETCH(std::string, instance);
    QFETCH(std::string, expected);
    const auto validator = compile2020(Json::parse(schema));
    const Json value = Json::parse(instance);
    QCOMPARE(QString::fromStdString(formatViolations(validator->validate(value))), QString::fromStdString(expected));
    QCOMPARE(validator->isValid(value), expected.empty());
}

// A reference that leaves the document is reported, never fetched; a loader the caller gives is
// the only way out.
void TestJsonSchema::referencesStayInTheDocument()
{
    const char *outside = R"(": it points outside the schema, and nothing outside is fetched)";
    const struct
    {
        const char *schema;
        const char *uri;
    } rows[] = {
        {R"({"$ref":"https://example.com/schema.json"})", "https://example.com/schema.json"},
        {R"({"$id":"https://example.com/tool.json","properties":{"a":{"$ref":"defs.json#/$defs/a"}}})",
            "https://example.com/defs.json#/$defs/a"},
        {R"({"$dynamicRef":"http://127.0.0.1:1/x#node"})", "http://127.0.0.1:1/x#node"},
        {R"({"$ref":"file:///etc/passwd"})", "file:///etc/passwd"},
    };
    for (const auto &row : rows) {
        for (const Dialect dialect : {Dialect::Draft07, Dialect::Draft2020_12}) {
            if (dialect == Dialect::Draft07 && QByteArray(row.schema).contains("$dynamicRef"))
                continue;
            CompileOptions options;
            options.defaultDialect = dialect;
            try {
                Validator::compile(Json::parse(row.schema), options);
                QFAIL(row.schema);
            } catch (const SchemaError &e) {
                QCOMPARE(e.message(), QString("can't resolve reference \"") + row.uri + outside);
            }
        }
    }
    // A reference into the document itself stays an ordinary miss.
    try {
        compile2020(j(R"({"$id":"https://example.com/tool.json","$ref":"#/$defs/missing"})"));
        QFAIL("compiled");
    } catch (const SchemaError &e) {
        QCOMPARE(e.message(), QStringLiteral("can't resolve reference \"https://example.com/tool.json#/$defs/missing\""));
    }
}

// Hostile 2020-12 schemas end with a clear report: at compilation or as a failed validation.
void TestJsonSchema::hostile2020_data()
{
    QTest::addColumn<Json>("schema");
    QTest::addColumn<QString>("expected"); // compile error, or "validation: " + validation error
    auto text = [](const char *name, const char *schema, const char *expected) { QTest::newRow(name) << j(schema) << QString(expected); };
    const QString cycle = "validation: $ref \"%1\" refers back to itself without descending into the data";
    QTest::newRow("$ref cycle through $defs") << j(
        R"({"$defs":{"a":{"$ref":"#/$defs/b"},"b":{"allOf":[{"$ref":"#/$defs/a"}]}},"$ref":"#/$defs/a"})")
                                              << cycle.arg("#/$defs/a");
    QTest::newRow("$dynamicRef to itself") << j(R"({"$dynamicAnchor":"n","$dynamicRef":"#n"})") << cycle.arg("#n");
    QTest::newRow("$dynamicRef cycle through the dynamic scope") << j(
        R"({"$id":"http://e.com/a","$dynamicAnchor":"n","$ref":"b","$defs":{"b":{"$id":"b","$dynamicAnchor":"n","anyOf":[{"$dynamicRef":"#n"}]}}})")
                                                                 << cycle.arg("b");
    text("$dynamicRef with no anchor", R"({"$dynamicRef":"#nowhere"})", R"(can't resolve reference "#nowhere")");
    text("$dynamicRef with no anchor in $defs", R"({"$defs":{"a":{"$dynamicRef":"#missing"}},"$ref":"#/$defs/a"})",
        R"(can't resolve reference "#missing")");
    std::string deep;
    for (int i = 0; i < 10'000; ++i)
        deep += R"({"allOf":[)";
    deep += "true" + std::string(10'000 * 2, ' ');
    for (int i = 0; i < 10'000; ++i)
        deep.replace(deep.size() - 2 * (i + 1), 2, "]}");
    QTest::newRow("allOf 10,000 deep") << *corvanta::parseJson(deep) << "schema is nested more than 1000 levels deep";
    Json chain = Json::object();
    for (int i = 0; i < 10'000; ++i)
        chain["d" + std::to_string(i)] = Json{{"allOf", {{{"$ref", "#/$defs/d" + std::to_string(i + 1)}}}}};
    chain["d10000"] = true;
    QTest::newRow("allOf chain 10,000 long through $defs")
        << Json{{"$defs", chain}, {"$ref", "#/$defs/d0"}} << "validation: validation is nested more than 1000 schemas deep";
    Json wide = Json::array();
    for (size_t i = 0; i <= Validator::kMaxSubschemas; ++i)
        wide.push_back(Json::object());
    QTest::newRow("100,001 subschemas") << Json{{"anyOf", wide}} << "schema has more than 100000 subschemas";
}

void TestJsonSchema::hostile2020()
{
    QFETCH(Json, schema);
    QFETCH(QString, expected);
    std::shared_ptr<const Validator> validator;
    try {
        validator = compile2020(schema);
    } catch (const SchemaError &e) {
        QCOMPARE(e.message(), expected);
        return;
    }
    QCOMPARE(outcome(*validator, j(R"({"x":[1]})")), "error: " + expected.mid(QStringLiteral("validation: ").size()));
}

QTEST_GUILESS_MAIN(TestJsonSchema)
