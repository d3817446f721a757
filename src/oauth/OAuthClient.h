#pragma once

#include "core/Error.h"
#include "core/Json.h"
#include "host/Fetch.h"
#include "oauth/OAuthProvider.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

// The OAuth 2.1 client: registration, PKCE, the authorization URL, the token requests and
// the authorization run the transports start on 401.
namespace corvanta::oauth {

// An error answer of an authorization server; what() is its description (possibly empty).
class OAuthError : public Error
{
public:
    OAuthError(QString code, const QString &description, std::optional<QString> uri = std::nullopt)
        : Error(description), m_code(std::move(code)), m_uri(std::move(uri))
    { }
    const QString &code() const { return m_code; }
    const std::optional<QString> &uri() const { return m_uri; }

private:
    QString m_code;
    std::optional<QString> m_uri;
};

// An error answer as the OAuth error it holds; anything else is a "server_error" that quotes it.
// Without a description the message names the code and `endpoint`.
OAuthError readOAuthError(int status, const QByteArray &body, const QString &endpoint = {});

// An authorization request's state: "oauth_" and 128 bits from the system's CSPRNG, base64url.
QString createState();
// localhost or a loopback address.
bool isLoopbackHost(const QString &host);

struct PkcePair
{
    QString verifier;
    QString challenge; // S256
};
// Verifier from the system's CSPRNG by rejection sampling; throws outside 43..128.
PkcePair createPkcePair(int length = 43);
QString pkceChallenge(const QString &verifier);

// The scope a pass asks for: the caller's, the resource's scopes_supported, the configured one.
std::optional<QString> chooseScope(
    const std::optional<QString> &requested, const std::optional<Json> &resourceMetadata, const Json &clientMetadata);
// Blank-separated scopes of both, each once, in the order first met.
QString scopeUnion(const std::optional<QString> &held, const std::optional<QString> &asked);

// Why the authorization response must not be redeemed, judged by its `iss` (RFC 9207) against the
// issuer the browser was sent to (compared as exact strings); none: it may be.
std::optional<QString> responseIssuerProblem(const AuthorizationIssuer &recorded, const std::optional<QString> &iss);

// A client ID metadata document URL that can serve as client id: https with a path. The problem, or none.
std::optional<QString> metadataDocumentUrlProblem(const QString &url);

// "client_secret_basic", "client_secret_post" or "none".
QString chooseClientAuthentication(const Json &clientInformation, const QStringList &supported);

// Form encoding of name/value pairs as a browser's URLSearchParams writes it.
QByteArray formEncode(const QList<QPair<QString, QString>> &pairs);
// Sets query parameters of `url`, replacing same-named ones in place and appending the rest.
QString setQueryParameters(const QString &url, const QList<QPair<QString, QString>> &pairs);
// The first value of a query parameter, form-decoded.
std::optional<QString> queryParameter(const QString &url, const QString &name);

QCoro::Task<Json> registerClient(
    QString authorizationServerUrl, std::optional<Json> metadata, Json clientMetadata, std::optional<QString> scope, host::FetchFn fetch);
QString buildAuthorizationUrl(const QString &authorizationServerUrl, const std::optional<Json> &metadata, const Json &clientInformation,
    const QString &redirectUrl, const QString &codeChallenge, const std::optional<QString> &state, const std::optional<QString> &scope,
    const std::optional<QString> &resource);
QString tokenEndpoint(const QString &authorizationServerUrl, const std::optional<Json> &metadata);
QCoro::Task<Json> exchangeAuthorizationCode(QString authorizationServerUrl, std::optional<Json> metadata, Json clientInformation,
    QString code, QString codeVerifier, QString redirectUrl, std::optional<QString> resource, host::FetchFn fetch);
QCoro::Task<Json> refreshTokens(QString authorizationServerUrl, std::optional<Json> metadata, Json clientInformation, QString refreshToken,
    std::optional<QString> resource, host::FetchFn fetch);

// One authorization run; matches Authorizer.
QCoro::Task<AuthResult> runAuthorization(OAuthProviderPtr provider, AuthorizationRequest request);

} // namespace corvanta::oauth
