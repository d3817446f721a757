// Saved argument lines: splitting never fails, and joining a list splits back to it.
#include "mcp/StdioTransport.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList args = mcp::tokenizeArgs(line);
    for (const QString &arg : args)
        if (arg.isEmpty() && !line.contains(QLatin1Char('"')) && !line.contains(QLatin1Char('\'')))
            __builtin_trap(); // only quotes make an empty argument
    // joinArgs promises a round trip unless one argument holds blanks and both kinds of quote.
    const QString joined = mcp::joinArgs(args);
    bool representable = true;
    for (const QString &arg : args)
        if (arg.contains(QLatin1Char('"')) && arg.contains(QLatin1Char('\'')))
            representable = false;
    if (representable && mcp::tokenizeArgs(joined) != args)
        __builtin_trap();
    return 0;
}
