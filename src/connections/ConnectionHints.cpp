#include "connections/ConnectionHints.h"

#include "mcp/HttpTransportSupport.h"

#include <QUrl>

namespace corvanta {

namespace {

std::optional<int> httpStatus(const std::exception &error)
{
    if (const auto *http = dynamic_cast<const mcp::HttpTransportError *>(&error))
        return http->code();
    if (const auto *sse = dynamic_cast<const mcp::SseStreamError *>(&error))
        return sse->code();
    return std::nullopt;
}

bool endsInSse(const QString &url)
{
    QString path = QUrl(url).path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.endsWith(QLatin1String("/sse"), Qt::CaseInsensitive);
}

} // namespace

QString connectionHint(const ConnectionConfig &config, const std::exception &error)
{
    if (config.transportKind() == TransportKind::Stdio)
        return {};
    const std::optional<int> status = httpStatus(error);
    if (status == 401 && !config.usesOAuth())
        return QString::fromLatin1(kAuthorizationHint);
    // An SSE server's event-stream URL knows no POST: its framework answers with an error page.
    const auto *http = dynamic_cast<const mcp::HttpTransportError *>(&error);
    if (http && (status == 404 || status == 405) && http->htmlBody() && config.transportKind() != TransportKind::Sse
        && endsInSse(config.url()))
        return QString::fromLatin1(kSseEndpointHint);
    return {};
}

} // namespace corvanta
