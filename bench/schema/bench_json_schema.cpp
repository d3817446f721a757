// Timings of the JSON Schema validator: typical tool output schemas and hostile ones.
// Every hostile case must end, cleanly, within its limit; the exit code says whether all did.
#include "core/JsonSchema.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

using corvanta::Json;
using namespace corvanta::schema;

namespace {

// Raised only by hostile() when a case overruns its limit. The typical timings never touch it, so
// they can't change the exit code.
int g_failures = 0;

// Uses the steady clock, so a change of the system time during a run can't distort the result. If
// f throws, no time is returned, which is why hostile() catches inside the function it passes in.
double seconds(const std::function<void()> &f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Prints the mean over all runs: 2,000 runs taking 0.5 s in total show as 250 us/op.
void throughput(const char *name, int runs, const std::function<void()> &f)
{
    const double total = seconds([&] {
        for (int i = 0; i < runs; ++i)
            f();
    });
    std::printf("%-48s %10.1f us/op\n", name, total / runs * 1e6);
}

// A hostile case: runs f, which must throw SchemaError or report violations, within `limit` seconds.
void hostile(const char *name, double limit, const std::function<std::string()> &f)
{
    // Lives outside the timed lambda so that the result text or the error text is still there to
    // print afterwards.
    std::string outcome;
    const double t = seconds([&] {
        // The catch sits inside the timed code, so a schema that is refused still gets a time.
        // Only SchemaError counts as an expected end; another exception type passes through and
        // out of main().
        try {
            outcome = f();
        } catch (const SchemaError &e) {
            outcome = std::string("SchemaError: ") + e.what();
        }
    });
    // The limit is compared once f has returned and does not cut a case short. A time equal to the
    // limit passes.
    const bool ok = t <= limit;
    if (!ok)
        ++g_failures;
    std::printf("%-48s %8.3f s  %s  (%s)\n", name, t, ok ? "ok" : "TOO SLOW", outcome.substr(0, 70).c_str());
}

// Takes the value by value and moves it in, so wrapping a deep document again and again doesn't
// copy everything built so far at each level.
Json wrap(const std::string &key, Json value)
{
    Json object = Json::object();
    object[key] = std::move(value);
    return object;
}

// The item definition refers to itself through "children", so compiling has to cope with a
// recursive $ref. toolOutput() leaves "children" out, so validation stays one item deep.
Json toolOutputSchema()
{
    return Json::parse(R"({
      "type": "object",
      "properties": {
        "id": {"type": "string", "format": "uuid"},
        "created": {"type": "string", "format": "date-time"},
        "owner": {"type": "string", "format": "email"},
        "homepage": {"type": "string", "format": "uri"},
        "count": {"type": "integer", "minimum": 0},
        "ratio": {"type": "number", "exclusiveMaximum": 1},
        "tags": {"type": "array", "items": {"type": "string", "pattern": "^[a-z][a-z0-9-]*$"}, "uniqueItems": true},
        "items": {"type": "array", "items": {"$ref": "#/definitions/item"}},
        "status": {"enum": ["ok", "degraded", "down"]}
      },
      "required": ["id", "created", "count", "items"],
      "additionalProperties": false,
      "definitions": {
        "item": {
          "type": "object",
          "properties": {
            "name": {"type": "string", "minLength": 1, "maxLength": 200},
            "size": {"type": "integer", "minimum": 0},
            "kind": {"oneOf": [{"const": "file"}, {"const": "dir"}]},
            "children": {"type": "array", "items": {"$ref": "#/definitions/item"}}
          },
          "required": ["name", "kind"],
          "additionalProperties": false
        }
      }
    })");
}

// Builds an instance that satisfies toolOutputSchema(). Only the "items" list grows with the
// argument; "count" stays 3, as the schema doesn't tie the two together.
Json toolOutput(int items)
{
    Json out = Json::parse(R"({"id":"123e4567-e89b-12d3-a456-426614174000","created":"2024-05-01T10:00:00.5+02:00",
      "owner":"dev@example.com","homepage":"https://example.com/x?y=1","count":3,"ratio":0.5,
      "tags":["alpha","beta-2","gamma"],"status":"ok"})");
    Json list = Json::array();
    // Odd items are "file" and even ones "dir", so both branches of the schema's oneOf get
    // matched.
    for (int i = 0; i < items; ++i)
        list.push_back(Json{{"name", "file-" + std::to_string(i)}, {"size", i}, {"kind", i % 2 ? "file" : "dir"}});
    out["items"] = std::move(list);
    return out;
}

} // namespace

