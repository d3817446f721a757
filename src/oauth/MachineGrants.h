#pragma once

#include "core/Json.h"
#include "host/Fetch.h"
#include "oauth/OAuthProvider.h"

#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

// Tokens without a browser: client credentials, the JWT-bearer grant of a workload, and the
// enterprise flow (token exchange at the IdP, then the JWT-bearer grant).
namespace corvanta::oauth {

inline constexpr const char *kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";
inline constexpr const char *kTokenExchangeGrant = "urn:ietf:params:oauth:grant-type:token-exchange";
inline constexpr const char *kJwtBearerAssertionType = "urn:ietf:params:oauth:client-assertion-type:jwt-bearer";
inline constexpr const char *kIdTokenType = "urn:ietf:params:oauth:token-type:id_token";
inline constexpr const char *kIdJagTokenType = "urn:ietf:params:oauth:token-type:id-jag";
// How long a client assertion is valid.
inline constexpr qint64 kClientAssertionLifetimeSeconds = 300;

// A private_key_jwt client assertion: iss and sub the client id; aud names the authorization
// server, by its issuer and (where it differs) its token endpoint, as servers check either.
QString clientAssertion(const MachineGrant &grant, const QStringList &audience, qint64 now);

// The grant's token requests at the authorization server (`issuer`, metadata, its URL), for `resource`.
QCoro::Task<Json> requestMachineTokens(MachineGrant grant, QString authorizationServerUrl, std::optional<Json> metadata, QString issuer,
    std::optional<QString> resource, std::optional<QString> scope, host::FetchFn fetch);

} // namespace corvanta::oauth
