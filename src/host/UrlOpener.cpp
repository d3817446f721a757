/*
 * Puts the policy check ahead of the desktop call and turns both a refusal and a failed hand-over
 * into a UrlOpenError.
 */
#include "host/UrlOpener.h"

#include "host/HostPermissionPolicy.h"

#include <QDesktopServices>
#include <QUrl>

namespace corvanta::host {

QCoro::Task<void> UrlOpener::open(QString url, std::optional<QString> application)
{
    if (!HostPermissionPolicy::isOpenUrlAllowed(url, application)) {
        QString message = QStringLiteral("Not allowed to open url ") + url;
        if (application)
            message += QStringLiteral(" with ") + *application;
        throw UrlOpenError(message);
    }
    // Strict parsing makes a malformed URL invalid rather than repairing it.
    if (!QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode)))
        throw UrlOpenError(QStringLiteral("The system could not open ") + url);
    co_return;
}

} // namespace corvanta::host
