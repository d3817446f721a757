/*
 * Joins the generic per-user data location and the application identifier into one path, creating
 * missing folders on each call.
 */
#include "host/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace corvanta::host {

QString appDataDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString dir = base + QLatin1Char('/') + QLatin1String(kAppIdentifier);
    QDir().mkpath(dir);
    return dir;
}

} // namespace corvanta::host
