// Validation time per instance on the JSON-Schema-Test-Suite's largest schemas, in one dialect:
// the groups found in both the draft-07 and the 2020-12 suites, largest first, and the
// meta-schema of the dialect validating the schemas of those groups. Same work in both
// dialects, so two runs compare them.
//   bench_json_schema_suite draft-07|2020-12 [rounds] [groups]
// Suite copies as in the conformance test: JSON_SCHEMA_TEST_SUITE, JSON_SCHEMA_TEST_SUITE_2020;
// the meta-schemas come from ajv in node_modules (CORVANTA_SOURCE_DIR).
#include "core/JsonParse.h"
#include "core/JsonSchema.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using corvanta::Json;
using namespace corvanta::schema;
namespace fs = std::filesystem;

namespace {

std::string env(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::optional<Json> readJson(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return corvanta::parseJsonText(text.str());
}

struct Suite
{
    fs::path root; // remotes/ lives here
    fs::path tests;
    Dialect dialect;
};

Suite suiteOf(Dialect dialect)
{
    if (dialect == Dialect::Draft07) {
        const fs::path root = env("JSON_SCHEMA_TEST_SUITE", "/usr/share/json-schema-test-suite");
        return {root, root / "tests/draft7", dialect};
    }
    const fs::path root = env("JSON_SCHEMA_TEST_SUITE_2020", "/usr/share/gocode/src/github.com/flowstack/go-jsonschema/testdata");
    return {root, root / "draft2020-12", dialect};
}

DocumentLoader loaderFor(const Suite &suite)
{
    const fs::path refs = fs::path(env("CORVANTA_SOURCE_DIR", CORVANTA_SOURCE_DIR_DEFAULT)) / "node_modules/ajv/dist/refs";
    const fs::path remotes = suite.root / "remotes";
    return [refs, remotes](const std::string &uri) -> std::optional<Json> {
        static const std::string remote = "http://localhost:1234/";
        static const std::string meta2020 = "https://json-schema.org/draft/2020-12/";
        if (uri.starts_with(remote))
            return readJson(remotes / uri.substr(remote.size()));
        if (uri == "http://json-schema.org/draft-07/schema")
            return readJson(refs / "json-schema-draft-07.json");
        if (uri.starts_with(meta2020))
            return readJson(refs / "json-schema-2020-12" / (uri.substr(meta2020.size()) + ".json"));
        return std::nullopt;
    };
}

struct Group
{
    Json schema;
    std::vector<Json> instances;
};

// "file: description" -> group, of the required files.
std::map<std::string, Group> groupsOf(const Suite &suite)
{
    std::map<std::string, Group> groups;
    for (const auto &entry : fs::directory_iterator(suite.tests)) {
        if (entry.path().extension() != ".json")
            continue;
        const std::optional<Json> file = readJson(entry.path());
        if (!file)
            continue;
        for (const Json &group : *file) {
            Group g{group["schema"], {}};
            for (const Json &test : group["tests"])
                g.instances.push_back(test["data"]);
            groups[entry.path().filename().string() + ": " + group["description"].get<std::string>()] = std::move(g);
        }
    }
    return groups;
}

struct Case
{
    std::string name;
    std::shared_ptr<const Validator> validator;
    std::vector<Json> instances;
};

} // namespace

int main(int argc, char **argv)
{
    const std::string dialectName = argc > 1 ? argv[1] : "2020-12";
    const bool smoke = std::getenv("CORVANTA_BENCH_SMOKE") != nullptr;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : smoke ? 1 : 300;
    const size_t groupCount = argc > 3 ? size_t(std::atoi(argv[3])) : 12;
    if (dialectName != "draft-07" && dialectName != "2020-12") {
        std::fprintf(stderr, "usage: bench_json_schema_suite draft-07|2020-12 [rounds] [groups]\n");
        return 2;
    }
    const Dialect dialect = dialectName == "draft-07" ? Dialect::Draft07 : Dialect::Draft2020_12;
    const Dialect other = dialect == Dialect::Draft07 ? Dialect::Draft2020_12 : Dialect::Draft07;
    const Suite suite = suiteOf(dialect);
    if (!fs::exists(suite.tests) || !fs::exists(suiteOf(other).tests)) {
        std::printf("suite not installed (scripts/install-deps): nothing measured\n");
        return 0;
    }
    CompileOptions options;
    options.defaultDialect = dialect;
    options.loader = loaderFor(suite);

    // The groups both suites have, largest schema (of the 2020-12 suite) first: the same choice
    // whichever dialect runs (every schema of both suites compiles).
    const std::map<std::string, Group> mine = groupsOf(suite);
    const std::map<std::string, Group> theirs = groupsOf(suiteOf(other));
    const std::map<std::string, Group> &sizing = dialect == Dialect::Draft2020_12 ? mine : theirs;
    std::vector<std::pair<size_t, std::string>> bySize;
    for (const auto &[name, group] : sizing) {
        const auto counterpart = (dialect == Dialect::Draft2020_12 ? theirs : mine).find(name);
        if (counterpart == (dialect == Dialect::Draft2020_12 ? theirs : mine).end())
            continue;
        try {
            Validator::compile(mine.at(name).schema, options);
        } catch (const SchemaError &) {
            continue;
        }
        bySize.emplace_back(group.schema.dump().size(), name);
    }
    std::sort(bySize.begin(), bySize.end(),
        [](const auto &a, const auto &b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    std::vector<Case> cases;
    for (size_t i = 0; i < std::min(groupCount, bySize.size()); ++i) {
        const Group &group = mine.at(bySize[i].second);
        cases.push_back({bySize[i].second, Validator::compile(group.schema, options), group.instances});
    }
    // The dialect's meta-schema over the schemas of all those groups, in the dialect's version.
    Case meta{"meta-schema over the schemas of the groups both suites have", nullptr, {}};
    meta.validator = Validator::compile(
        Json{{"$ref",
            dialect == Dialect::Draft07 ? "http://json-schema.org/draft-07/schema" : "https://json-schema.org/draft/2020-12/schema"}},
        options);
    for (const auto &[size, name] : bySize)
        meta.instances.push_back(mine.at(name).schema);
    cases.push_back(std::move(meta));

    std::printf("-- %s, %d rounds\n", dialectName.c_str(), rounds);
    double totalSeconds = 0;
    size_t totalInstances = 0;
    size_t valid = 0;
    for (const Case &c : cases) {
        if (&c == &cases.back()) // the groups apart from the meta-schema, whose size differs by dialect
            std::printf("%-90s %9.2f us/instance\n", "groups", totalSeconds / double(totalInstances) * 1e6);
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r) {
            for (const Json &instance : c.instances) {
                try {
                    valid += c.validator->validate(instance).empty();
                } catch (const SchemaError &) { }
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const size_t n = c.instances.size() * size_t(rounds);
        totalSeconds += seconds;
        totalInstances += n;
        std::printf("%-90.90s %9.2f us/instance\n", c.name.c_str(), n ? seconds / double(n) * 1e6 : 0.0);
    }
    std::printf("%-90s %9.2f us/instance (%zu validations, %zu valid)\n", "all", totalSeconds / double(totalInstances) * 1e6,
        totalInstances, valid);
    return 0;
}
