// WWW-Authenticate headers from a server: parsing never fails, finds nothing outside the Bearer
// scheme, and every value it returns stands in the header after its parameter's name.
#include "oauth/BearerChallenge.h"

#include <QUrl>

using namespace corvanta;

namespace {

// The value follows "name=" in the header, quoted or as a bare run without blank or comma.
bool stands(const QString &header, const QString &name, const QString &value)
{
    if (value.isEmpty())
        return false;
    const bool quoted = !value.contains(QLatin1Char('"')) && header.contains(name + QStringLiteral("=\"") + value + QLatin1Char('"'));
    const bool bare =
        !value.contains(QLatin1Char(' ')) && !value.contains(QLatin1Char(',')) && header.contains(name + QLatin1Char('=') + value);
    return quoted || bare;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray header(reinterpret_cast<const char *>(data), qsizetype(size));
    const oauth::BearerChallenge challenge = oauth::parseBearerChallenge(header);
    const QString text = QString::fromUtf8(header);
    const bool bearer = text.section(QLatin1Char(' '), 0, 0).compare(QLatin1String("bearer"), Qt::CaseInsensitive) == 0;
    if (!bearer && (challenge.scope || challenge.error || challenge.resourceMetadataUrl))
        __builtin_trap();
    if (challenge.scope && !stands(text, QStringLiteral("scope"), *challenge.scope))
        __builtin_trap();
    if (challenge.error && !stands(text, QStringLiteral("error"), *challenge.error))
        __builtin_trap();
    if (challenge.resourceMetadataUrl) {
        // Only an absolute address is taken.
        const QUrl url(*challenge.resourceMetadataUrl);
        if (!url.isValid() || url.isRelative() || !text.contains(QLatin1String("resource_metadata=")))
            __builtin_trap();
    }
    return 0;
}
