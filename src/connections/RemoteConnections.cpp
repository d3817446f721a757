#include "connections/RemoteConnections.h"

#include "mcp/SseTransport.h"
#include "mcp/StreamableHttpTransport.h"

#include <QUrl>

namespace corvanta {

namespace {

oauth::Authorizer &remoteAuthorizer()
{
    static oauth::Authorizer authorizer;
    return authorizer;
}

} // namespace

void setRemoteAuthorizer(oauth::Authorizer authorizer) { remoteAuthorizer() = std::move(authorizer); }

host::HeaderList remoteHeaders(const ConnectionConfig &config)
{
    host::HeaderList headers;
    const QMap<QString, QString> configured = config.headers();
    for (auto it = configured.begin(); it != configured.end(); ++it)
        headers.append({it.key().toUtf8(), it.value().toUtf8()});
    if (config.authMode() == QLatin1String("bearer")) {
        const QString token = config.bearerToken().value_or(QString()).trimmed();
        if (!token.isEmpty()) {
            headers.removeIf([](const auto &h) { return h.first == "Authorization"; });
            headers.append({"Authorization", "Bearer " + token.toUtf8()});
        }
    }
    return headers;
}

std::shared_ptr<mcp::MessageTransport> buildRemoteTransport(
    const ConnectionConfig &config, oauth::OAuthProviderPtr provider, host::FetchFn fetch)
{
    const QString text = config.url();
    const QUrl url(text, QUrl::StrictMode);
    // A mistyped scheme ("htp:/x") or another protocol ("ftp://…") is named as such.
    const QString scheme = url.scheme().toLower();
    if (!text.trimmed().isEmpty() && scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw Error(QStringLiteral("not an http(s) URL: ") + text);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        throw Error(QStringLiteral("Invalid URL: ") + text);

    mcp::HttpTransportOptions options;
    options.headers = remoteHeaders(config);
    options.provider = std::move(provider);
    if (options.provider)
        options.authorize = remoteAuthorizer();
    options.fetch = std::move(fetch);
    const QString normalized = url.toString(QUrl::FullyEncoded);
    if (config.transport() == QLatin1String("sse"))
        return std::make_shared<mcp::SseTransport>(normalized, std::move(options));
    return std::make_shared<mcp::StreamableHttpTransport>(normalized, std::move(options));
}

} // namespace corvanta
