/*
 * Generates text ids of two kinds: a counter keeps prefixed ids from the same millisecond apart,
 * while the random UUID needs no shared state.
 */
#include "core/LiveId.h"

#include <QDateTime>
#include <QUuid>

namespace corvanta {

QString makeLiveId(const QString &prefix)
{
    // Touched only on the GUI thread.
    static quint64 sequence = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return prefix + QLatin1Char('_') + QString::number(now, 36) + QLatin1Char('_') + QString::number(++sequence);
}

QString makeConfigId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

} // namespace corvanta