int main()
{
    const Json schema = toolOutputSchema();
    const auto validator = Validator::compile(schema);
    const Json small = toolOutput(10);
    const Json large = toolOutput(10'000);
    Json bad = toolOutput(1'000);
    for (auto &item : bad["items"])
        item["kind"] = "link";

    std::printf("-- typical\n");
    throughput("compile tool output schema", 2000, [&] { Validator::compile(schema); });
    throughput("validate 10 items (isValid)", 20000, [&] { validator->isValid(small); });
    throughput("validate 10 items (validate)", 20000, [&] { validator->validate(small); });
    throughput("validate 10,000 items", 20, [&] { validator->validate(large); });
    throughput("validate 1,000 invalid items, all violations", 20, [&] { validator->validate(bad); });

    std::printf("-- hostile (limit 1 s each)\n");
    hostile("schema 10,000 levels deep (built)", 1.0, [] {
        Json s = Json{{"type", "string"}};
        for (int i = 0; i < 10'000; ++i)
            s = wrap("properties", wrap("a", std::move(s)));
        Validator::compile(s);
        return std::string("compiled");
    });
    hostile("schema 10,000 levels deep (parsed)", 1.0, [] {
        std::string text;
        for (int i = 0; i < 10'000; ++i)
            text += R"({"items":)";
        text += "true" + std::string(10'000, '}');
        Validator::compile(*corvanta::parseJson(text));
        return std::string("compiled");
    });
    hostile("$ref cycle {\"$ref\":\"#\"}", 1.0,
        [] { return formatViolations(Validator::compile(Json::parse(R"({"$ref":"#"})"))->validate(1)); });
    hostile("mutual $ref cycle through allOf/anyOf", 1.0, [] {
        const auto v = Validator::compile(Json::parse(
            R"({"definitions":{"a":{"allOf":[{"$ref":"#/definitions/b"}]},"b":{"anyOf":[{"$ref":"#/definitions/a"}]}},"$ref":"#/definitions/a"})"));
        return formatViolations(v->validate(1));
    });
    hostile("pattern ^(a+)+$ on 44 a's and !", 1.0, [] {
        const auto v = Validator::compile(Json::parse(R"({"pattern":"^(a+)+$"})"));
        return formatViolations(v->validate(std::string(44, 'a') + "!"));
    });
    hostile("pattern (x+x+)+y on 5,000 x's", 1.0, [] {
        const auto v = Validator::compile(Json::parse(R"({"pattern":"(x+x+)+y"})"));
        return formatViolations(v->validate(std::string(5000, 'x')));
    });
    hostile("anyOf of two refs, 40 levels (2^40 paths)", 1.0, [] {
        Json defs = Json::object();
        for (int i = 0; i < 40; ++i) {
            const std::string next = std::string("#/definitions/d").append(std::to_string(i + 1));
            defs[std::string("d").append(std::to_string(i))] = Json{{"anyOf", {{{"$ref", next}}, {{"$ref", next}}}}};
        }
        defs["d40"] = Json{{"type", "string"}};
        return formatViolations(Validator::compile(Json{{"definitions", defs}, {"$ref", "#/definitions/d0"}})->validate(1));
    });
    hostile("instance 100,000 levels deep, recursive schema", 1.0, [] {
        Json deep = 1;
        for (int i = 0; i < 100'000; ++i) {
            Json a = Json::array();
            a.push_back(std::move(deep));
            deep = std::move(a);
        }
        return formatViolations(Validator::compile(Json::parse(R"({"items":{"$ref":"#"}})"))->validate(deep));
    });
    hostile("uniqueItems over 200,000 distinct items", 1.0, [] {
        Json items = Json::array();
        for (int i = 0; i < 200'000; ++i)
            items.push_back(Json::array({Json::array({i})}));
        return formatViolations(Validator::compile(Json::parse(R"({"uniqueItems":true})"))->validate(items));
    });
    hostile("enum of 10,000 values x 10,000 items", 1.0, [] {
        Json values = Json::array();
        Json items = Json::array();
        for (int i = 0; i < 10'000; ++i) {
            values.push_back(std::string("v").append(std::to_string(i)));
            items.push_back("x");
        }
        return formatViolations(Validator::compile(Json{{"items", {{"enum", values}}}})->validate(items)).substr(0, 60);
    });
    CompileOptions in2020;
    in2020.defaultDialect = Dialect::Draft2020_12;
    hostile("2020-12: anyOf of two refs, 40 levels, unevaluatedProperties", 1.0, [&] {
        // Annotations make every anyOf branch count, so no branch is skipped.
        Json defs = Json::object();
        for (int i = 0; i < 40; ++i) {
            const std::string next = std::string("#/$defs/d").append(std::to_string(i + 1));
            defs[std::string("d").append(std::to_string(i))] = Json{{"anyOf", {{{"$ref", next}}, {{"$ref", next}}}}};
        }
        defs["d40"] = Json{{"properties", {{"a", true}}}};
        const Json schema{{"$defs", defs}, {"$ref", "#/$defs/d0"}, {"unevaluatedProperties", false}};
        return formatViolations(Validator::compile(schema, in2020)->validate(Json{{"a", 1}}));
    });
    hostile("2020-12: $dynamicRef cycle through the dynamic scope", 1.0, [&] {
        const Json schema = Json::parse(
            R"({"$id":"http://e.com/a","$dynamicAnchor":"n","$ref":"b","$defs":{"b":{"$id":"b","$dynamicAnchor":"n","anyOf":[{"$dynamicRef":"#n"}]}}})");
        return formatViolations(Validator::compile(schema, in2020)->validate(1));
    });
    Json chain = Json::object(); // built outside the timing: ordered_json inserts by linear search
    for (int i = 0; i < 10'000; ++i)
        chain["d" + std::to_string(i)] = Json{{"allOf", {{{"$ref", "#/$defs/d" + std::to_string(i + 1)}}}}};
    chain["d10000"] = true;
    const Json chained{{"$defs", std::move(chain)}, {"$ref", "#/$defs/d0"}};
    hostile(
        "2020-12: $defs chain of 10,000 allOf", 1.0, [&] { return formatViolations(Validator::compile(chained, in2020)->validate(1)); });
    std::printf("%s\n", g_failures ? "FAILED: some hostile case exceeded its limit" : "all hostile cases within limits");
    return g_failures ? 1 : 0;
}
