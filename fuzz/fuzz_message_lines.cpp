// Standard output of a server, in two chunks, through the stdio transport's line reader.
#include "mcp/OlvaneStdioTransport.h"

#include <QCoreApplication>

using namespace corvanta;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mcp::OlvaneStdioTransport transport(mcp::StdioOptions{});
    std::size_t messages = 0;
    transport.onmessage = [&](Json &message) {
        // Whatever passed the reader is a message of a known kind.
        if (!mcp::messageKind(message))
            __builtin_trap();
        ++messages;
    };
    transport.onerror = [](const Error &) {};
    // The first byte picks where the chunks meet, so lines also arrive split.
    const std::size_t cut = size ? std::min<std::size_t>(data[0], size) : 0;
    for (const auto &[from, to] : {std::pair{std::size_t(0), cut}, std::pair{cut, size}}) {
        host::ProcessEvent event;
        event.data = QByteArray(reinterpret_cast<const char *>(data) + from, qsizetype(to - from));
        transport.handleProcessEvent(event);
    }
    return 0;
}
