// An event-stream body read whole, in three chunks (an empty one among them when the cuts meet)
// and byte by byte: the events and retry times, in their order, do not depend on where the
// chunks meet.
#include "mcp/EventStreamParser.h"

#include <string>
#include <vector>

using namespace corvanta;

namespace {

// Type, data and id of each event and each retry time, in order.
std::vector<std::string> read(std::string_view body, const std::vector<std::size_t> &cuts)
{
    std::vector<std::string> seen;
    mcp::EventStreamParser parser;
    parser.onevent = [&](mcp::StreamEvent &e) { seen.push_back("event " + e.type + '\n' + e.data + '\n' + (e.id ? "id:" + *e.id : "-")); };
    parser.onretry = [&](std::uint64_t ms) { seen.push_back("retry " + std::to_string(ms)); };
    std::size_t from = 0;
    for (const std::size_t to : cuts) {
        parser.feed(body.substr(from, to - from));
        from = to;
    }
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
    const std::size_t cutB = std::min<std::size_t>(cutA + data[1], body.size());
    const std::vector<std::string> whole = read(body, {body.size()});
    if (read(body, {cutA, cutB, body.size()}) != whole)
        __builtin_trap();
    if (body.size() <= 4096) {
        std::vector<std::size_t> bytes(body.size());
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = i + 1;
        if (read(body, bytes) != whole)
            __builtin_trap();
    }
    return 0;
}
