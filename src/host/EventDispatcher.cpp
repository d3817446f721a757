/*
 * Sets QT_NO_GLIB only when it is absent, so even an empty value stays.
 */
#include "host/EventDispatcher.h"

#include <QByteArray>
#include <QtGlobal>

namespace corvanta::host {

void preferUnixEventDispatcher()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", QByteArrayLiteral("1"));
}

} // namespace corvanta::host
