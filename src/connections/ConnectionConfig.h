#pragma once

#include "core/Json.h"
#include "mcp/ProtocolEra.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>
#include <vector>

namespace corvanta {

// How a configuration reaches its server; stored as "stdio", "sse" or "streamable-http" (any
// other stored value reads as Streamable HTTP).
enum class TransportKind { Stdio, StreamableHttp, Sse };
// How requests to a remote server are authorized; stored as "none", "bearer", "oauth",
// "oauth-dpop" (OAuth through the browser with DPoP-bound tokens), or one of
// the machine-to-machine grants "client-credentials", "private-key-jwt", "workload-identity" and
// "enterprise" (any other stored value reads as none).
enum class AuthMode { None, Bearer, OAuth, OAuthDpop, ClientCredentials, PrivateKeyJwt, WorkloadIdentity, Enterprise };
// The machine-to-machine modes: tokens from a grant at the token endpoint, never the browser.
bool isMachineMode(AuthMode mode);

QString transportKindText(TransportKind kind);
QString authModeText(AuthMode mode);

// One saved connection. Held as its JSON object so that members this version does not know
// survive a load and a save unchanged; the accessors read the known fields.
struct ConnectionConfig
{
    Json json = Json::object();

    QString id() const;
    QString name() const;
    // "Untitled" for an empty name, as the views show it.
    QString displayName() const;
    // The stored text, as the user or another client wrote it.
    QString transport() const;
    TransportKind transportKind() const;

    const Json &stdio() const;
    QString command() const;
    QString args() const;
    QMap<QString, QString> env() const;
    std::optional<QString> cwd() const;

    const Json &http() const;
    QString url() const;
    QMap<QString, QString> headers() const;
    AuthMode authMode() const; // none when absent
    std::optional<QString> bearerToken() const;
    std::optional<QString> scope() const;
    bool forceConsent() const; // true when absent
    const Json *oauth() const;
    // How the client gets its OAuth client id: {`mode`: "automatic" (absent) | "pre-registered" |
    // "metadata-document", `clientId`, `clientSecret` (kept in the credential store), `issuer`,
    // `metadataDocumentUrl`}; none when absent.
    const Json *clientRegistration() const;
    const Json *info() const;
    // The settings of a machine-to-machine mode: {`clientId`, `clientSecret`, `secretMethod`
    // ("client_secret_basic" | "client_secret_post"), `privateKey` (PEM) or `privateKeyFile`,
    // `signingAlgorithm`, `assertion` or `assertionFile` (the workload's JWT, or the enterprise
    // identity assertion), `idpTokenEndpoint`, `idpClientId`, `idpClientSecret`}. Secrets and keys
    // live in the credential store; none when absent.
    const Json *machine() const;
    // A remote configuration in OAuth mode or a machine mode: it connects through an authorized attempt.
    bool usesOAuth() const
    {
        return transportKind() != TransportKind::Stdio
            && (authMode() == AuthMode::OAuth || authMode() == AuthMode::OAuthDpop || isMachineMode(authMode()));
    }

    // Folders shared with the server through roots/list; an empty list when absent.
    QStringList roots() const;
    // Request timeouts; absent keys mean the defaults (60000 ms, reset on progress, at most
    // 10 minutes in all, or the request timeout when that is longer).
    qint64 requestTimeout() const;
    bool resetTimeoutOnProgress() const;
    qint64 maxTotalTimeout() const;
    // The protocol the connection speaks; kDefaultProtocolEra when absent (or not a choice this
    // version knows).
    mcp::EraChoice protocolEra() const;
    // The extensions the 2026 era declares, as client capabilities spell them ({name: {}}): every
    // one this version knows unless the `extensions` key turns it off ({name: false}), and any
    // other name it turns on.
    Json declaredExtensions() const;
    bool extensionEnabled(std::string_view name) const;
    // The collection file calls of this connection were last saved to; empty when none.
    QString collectionPath() const;
};

inline constexpr qint64 kDefaultRequestTimeoutMs = 60000;
inline constexpr qint64 kDefaultMaxTotalTimeoutMs = 10 * 60 * 1000;
inline constexpr const char *kRequestTimeoutKey = "requestTimeout";
inline constexpr const char *kResetTimeoutOnProgressKey = "resetTimeoutOnProgress";
inline constexpr const char *kMaxTotalTimeoutKey = "maxTotalTimeout";
// "auto", "2025-11-25" or "2026-07-28".
inline constexpr const char *kProtocolKey = "protocol";
// A connection without the key finds out what the server speaks; older servers are asked to
// initialize as before.
inline constexpr mcp::EraChoice kDefaultProtocolEra = mcp::EraChoice::Auto;
// The path the user chose for saved calls, kept so the next save offers it again.
inline constexpr const char *kCollectionPathKey = "collectionPath";
// {name: bool}; an extension absent from it is on.
inline constexpr const char *kExtensionsKey = "extensions";

// An extension this version can advertise, with the label the editor shows for it.
struct KnownExtension
{
    std::string_view name;
    const char *label;
    // What the client declares under the name (a JSON object's text).
    std::string_view settings = "{}";
};
const std::vector<KnownExtension> &knownExtensions();

// Fields of a new configuration.
ConnectionConfig defaultConnectionConfig(const QString &id, const QString &name);

inline constexpr const char *kRegistrationAutomatic = "automatic";
inline constexpr const char *kRegistrationPreRegistered = "pre-registered";
inline constexpr const char *kRegistrationMetadataDocument = "metadata-document";

inline constexpr const char *kDefaultConnectionName = "New connection";
inline constexpr const char *kDefaultHttpUrl = "https://mcp.deepwiki.com/mcp";

} // namespace corvanta
