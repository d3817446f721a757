#include "oauth/MachineGrants.h"

#include "oauth/Jws.h"
#include "oauth/OAuthClient.h"

#include <QDateTime>

namespace corvanta::oauth {

using Params = QList<QPair<QString, QString>>;

QString clientAssertion(const MachineGrant &grant, const QStringList &audience, qint64 now)
{
    const SigningKey key = SigningKey::fromPem(grant.privateKeyPem, grant.signingAlgorithm);
    Json aud = Json::array();
    for (const QString &a : audience)
        if (!a.isEmpty() && std::find(aud.begin(), aud.end(), Json(toStd(a))) == aud.end())
            aud.push_back(toStd(a));
    if (aud.size() == 1)
        aud = Json(aud.front());
    const Json claims = {{"iss", toStd(grant.clientId)}, {"sub", toStd(grant.clientId)}, {"aud", aud}, {"iat", now},
        {"exp", now + kClientAssertionLifetimeSeconds}, {"jti", toStd(randomJwtId())}};
    return signJwt(key, Json{{"typ", "JWT"}}, claims);
}

namespace {

Json secretClient(const QString &clientId, const std::optional<QString> &secret, const QString &method)
{
    Json information = {{"client_id", toStd(clientId)}};
    if (secret)
        information["client_secret"] = toStd(*secret);
    if (!method.isEmpty())
        information["token_endpoint_auth_method"] = toStd(method);
    return information;
}

void addScope(Params &params, const std::optional<QString> &scope)
{
    if (scope && !scope->isEmpty())
        params.append({QStringLiteral("scope"), *scope});
}

} // namespace

QCoro::Task<Json> requestMachineTokens(MachineGrant grant, QString asUrl, std::optional<Json> metadata, QString issuer,
    std::optional<QString> resource, std::optional<QString> scope, host::FetchFn fetch)
{
    const QString endpoint = tokenEndpoint(asUrl, metadata);
    Params params;
    Json client = secretClient(grant.clientId, grant.clientSecret, grant.secretMethod);
    switch (grant.kind) {
    case MachineGrant::Kind::ClientSecret:
        if (!grant.clientSecret || grant.clientSecret->isEmpty())
            throw Error(QStringLiteral("Client credentials need a client secret"));
        params = {{QStringLiteral("grant_type"), QStringLiteral("client_credentials")}};
        addScope(params, scope);
        break;
    case MachineGrant::Kind::PrivateKeyJwt: {
        params = {{QStringLiteral("grant_type"), QStringLiteral("client_credentials")}};
        addScope(params, scope);
        params.append({QStringLiteral("client_assertion_type"), QString::fromLatin1(kJwtBearerAssertionType)});
        params.append({QStringLiteral("client_assertion"), clientAssertion(grant, {issuer, endpoint}, QDateTime::currentSecsSinceEpoch())});
        // The assertion authenticates the client; the id goes along in the body.
        client = Json{{"client_id", toStd(grant.clientId)}};
        metadata = metadata.value_or(Json::object());
        (*metadata)["token_endpoint_auth_methods_supported"] = Json::array({"none"});
        break;
    }
    case MachineGrant::Kind::WorkloadIdentity:
        if (grant.assertion.isEmpty())
            throw Error(QStringLiteral("The workload identity grant needs the workload's JWT"));
        params = {{QStringLiteral("grant_type"), QString::fromLatin1(kJwtBearerGrant)}, {QStringLiteral("assertion"), grant.assertion}};
        addScope(params, scope);
        break;
    case MachineGrant::Kind::Enterprise: {
        if (grant.assertion.isEmpty() || grant.idpTokenEndpoint.isEmpty())
            throw Error(QStringLiteral("Enterprise authorization needs the identity assertion and the IdP's token endpoint"));
        // The IdP turns the user's identity assertion into an ID-JAG for this authorization server and resource.
        Params exchange = {{QStringLiteral("grant_type"), QString::fromLatin1(kTokenExchangeGrant)},
            {QStringLiteral("requested_token_type"), QString::fromLatin1(kIdJagTokenType)}, {QStringLiteral("audience"), issuer}};
        if (resource)
            exchange.append({QStringLiteral("resource"), *resource});
        addScope(exchange, scope);
        exchange.append({QStringLiteral("subject_token"), grant.assertion});
        exchange.append({QStringLiteral("subject_token_type"), QString::fromLatin1(kIdTokenType)});
        auto exchanging = requestTokens(grant.idpTokenEndpoint, std::nullopt,
            secretClient(grant.idpClientId.isEmpty() ? grant.clientId : grant.idpClientId, grant.idpClientSecret, {}), exchange,
            std::nullopt, fetch, true);
        const Json answer = co_await exchanging;
        const auto idJag = stringMember(answer, "access_token");
        const auto issued = stringMember(answer, "issued_token_type");
        if (!idJag || idJag->empty() || issued != std::optional<std::string>(kIdJagTokenType))
            throw Error(QStringLiteral("The IdP's token exchange at %1 answered without an ID-JAG").arg(grant.idpTokenEndpoint));
        params = {{QStringLiteral("grant_type"), QString::fromLatin1(kJwtBearerGrant)}, {QStringLiteral("assertion"), toQString(*idJag)}};
        addScope(params, scope);
        break;
    }
    }
    auto requesting = requestTokens(endpoint, metadata, client, params, resource, fetch);
    co_return co_await requesting;
}

} // namespace corvanta::oauth
