/*
 * Turns a connection status into a fixed lowercase word; the switch has no default label, so a
 * value outside the five enumerators yields a null string instead.
 */
#include "connections/ConnectionRuntime.h"

namespace corvanta {

QString connectionStatusText(ConnectionStatus status)
{
    switch (status) {
    case ConnectionStatus::Disconnected:
        return QStringLiteral("disconnected");
    case ConnectionStatus::Connecting:
        return QStringLiteral("connecting");
    case ConnectionStatus::Authorizing:
        return QStringLiteral("authorizing");
    case ConnectionStatus::Connected:
        return QStringLiteral("connected");
    case ConnectionStatus::Error:
        return QStringLiteral("error");
    }
    return {};
}

} // namespace corvanta
