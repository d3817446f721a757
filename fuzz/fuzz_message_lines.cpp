// Standard output of a server through the stdio transport's line reader, once whole and once
// cut into three chunks (an empty one among them when the cuts meet): both readings agree, and
// every message passed on is a JSON-RPC message that survives a trip through its own text.
#include "mcp/JsonRpc.h"
#include "mcp/MessageText.h"
#include "mcp/StdioTransport.h"

#include <QCoreApplication>

#include <string>
#include <vector>

using namespace corvanta;

namespace {

struct Reading
{
    std::vector<std::string> messages; // compact text of each
    std::vector<std::string> errors;
    bool operator==(const Reading &) const = default;
};

Reading read(const char *data, std::size_t size, const std::vector<std::size_t> &cuts)
{
    Reading reading;
    mcp::StdioTransport transport(mcp::StdioOptions{});
    transport.onmessage = [&](Json &message) {
        if (!mcp::messageKind(message))
            __builtin_trap();
        std::string text = dumpJson(message);
        if (text.find('\n') != std::string::npos)
            __builtin_trap(); // it would not fit one line back to the server
        if (mcp::parseMessageText(text) != message)
            __builtin_trap();
        reading.messages.push_back(std::move(text));
    };
    transport.onerror = [&](const Error &e) { reading.errors.emplace_back(e.what()); };
    std::size_t from = 0;
    for (const std::size_t to : cuts) {
        host::ProcessEvent event;
        event.kind = host::ProcessEvent::Kind::Stdout;
        event.data = QByteArray(data + from, qsizetype(to - from));
        transport.handleProcessEvent(event);
        from = to;
    }
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    // The first two bytes pick where the chunks meet; they are part of the stream as well.
    const char *data = reinterpret_cast<const char *>(bytes);
    const std::size_t cutA = size ? std::min<std::size_t>(bytes[0], size) : 0;
    const std::size_t cutB = size > 1 ? std::min<std::size_t>(cutA + bytes[1] % 64, size) : cutA;
    if (!(read(data, size, {cutA, cutB, size}) == read(data, size, {size})))
        __builtin_trap();
    return 0;
}
