#pragma once

#include "core/Error.h"
#include "core/Json.h"
#include "host/Fetch.h"
#include "oauth/AuthTrace.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace corvanta::oauth {

class DpopProver;

// How the client gets its client id from an authorization server.
struct ClientRegistration
{
    enum class Mode {
        // A client ID metadata document where the server takes one (and a document URL is known),
        // else dynamic registration.
        Automatic,
        // A client id (and secret) the user registered with the authorization server.
        PreRegistered,
        // The user's own client ID metadata document URL as client id.
        MetadataDocument,
    };
    Mode mode = Mode::Automatic;
    QString clientId;
    std::optional<QString> clientSecret;
    // The issuer a pre-registered client belongs to; none: whichever server protects the MCP server.
    std::optional<QString> issuer;
    // The document URL; in automatic mode it replaces the application's own.
    std::optional<QString> metadataDocumentUrl;
};

// A grant without a browser: the client (or a workload) proves itself to the token endpoint.
struct MachineGrant
{
    enum class Kind {
        // client_credentials with a client secret (client_secret_basic or client_secret_post).
        ClientSecret,
        // client_credentials with a JWT signed by the client's private key (private_key_jwt).
        PrivateKeyJwt,
        // The JWT-bearer grant with a JWT the workload's platform issued.
        WorkloadIdentity,
        // An identity assertion exchanged for an ID-JAG at the enterprise IdP, then the JWT-bearer grant.
        Enterprise,
    };
    Kind kind = Kind::ClientSecret;
    QString clientId;
    std::optional<QString> clientSecret;
    // "client_secret_basic" or "client_secret_post"; empty: whichever the server lists.
    QString secretMethod;
    QByteArray privateKeyPem;
    // "ES256" or "RS256"; empty: the key's own.
    QString signingAlgorithm;
    // The workload's JWT, or the enterprise identity assertion (an ID token).
    QString assertion;
    QString idpTokenEndpoint;
    QString idpClientId;
    std::optional<QString> idpClientSecret;
};

// The authorization server the browser was sent to, for checking the response that comes back.
struct AuthorizationIssuer
{
    QString issuer;
    // Its metadata's authorization_response_iss_parameter_supported.
    bool issParameterSupported = false;
};

// Where an authorization pass reads and keeps what it learns: client information, tokens,
// the PKCE verifier and the authorization URL for the browser.
class OAuthProvider
{
public:
    virtual ~OAuthProvider() = default;

    virtual QString redirectUrl() const = 0;
    // Where each step of this provider's authorizations is recorded; none: nowhere.
    virtual AuthTracePtr authTrace() const { return {}; }
    virtual Json clientMetadata() const = 0;
    virtual QString state() const = 0;
    virtual std::optional<Json> clientInformation() const = 0;
    virtual void saveClientInformation(const Json &information) = 0;
    virtual std::optional<Json> tokens() const = 0;
    virtual void saveTokens(const Json &tokens) = 0;
    virtual void redirectToAuthorization(const QString &url) = 0;
    virtual void saveCodeVerifier(const QString &verifier) = 0;
    // Throws when none was saved.
    virtual QString codeVerifier() const = 0;

    // The issuer of the authorization server that issued the held tokens: their refresh token is
    // sent nowhere else. A provider that does not keep it never refreshes.
    virtual std::optional<QString> tokenIssuer() const { return std::nullopt; }
    virtual void saveTokenIssuer(const QString &issuer) { }
    // The resource metadata URL the server's challenge named when the browser was asked for, so
    // that finishing with the code finds the same authorization server.
    virtual std::optional<QString> resourceMetadataUrl() const { return std::nullopt; }
    virtual void saveResourceMetadataUrl(const std::optional<QString> &url) { }

    // Client information obtained from one authorization server, keyed by its issuer: never
    // presented to another one. A provider without keys has a single client.
    virtual std::optional<Json> clientInformationFor(const QString &issuer) const { return clientInformation(); }
    virtual void saveClientInformationFor(const QString &issuer, const Json &information) { saveClientInformation(information); }
    virtual ClientRegistration clientRegistration() const { return {}; }
    // Recorded when the browser is asked for; the code that comes back is checked against it.
    virtual std::optional<AuthorizationIssuer> authorizationIssuer() const { return std::nullopt; }
    virtual void saveAuthorizationIssuer(const AuthorizationIssuer &issuer) { }
    // The authorization server a pre-registered client id was first used with, when none was
    // configured: the id is shown to no other one.
    virtual std::optional<QString> preRegisteredClientIssuer(const QString &clientId) const { return std::nullopt; }
    virtual void savePreRegisteredClientIssuer(const QString &clientId, const QString &issuer) { }
    // The scope the last authorization asked for: asking for more keeps it.
    virtual std::optional<QString> requestedScope() const { return std::nullopt; }
    virtual void saveRequestedScope(const std::optional<QString> &scope) { }
    // Set for a machine-to-machine connection: tokens come from this grant, never the browser.
    virtual std::optional<MachineGrant> machineGrant() const { return std::nullopt; }
    // Set for DPoP-bound tokens: the connection's key, proving each token and resource request.
    virtual std::shared_ptr<DpopProver> dpopProver() const { return nullptr; }
};
using OAuthProviderPtr = std::shared_ptr<OAuthProvider>;

enum class AuthResult { Authorized, Redirect };

struct AuthorizationRequest
{
    QString serverUrl;
    std::optional<QString> authorizationCode;
    // The `iss` of the authorization response that carried the code; none when it had none.
    std::optional<QString> responseIssuer;
    std::optional<QString> scope;
    std::optional<QString> resourceMetadataUrl;
    // The server asked for more scope: a refresh cannot widen a grant, so the browser is needed.
    bool upscoping = false;
    // The HTTP client the pass uses (a transport adds its configured headers).
    host::FetchFn fetch;
    // Records each step of the run when set.
    AuthTracePtr trace;
};

// One authorization run (with its second pass): how the HTTP transports authorize on 401/403.
using Authorizer = std::function<QCoro::Task<AuthResult>(OAuthProviderPtr provider, AuthorizationRequest request)>;

} // namespace corvanta::oauth
