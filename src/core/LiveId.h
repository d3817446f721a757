#pragma once

#include <QString>

namespace corvanta {

// "<prefix>_<ms since epoch, base 36>_<process-wide sequence number>".
QString makeLiveId(const QString &prefix);

// A random version-4 UUID in lower-case canonical form.
QString makeConfigId();

} // namespace corvanta
