// An event-stream body in three chunks: the events do not depend on where the chunks meet.
#include "mcp/EventStreamParser.h"

#include <string>
#include <vector>

using namespace corvanta;

namespace {

struct Seen
{
    std::vector<std::string> events; // type, data and id of each, joined
    std::vector<std::uint64_t> retries;
    bool operator==(const Seen &) const = default;
};

Seen read(std::string_view body, std::size_t cutA, std::size_t cutB)
{
    Seen seen;
    mcp::EventStreamParser parser;
    parser.onevent = [&](mcp::StreamEvent &e) { seen.events.push_back(e.type + '\n' + e.data + '\n' + (e.id ? "id:" + *e.id : "-")); };
    parser.onretry = [&](std::uint64_t ms) { seen.retries.push_back(ms); };
    parser.feed(body.substr(0, cutA));
    parser.feed(body.substr(cutA, cutB - cutA));
    parser.feed(body.substr(cutB));
    parser.finish();
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string_view body(reinterpret_cast<const char *>(data) + 2, size - 2);
    const std::size_t cutA = std::min<std::size_t>(data[0], body.size());
    const std::size_t cutB = std::max(cutA, std::min<std::size_t>(cutA + data[1], body.size()));
    if (!(read(body, cutA, cutB) == read(body, body.size(), body.size())))
        __builtin_trap();
    return 0;
}
