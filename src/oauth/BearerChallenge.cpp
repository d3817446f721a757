#include "oauth/BearerChallenge.h"

#include <QUrl>

namespace corvanta::oauth {

namespace {

// The first `name=` anywhere in the value: a quoted text (at least one character, no inner
// quote) or the run up to the next blank or comma.
std::optional<QString> parameter(const QString &header, const QString &name)
{
    const qsizetype at = header.indexOf(name + QLatin1Char('='));
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + name.size() + 1;
    if (start < header.size() && header[start] == QLatin1Char('"')) {
        const qsizetype close = header.indexOf(QLatin1Char('"'), start + 1);
        // Covers two cases at once: a missing closing quote gives -1, and an empty pair of quotes
        // gives start + 1. Both count as absent.
        if (close > start + 1)
            return header.mid(start + 1, close - start - 1);
        return std::nullopt;
    }
    // For "scope=read, error=x" this stops at the comma and yields "read".
    qsizetype end = start;
    while (end < header.size() && header[end] != QLatin1Char(' ') && header[end] != QLatin1Char(','))
        ++end;
    if (end == start)
        return std::nullopt;
    return header.mid(start, end - start);
}

} // namespace

BearerChallenge parseBearerChallenge(const std::optional<QByteArray> &header)
{
    BearerChallenge challenge;
    if (!header)
        return challenge;
    const QString value = QString::fromUtf8(*header);
    const QStringList pieces = value.split(QLatin1Char(' '));
    if (pieces.size() < 2
        || (pieces[0].compare(QLatin1String("bearer"), Qt::CaseInsensitive) != 0
            && pieces[0].compare(QLatin1String("dpop"), Qt::CaseInsensitive) != 0)
        || pieces[1].isEmpty())
        return challenge;
    if (auto url = parameter(value, QStringLiteral("resource_metadata"))) {
        const QUrl parsed(*url, QUrl::StrictMode);
        if (parsed.isValid() && !parsed.isRelative())
            challenge.resourceMetadataUrl = parsed.toString(QUrl::FullyEncoded);
    }
    challenge.scope = parameter(value, QStringLiteral("scope"));
    challenge.error = parameter(value, QStringLiteral("error"));
    return challenge;
}

} // namespace corvanta::oauth
