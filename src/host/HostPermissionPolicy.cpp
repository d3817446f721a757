#include "host/HostPermissionPolicy.h"

#include <QUrl>

#include <array>

namespace corvanta::host {

namespace {

constexpr std::array<const char *, 4> kOpenUrlPrefixes = {"mailto:", "tel:", "http://", "https://"};

} // namespace

bool HostPermissionPolicy::isHttpUrlAllowed(const QString &url)
{
    // Any port is admitted: local development servers live on ports like 3000.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    const QString scheme = parsed.scheme(); // QUrl lower-cases the scheme
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return !parsed.host().isEmpty();
}

bool HostPermissionPolicy::isOpenUrlAllowed(const QString &url, const std::optional<QString> &application)
{
    if (application)
        return false;
    // Each glob is "<prefix>*" with "*" matching anything, so a case-sensitive prefix test is the match.
    for (const char *prefix : kOpenUrlPrefixes) {
        if (url.startsWith(QLatin1String(prefix), Qt::CaseSensitive))
            return true;
    }
    return false;
}

} // namespace corvanta::host
