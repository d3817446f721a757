// WWW-Authenticate headers from a server: parsing never fails and never invents a parameter
// whose name the header does not hold.
#include "oauth/BearerChallenge.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray header(reinterpret_cast<const char *>(data), qsizetype(size));
    const oauth::BearerChallenge challenge = oauth::parseBearerChallenge(header);
    const QByteArray lower = header.toLower();
    if (challenge.scope && !lower.contains("scope"))
        __builtin_trap();
    if (challenge.resourceMetadataUrl && !lower.contains("resource_metadata"))
        __builtin_trap();
    return 0;
}
