#include "connections/RemoteConnections.h"

#include <QUrl>

namespace corvanta {

host::HeaderList remoteHeaders(const ConnectionConfig &config)
{
    host::HeaderList headers;
    const QMap<QString, QString> configured = config.headers();
    for (auto it = configured.begin(); it != configured.end(); ++it)
        headers.append({it.key().toUtf8(), it.value().toUtf8()});
    if (config.authMode() == AuthMode::Bearer) {
        const QString token = config.bearerToken().value_or(QString()).trimmed();
        if (!token.isEmpty()) {
            headers.removeIf([](const auto &h) { return h.first == "Authorization"; });
            headers.append({"Authorization", "Bearer " + token.toUtf8()});
        }
    }
    return headers;
}

RemoteTransportParts remoteTransportParts(const ConnectionConfig &config, oauth::OAuthProviderPtr provider)
{
    const QString text = config.url();
    const QUrl url(text, QUrl::StrictMode);
    // A mistyped scheme ("htp:/x") or another protocol ("ftp://…") is named as such.
    const QString scheme = url.scheme().toLower();
    if (!text.trimmed().isEmpty() && scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw Error(QStringLiteral("not an http(s) URL: ") + text);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        throw Error(QStringLiteral("Invalid URL: ") + text);

    RemoteTransportParts parts;
    parts.options.headers = remoteHeaders(config);
    parts.options.provider = std::move(provider);
    parts.url = url.toString(QUrl::FullyEncoded);
    parts.sse = config.transportKind() == TransportKind::Sse;
    return parts;
}

} // namespace corvanta
