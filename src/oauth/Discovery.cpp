#include "oauth/Discovery.h"

#include "oauth/OAuthRecords.h"

namespace corvanta::oauth {

namespace {

// Removes one slash: "/mcp/" becomes "/mcp", and "/" becomes empty, which callers treat as having
// no path.
QString pathWithoutTrailingSlash(const QUrl &url)
{
    QString path = url.path(QUrl::FullyEncoded);
    if (path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// Issuer identifiers are compared as URLs: a trailing slash and a written default port do not count.
bool sameIssuer(const QString &issuer, const QUrl &discoveredFrom, IssuerMatch match)
{
    const auto parsed = parseAbsoluteUrl(issuer);
    if (!parsed || parsed->hasQuery() || parsed->hasFragment() || originOf(*parsed) != originOf(discoveredFrom))
        return false;
    return match == IssuerMatch::Origin || pathWithoutTrailingSlash(*parsed) == pathWithoutTrailingSlash(discoveredFrom);
}

host::HeaderList discoveryHeaders(bool acceptJson)
{
    host::HeaderList headers{{"MCP-Protocol-Version", kDiscoveryProtocolVersion}};
    if (acceptJson)
        headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    return headers;
}

// Parameters are taken by value so that the callable and the URL stay alive in the frame while the
// request is suspended.
QCoro::Task<host::FetchResponsePtr> discoveryGet(host::FetchFn fetch, QString url, bool acceptJson)
{
    host::FetchOptions options;
    options.headers = discoveryHeaders(acceptJson);
    auto request = fetch(url, options);
    co_return co_await request;
}

} // namespace

// The well-known segment goes between origin and path: for "/mcp?x=1" the first entry ends in
// "oauth-protected-resource/mcp?x=1" and the second is the root form without path or query.
QStringList protectedResourceMetadataUrls(const QUrl &serverUrl)
{
    const QString origin = originOf(serverUrl);
    QString pathForm = origin + QStringLiteral("/.well-known/oauth-protected-resource") + pathWithoutTrailingSlash(serverUrl);
    if (serverUrl.hasQuery())
        pathForm += u'?' + serverUrl.query(QUrl::FullyEncoded);
    QStringList urls{pathForm};
    const QString path = serverUrl.path();
    // Without a path the first entry is already at the root, so no second one is added.
    if (!path.isEmpty() && path != QLatin1String("/"))
        urls << origin + QStringLiteral("/.well-known/oauth-protected-resource");
    return urls;
}

// A server at "/tenant" gets three candidates: both well-known names with "/tenant" appended, then
// the OpenID name below "/tenant". A server without a path gets two.
std::vector<MetadataCandidate> serverMetadataCandidates(const QUrl &asUrl)
{
    const QString origin = originOf(asUrl);
    const QString path = pathWithoutTrailingSlash(asUrl);
    if (path.isEmpty())
        return {{origin + "/.well-known/oauth-authorization-server", MetadataKind::OAuth},
            {origin + "/.well-known/openid-configuration", MetadataKind::OpenId}};
    return {{origin + "/.well-known/oauth-authorization-server" + path, MetadataKind::OAuth},
        {origin + "/.well-known/openid-configuration" + path, MetadataKind::OpenId},
        {origin + path + "/.well-known/openid-configuration", MetadataKind::OpenId}};
}

Json parseJsonAnswer(const QByteArray &body, const QString &url)
{
    try {
        return Json::parse(body.begin(), body.end());
    } catch (const Json::exception &e) {
        // Limited to 200 bytes so that a large HTML page does not fill the message.
        QString start = QString::fromUtf8(body.left(200));
        // The three-argument arg() substitutes in one pass, so a "%2" inside the URL or the body
        // is not taken for a placeholder.
        throw Error(QStringLiteral("The answer from %1 is not JSON (%2): %3").arg(url, QString::fromUtf8(e.what()), start));
    }
}

QCoro::Task<QByteArray> readAnswer(host::FetchResponsePtr response, QString url)
{
    QByteArray all;
    if (!response->hasBody())
        co_return all;
    while (true) {
        auto next = response->read();
        const std::optional<QByteArray> chunk = co_await next;
        if (!chunk)
            break;
        all += *chunk;
        if (all.size() > kMaxAnswerBytes) {
            response->cancel();
            throw Error(QStringLiteral("The answer from %1 is larger than 1 MiB; an authorization document is never that big.").arg(url));
        }
    }
    co_return all;
}

QCoro::Task<Json> discoverResourceMetadata(QString serverUrl, std::optional<QString> resourceMetadataUrl, host::FetchFn fetch)
{
    const auto server = parseAbsoluteUrl(serverUrl);
    if (!server)
        throw Error(QStringLiteral("Invalid URL: ") + serverUrl);
    QStringList urls = resourceMetadataUrl ? QStringList{*resourceMetadataUrl} : protectedResourceMetadataUrls(*server);
    host::FetchResponsePtr response;
    QString used;
    for (qsizetype i = 0; i < urls.size(); ++i) {
        used = urls[i];
        auto request = discoveryGet(fetch, used, false);
        response = co_await request;
        // The root form is tried after a client error of the path form.
        const bool last = i + 1 == urls.size();
        if (!last && response->status >= 400 && response->status <= 499) {
            response->cancel();
            continue;
        }
        break;
    }
    if (response->status == 404) {
        response->cancel();
        throw Error(QStringLiteral("Resource server does not implement OAuth 2.0 Protected Resource Metadata."));
    }
    if (!response->ok()) {
        response->cancel();
        throw Error(QStringLiteral("HTTP %1 trying to load well-known OAuth protected resource metadata.").arg(response->status));
    }
    auto reading = readAnswer(response, used);
    const QByteArray body = co_await reading;
    Json metadata = parseJsonAnswer(body, used);
    check::enforce(records::protectedResourceMetadata(), metadata);
    co_return metadata;
}

QCoro::Task<std::optional<Json>> discoverServerMetadata(QString authorizationServerUrl, host::FetchFn fetch, IssuerMatch match)
{
    const auto asUrl = parseAbsoluteUrl(authorizationServerUrl);
    if (!asUrl)
        throw Error(QStringLiteral("Invalid URL: ") + authorizationServerUrl);
    for (const MetadataCandidate &candidate : serverMetadataCandidates(*asUrl)) {
        auto request = discoveryGet(fetch, candidate.url, true);
        host::FetchResponsePtr response = co_await request;
        if (response->status >= 400 && response->status <= 499) {
            response->cancel();
            continue;
        }
        if (!response->ok()) {
            response->cancel();
            throw Error(
                QString::fromLatin1(candidate.kind == MetadataKind::OAuth ? "HTTP %1 trying to load OAuth metadata from %2"
                                                                          : "HTTP %1 trying to load OpenID provider metadata from %2")
                    .arg(response->status)
                    .arg(candidate.url));
        }
        auto reading = readAnswer(response, candidate.url);
        const QByteArray body = co_await reading;
        Json metadata = parseJsonAnswer(body, candidate.url);
        check::enforce(
            candidate.kind == MetadataKind::OAuth ? records::authorizationServerMetadata() : records::openIdProviderMetadata(), metadata);
        // Metadata that speaks for another issuer could send the browser and the code anywhere.
        const QString issuer = toQString(metadata.value("issuer", std::string()));
        if (!sameIssuer(issuer, *asUrl, match))
            throw Error(QStringLiteral("The authorization server metadata at %1 names the issuer \"%2\", not %3 where it was looked up; "
                                       "refusing it.")
                            .arg(candidate.url, issuer, authorizationServerUrl));
        co_return metadata;
    }
    co_return std::nullopt;
}

QCoro::Task<DiscoveryOutcome> discoverAuthorization(QString serverUrl, std::optional<QString> resourceMetadataUrl, host::FetchFn fetch)
{
    DiscoveryOutcome outcome;
    try {
        auto prm = discoverResourceMetadata(serverUrl, resourceMetadataUrl, fetch);
        outcome.resourceMetadata = co_await prm;
    } catch (const std::exception &) {
        // Without protected resource metadata the MCP server is its own authorization server.
    }
    const Json *servers = outcome.resourceMetadata ? member(*outcome.resourceMetadata, "authorization_servers") : nullptr;
    // A server that is its own authorization server (the older way) may give its issuer a path.
    IssuerMatch match = IssuerMatch::Origin;
    if (servers && servers->is_array() && !servers->empty()) {
        outcome.authorizationServerUrl = toQString(servers->front().get<std::string>());
        match = IssuerMatch::Exact;
    } else {
        const auto server = parseAbsoluteUrl(serverUrl);
        if (!server)
            throw Error(QStringLiteral("Invalid URL: ") + serverUrl);
        outcome.authorizationServerUrl = originOf(*server) + u'/';
    }
    auto metadata = discoverServerMetadata(outcome.authorizationServerUrl, fetch, match);
    outcome.serverMetadata = co_await metadata;
    co_return outcome;
}

std::optional<QString> selectResourceUrl(const QString &serverUrl, const std::optional<Json> &resourceMetadata)
{
    if (!resourceMetadata)
        return std::nullopt;
    const auto server = parseAbsoluteUrl(serverUrl);
    if (!server)
        throw Error(QStringLiteral("Invalid URL: ") + serverUrl);
    const QUrl expected = server->adjusted(QUrl::RemoveFragment);
    const QString resourceText = toQString(resourceMetadata->value("resource", std::string()));
    const auto resource = parseAbsoluteUrl(resourceText);
    const auto pathOf = [](const QUrl &u) {
        const QString p = u.path(QUrl::FullyEncoded);
        return p.isEmpty() ? QStringLiteral("/") : p;
    };
    const auto withSlash = [](QString p) { return p.endsWith(u'/') ? p : p + u'/'; };
    bool matches = false;
    if (resource && originOf(*resource) == originOf(expected)) {
        const QString expectedPath = pathOf(expected);
        const QString resourcePath = pathOf(*resource);
        matches = expectedPath.size() >= resourcePath.size() && withSlash(expectedPath).startsWith(withSlash(resourcePath));
    }
    if (!matches)
        throw Error(QStringLiteral("Protected resource %1 does not match expected %2 (or origin)").arg(resourceText, hrefOf(expected)));
    // Sent exactly as the metadata names it: a parser's added "/" would make it another resource.
    return resourceText;
}

} // namespace corvanta::oauth
