// Parsing time of the storage parser by shape: one object with many members (the case that is
// quadratic in nlohmann's ordered parser), a long array of small records, and one long string.
//   bench_json_parse [members]
#include "core/JsonParse.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace corvanta;

namespace {

double secondsToParse(const std::string &text)
{
    const auto t0 = std::chrono::steady_clock::now();
    const auto parsed = parseJsonText(text);
    const auto t1 = std::chrono::steady_clock::now();
    if (!parsed)
        std::abort();
    return std::chrono::duration<double>(t1 - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 80000;
    std::string members = "{";
    for (int i = 0; i < n; ++i)
        members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    members += "}";
    std::string records = "[";
    for (int i = 0; i < n; ++i)
        records += std::string(i ? "," : "") + R"({"id":"cfg_)" + std::to_string(i) + R"(","name":"Server","env":{}})";
    records += "]";
    const std::string text = "\"" + std::string(std::size_t(n) * 100, 'x') + "\"";
    std::printf("object with %d members: %.3f s\n", n, secondsToParse(members));
    std::printf("array of %d records:   %.3f s\n", n, secondsToParse(records));
    std::printf("string of %d bytes:    %.3f s\n", n * 100, secondsToParse(text));
}
