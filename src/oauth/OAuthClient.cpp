#include "oauth/OAuthClient.h"

#include "oauth/Dpop.h"
#include "oauth/MachineGrants.h"

#include "core/ValidationReport.h"
#include "oauth/Discovery.h"
#include "oauth/OAuthRecords.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>

#include <array>

namespace corvanta::oauth {

namespace {

// Codes that readOAuthError passes on unchanged; others become server_error, so this list also
// steers the branches in onePass and runAuthorization. The size in the type must follow the list:
// a larger size would leave null entries, a smaller one does not compile.
constexpr std::array<const char *, 17> kErrorCodes = {"invalid_request", "invalid_client", "invalid_grant", "unauthorized_client",
    "unsupported_grant_type", "invalid_scope", "access_denied", "server_error", "temporarily_unavailable", "unsupported_response_type",
    "unsupported_token_type", "invalid_token", "method_not_allowed", "too_many_requests", "invalid_client_metadata", "insufficient_scope",
    "invalid_target"};

// A null pointer or a non-array counts as a list without the value. A caller that accepts a
// missing list has to test the pointer first, as buildAuthorizationUrl does for the challenge
// methods.
bool listContains(const Json *list, std::string_view value)
{
    if (!list || !list->is_array())
        return false;
    for (const Json &item : *list)
        if (item.is_string() && item.get_ref<const std::string &>() == value)
            return true;
    return false;
}

// The metadata's own address wins. Otherwise the fallback goes on the origin of `asUrl`, whose
// path is dropped: with a server path of /tenant, the token endpoint becomes /token and not
// /tenant/token.
QString endpointOrDefault(const QString &asUrl, const std::optional<Json> &metadata, const char *member, const char *fallbackPath)
{
    if (metadata) {
        if (auto value = stringMember(*metadata, member))
            return toQString(*value);
    }
    const auto parsed = parseAbsoluteUrl(asUrl);
    if (!parsed)
        throw Error(QStringLiteral("Invalid URL: ") + asUrl);
    return originOf(*parsed) + QLatin1String(fallbackPath);
}

QByteArray encodeComponent(const QString &text)
{
    // Spaces are exempted from percent-encoding so that the next step can turn them into plus
    // signs. A literal plus is already %2B by then, which keeps the two apart: "a b+c" becomes "a
    // b%2Bc", then "a+b%2Bc".
    QByteArray out = text.toUtf8().toPercentEncoding(" *");
    out.replace(' ', '+');
    return out;
}

QString decodeComponent(QByteArray raw)
{
    // Plus signs must go before percent-decoding; in the other order a %2B would decode to a plus
    // and then be lost as a space.
    raw.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
}

Json checkedTokens(Json answer, const QString &endpoint, bool exchanged = false)
{
    // A numeric string for expires_in is taken as its number.
    if (auto *expires = answer.is_object() ? &answer["expires_in"] : nullptr) {
        if (expires->is_string()) {
            bool ok = false;
            const double n = toQString(expires->get<std::string>()).toDouble(&ok);
            if (ok)
                *expires = Json(n == double(qint64(n)) ? Json(qint64(n)) : Json(n));
        } else if (expires->is_null()) {
            answer.erase("expires_in");
        }
    }
    const std::optional<std::string> issued = exchanged ? stringMember(answer, "issued_token_type") : std::nullopt;
    try {
        check::enforce(records::tokens(), answer);
    } catch (const ValidationError &e) {
        // Said in a line with the endpoint, so the user knows whose answer it was.
        throw Error(QStringLiteral("The token endpoint %1 answered without usable tokens (%2).")
                        .arg(endpoint, toQString(summarizeValidationIssues(e.issues()))));
    }
    if (issued)
        answer["issued_token_type"] = *issued;
    // Any other kind of token needs a proof we do not make; sent as Bearer it would be misused.
    const QString type = toQString(answer["token_type"].get<std::string>());
    // A token exchange's answer (RFC 8693) is a grant for the next request, not an access token.
    if (exchanged)
        return answer;
    // A DPoP token is only issued to a request that proved a key (RFC 9449); the transport proves it again.
    if (type.compare(QLatin1String("Bearer"), Qt::CaseInsensitive) != 0 && type.compare(QLatin1String("DPoP"), Qt::CaseInsensitive) != 0)
        throw Error(
            QStringLiteral("The token endpoint %1 issued a token of type \"%2\"; only Bearer tokens can be used.").arg(endpoint, type));
    return answer;
}

// POST to the token endpoint with the grant's parameters; the checked tokens.
QCoro::Task<Json> tokenRequest(QString endpoint, std::optional<Json> metadata, Json clientInformation,
    QList<QPair<QString, QString>> params, std::optional<QString> resource, host::FetchFn fetch, bool exchanged = false)
{
    if (resource)
        params.append({QStringLiteral("resource"), *resource});
    QStringList supported;
    if (metadata)
        if (const Json *list = member(*metadata, "token_endpoint_auth_methods_supported"); list && list->is_array())
            for (const Json &m : *list)
                if (m.is_string())
                    supported << toQString(m.get<std::string>());
    host::FetchOptions options;
    options.method = "POST";
    options.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    const QString clientId = toQString(clientInformation.value("client_id", std::string()));
    const auto secret = stringMember(clientInformation, "client_secret");
    const QString method = chooseClientAuthentication(clientInformation, supported);
    if (method == QLatin1String("client_secret_basic")) {
        if (!secret || secret->empty())
            throw Error(QStringLiteral("client_secret_basic authentication requires a client_secret"));
        options.headers.append(
            qMakePair(QByteArray("Authorization"), "Basic " + (clientId.toUtf8() + ':' + QByteArray::fromStdString(*secret)).toBase64()));
    } else if (method == QLatin1String("client_secret_post")) {
        params.append({QStringLiteral("client_id"), clientId});
        if (secret)
            params.append({QStringLiteral("client_secret"), toQString(*secret)});
    } else {
        params.append({QStringLiteral("client_id"), clientId});
    }
    options.body = formEncode(params);
    auto request = fetch(endpoint, options);
    host::FetchResponsePtr response = co_await request;
    auto reading = readAnswer(response, endpoint);
    const QByteArray body = co_await reading;
    if (!response->ok())
        throw readOAuthError(response->status, body, endpoint);
    co_return checkedTokens(parseJsonAnswer(body, endpoint), endpoint, exchanged);
}

// Codes after which runAuthorization tries a second pass. An invalid_grant from a refresh does not
// get this far, because onePass absorbs it and goes on to the browser.
bool repeatable(const OAuthError &e)
{
    return e.code() == QLatin1String("invalid_client") || e.code() == QLatin1String("unauthorized_client")
        || e.code() == QLatin1String("invalid_grant");
}

// The authorization server's identifier: the issuer its metadata names, else its URL.
QString issuerOf(const DiscoveryOutcome &found)
{
    if (found.serverMetadata)
        if (const auto issuer = stringMember(*found.serverMetadata, "issuer"))
            return toQString(*issuer);
    return found.authorizationServerUrl;
}

bool advertises(const std::optional<Json> &metadata, const char *flag)
{
    const Json *value = metadata ? member(*metadata, flag) : nullptr;
    return value && value->is_boolean() && value->get<bool>();
}

struct ClientChoice
{
    Json information;
    bool dynamic = false; // registered by us: registered again when it no longer fits
};

// The client this pass presents to the authorization server `issuer`, by the registration choice.
QCoro::Task<ClientChoice> chooseClient(
    OAuthProviderPtr provider, DiscoveryOutcome found, QString issuer, std::optional<QString> scope, AuthorizationRequest request)
{
    const ClientRegistration choice = provider->clientRegistration();
    const QString redirect = provider->redirectUrl();
    const bool takesDocuments = advertises(found.serverMetadata, "client_id_metadata_document_supported");
    const bool registers = !found.serverMetadata || member(*found.serverMetadata, "registration_endpoint");
    if (choice.mode == ClientRegistration::Mode::PreRegistered) {
        if (choice.clientId.isEmpty())
            throw Error(QStringLiteral("The connection is set to use a pre-registered client, but no client id is given."));
        // Credentials registered with one authorization server are never shown to another.
        if (choice.issuer && !choice.issuer->isEmpty() && *choice.issuer != issuer)
            throw Error(QStringLiteral("The pre-registered client id \"%1\" belongs to the authorization server %2, but this server is now "
                                       "protected by %3; it was not sent there. Give the client id registered with %3, or choose "
                                       "automatic registration.")
                            .arg(choice.clientId, *choice.issuer, issuer));
        if (!choice.issuer || choice.issuer->isEmpty()) {
            const auto firstUsed = provider->preRegisteredClientIssuer(choice.clientId);
            if (firstUsed && *firstUsed != issuer)
                throw Error(QStringLiteral("The pre-registered client id \"%1\" was used with the authorization server %2, but this server "
                                           "is now protected by %3; it was not sent there. If the server moved, give the client id "
                                           "registered with %3, or name %3 as the client's authorization server.")
                                .arg(choice.clientId, *firstUsed, issuer));
            if (!firstUsed)
                provider->savePreRegisteredClientIssuer(choice.clientId, issuer);
        }
        Json information = {{"client_id", toStd(choice.clientId)}, {"redirect_uris", Json::array({toStd(redirect)})}};
        if (choice.clientSecret && !choice.clientSecret->isEmpty())
            information["client_secret"] = toStd(*choice.clientSecret);
        co_return ClientChoice{information, false};
    }
    const std::optional<QString> document = choice.metadataDocumentUrl;
    const auto documentClient = [&] {
        return Json{
            {"client_id", toStd(*document)}, {"redirect_uris", Json::array({toStd(redirect)})}, {"token_endpoint_auth_method", "none"}};
    };
    if (choice.mode == ClientRegistration::Mode::MetadataDocument) {
        if (!document)
            throw Error(QStringLiteral("The connection is set to use a client ID metadata document, but no document URL is given."));
        if (const auto problem = metadataDocumentUrlProblem(*document))
            throw Error(*problem);
        if (!takesDocuments)
            throw Error(QStringLiteral("The authorization server %1 does not accept client ID metadata documents, so the client id %2 "
                                       "cannot be used there. %3")
                            .arg(issuer, *document,
                                registers ? QStringLiteral("Choose automatic registration: it registers this client dynamically.")
                                          : QStringLiteral("Give a client id registered with it (a pre-registered client).")));
        co_return ClientChoice{documentClient(), false};
    }
    if (document && takesDocuments && !metadataDocumentUrlProblem(*document))
        co_return ClientChoice{documentClient(), false};
    if (auto held = provider->clientInformationFor(issuer))
        co_return ClientChoice{*held, true};
    if (request.authorizationCode)
        throw Error(QStringLiteral("Existing OAuth client information is required when exchanging an authorization code"));
    if (!registers)
        throw Error(
            QStringLiteral("Incompatible auth server: does not support dynamic client registration. Give the connection a client "
                           "id registered with %1 (a pre-registered client)%2.")
                .arg(issuer, takesDocuments ? QStringLiteral(", or a client ID metadata document URL: it accepts those") : QString()));
    auto registering = registerClient(found.authorizationServerUrl, found.serverMetadata, provider->clientMetadata(), scope, request.fetch);
    Json information;
    try {
        information = co_await registering;
    } catch (const OAuthError &e) {
        // A server may refuse a native client's loopback address, for one: say what else could work.
        throw OAuthError(e.code(),
            e.message()
                + QStringLiteral(" (dynamic registration with %1 was refused; a client id registered there by hand%2 may work instead)")
                      .arg(issuer, takesDocuments ? QStringLiteral(", or a client ID metadata document,") : QString()),
            e.uri());
    }
    provider->saveClientInformationFor(issuer, information);
    co_return ClientChoice{information, true};
}

// Requests of the authorization go as a native client's: without the application's Origin.
host::FetchFn withoutOrigin(host::FetchFn fetch)
{
    return [fetch = std::move(fetch)](QString url, host::FetchOptions options) -> QCoro::Task<host::FetchResponsePtr> {
        options.sendOrigin = false;
        auto sending = fetch(std::move(url), std::move(options));
        co_return co_await sending;
    };
}

QCoro::Task<AuthResult> onePass(OAuthProviderPtr provider, AuthorizationRequest request)
{
    request.fetch = withoutOrigin(request.fetch);
    if (request.trace)
        request.fetch = request.trace->wrap(request.fetch);
    auto discovering = discoverAuthorization(request.serverUrl, request.resourceMetadataUrl, request.fetch);
    const DiscoveryOutcome found = co_await discovering;
    const std::optional<QString> resource = selectResourceUrl(request.serverUrl, found.resourceMetadata);
    std::optional<QString> scope = chooseScope(request.scope, found.resourceMetadata, provider->clientMetadata());
    if (request.upscoping) {
        // A grant is widened, not swapped: what was asked for before stays asked for.
        const std::optional<Json> held = provider->tokens();
        const auto granted = held ? stringMember(*held, "scope") : std::nullopt;
        const QString before = scopeUnion(granted ? std::optional<QString>(toQString(*granted)) : std::nullopt, provider->requestedScope());
        const QString widened = scopeUnion(before, scope);
        if (!widened.isEmpty())
            scope = widened;
    }
    const QString issuer = issuerOf(found);
    // Token requests prove the connection's key when its tokens are DPoP-bound.
    const host::FetchFn tokenFetch = provider->dpopProver() ? dpopTokenFetch(request.fetch, provider->dpopProver()) : request.fetch;
    if (const std::optional<MachineGrant> grant = provider->machineGrant()) {
        auto requesting =
            requestMachineTokens(*grant, found.authorizationServerUrl, found.serverMetadata, issuer, resource, scope, tokenFetch);
        provider->saveTokens(co_await requesting);
        provider->saveTokenIssuer(issuer);
        co_return AuthResult::Authorized;
    }
    const AuthorizationIssuer asked{issuer, advertises(found.serverMetadata, "authorization_response_iss_parameter_supported")};

    auto choosing = chooseClient(provider, found, issuer, scope, request);
    ClientChoice client = co_await choosing;

    if (request.authorizationCode) {
        // The code is redeemed only with the authorization server that the browser was sent to.
        const std::optional<AuthorizationIssuer> recorded = provider->authorizationIssuer();
        if (recorded && recorded->issuer != issuer)
            throw Error(QStringLiteral("The authorization server changed from %1 to %2 while the browser was open; the code was not "
                                       "used. Connect again.")
                            .arg(recorded->issuer, issuer));
        const std::optional<QString> issuerProblem =
            found.serverMetadata ? responseIssuerProblem(recorded.value_or(asked), request.responseIssuer) : std::nullopt;
        if (request.trace) {
            auto passing = request.trace->beforeStep(QString::fromLatin1(steps::kBrowserReturn));
            co_await passing;
            request.trace->recordBrowserReturn(request.responseIssuer, issuerProblem);
        }
        if (issuerProblem)
            throw Error(*issuerProblem);
        auto exchanging = exchangeAuthorizationCode(found.authorizationServerUrl, found.serverMetadata, client.information,
            *request.authorizationCode, provider->codeVerifier(), provider->redirectUrl(), resource, tokenFetch);
        const Json tokens = co_await exchanging;
        provider->saveTokens(tokens);
        provider->saveTokenIssuer(issuer);
        co_return AuthResult::Authorized;
    }

    const std::optional<Json> held = provider->tokens();
    const auto refreshToken = held ? stringMember(*held, "refresh_token") : std::nullopt;
    // A refresh token goes only back to the authorization server that issued it. (Stored before
    // issuers were recorded, it names its token endpoint's origin: the same text for an issuer
    // without a path.)
    if (refreshToken && !request.upscoping && provider->tokenIssuer() == issuer) {
        std::optional<Json> refreshed;
        try {
            auto refreshing = refreshTokens(
                found.authorizationServerUrl, found.serverMetadata, client.information, toQString(*refreshToken), resource, tokenFetch);
            refreshed = co_await refreshing;
        } catch (const OAuthError &e) {
            // A dead refresh token (invalid_grant) would otherwise block every later connection:
            // the browser takes over, as for a failing server.
            if (e.code() != QLatin1String("server_error") && e.code() != QLatin1String("invalid_grant"))
                throw;
        } catch (const std::exception &) {
            // Unreadable answers and HTTP failures: ask the browser instead.
        }
        if (refreshed) {
            provider->saveTokens(*refreshed);
            provider->saveTokenIssuer(issuer);
            co_return AuthResult::Authorized;
        }
    }

    // A client registered for another redirect address (an earlier run's loopback port) would be
    // refused by the authorization server: register anew for this one.
    if (const Json *uris = member(client.information, "redirect_uris");
        client.dynamic && uris && uris->is_array() && !uris->empty() && !listContains(uris, toStd(provider->redirectUrl()))) {
        auto registering =
            registerClient(found.authorizationServerUrl, found.serverMetadata, provider->clientMetadata(), scope, request.fetch);
        client.information = co_await registering;
        provider->saveClientInformationFor(issuer, client.information);
    }

    const PkcePair pkce = createPkcePair();
    const QString url = buildAuthorizationUrl(found.authorizationServerUrl, found.serverMetadata, client.information,
        provider->redirectUrl(), pkce.challenge, provider->state(), scope, resource);
    provider->saveCodeVerifier(pkce.verifier);
    provider->saveResourceMetadataUrl(request.resourceMetadataUrl);
    provider->saveAuthorizationIssuer(asked);
    provider->saveRequestedScope(scope);
    if (request.trace) {
        auto passing = request.trace->beforeStep(QString::fromLatin1(steps::kAuthorizationRequest));
        co_await passing;
        request.trace->recordAuthorizationRequest(url);
    }
    provider->redirectToAuthorization(url);
    co_return AuthResult::Redirect;
}

} // namespace

QCoro::Task<Json> requestTokens(QString endpoint, std::optional<Json> metadata, Json clientInformation,
    QList<QPair<QString, QString>> params, std::optional<QString> resource, host::FetchFn fetch, bool exchanged)
{
    auto requesting = tokenRequest(std::move(endpoint), std::move(metadata), std::move(clientInformation), std::move(params),
        std::move(resource), std::move(fetch), exchanged);
    co_return co_await requesting;
}

OAuthError readOAuthError(int status, const QByteArray &body, const QString &endpoint)
{
    QString failure;
    try {
        Json answer = Json::parse(body.begin(), body.end());
        check::enforce(records::oauthErrorAnswer(), answer);
        const QString sent = toQString(answer["error"].get<std::string>());
        QString code = sent;
        if (std::find_if(kErrorCodes.begin(), kErrorCodes.end(), [&](const char *c) { return code == QLatin1String(c); })
            == kErrorCodes.end())
            code = QStringLiteral("server_error");
        const auto description = stringMember(answer, "error_description");
        const auto uri = stringMember(answer, "error_uri");
        // Without a description the code and the endpoint are all the user has to go on.
        QString message = description ? toQString(*description) : QString();
        if (message.trimmed().isEmpty())
            message = endpoint.isEmpty()
                ? QStringLiteral("OAuth error %1 (HTTP %2, no description given)").arg(sent).arg(status)
                : QStringLiteral("OAuth error %1 from %2 (HTTP %3, no description given)").arg(sent, endpoint).arg(status);
        return OAuthError(code, message, uri ? std::optional<QString>(toQString(*uri)) : std::nullopt);
    } catch (const ValidationError &e) {
        failure = toQString(summarizeValidationIssues(e.issues()));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    return OAuthError(QStringLiteral("server_error"),
        QStringLiteral("HTTP %1: Invalid OAuth error response: %2. Raw body: %3").arg(status).arg(failure, QString::fromUtf8(body)));
}

QString createState()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof(words)));
    return QStringLiteral("oauth_") + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

PkcePair createPkcePair(int length)
{
    if (length < 43 || length > 128)
        throw Error(QStringLiteral("Expected a length between 43 and 128. Received %1.").arg(length));
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
    // Ties the alphabet to the numbers below: 198 is 3 * 66, so bytes 0 to 197 hit each character
    // exactly three times. Bytes 198 to 255 would give the first 58 characters a fourth chance. A
    // change of alphabet must change 66 and 198 as well.
    static_assert(sizeof(kAlphabet) - 1 == 66);
    QString verifier;
    // Rejected bytes leave the verifier short, so each round draws for what is still missing. For
    // 43 characters the first round takes 11 words, 44 bytes, looks at 43 of them and rejects
    // about ten on average. Looking at no more than `missing` bytes keeps the result from growing
    // too long.
    while (verifier.size() < length) {
        const qsizetype missing = length - verifier.size();
        // Bytes from the system CSPRNG; those at or above 198 would bias the choice.
        std::vector<quint32> words(std::size_t((missing + 3) / 4));
        QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
        const auto *bytes = reinterpret_cast<const unsigned char *>(words.data());
        for (qsizetype i = 0; i < missing; ++i)
            if (bytes[i] < 198)
                verifier += QLatin1Char(kAlphabet[bytes[i] % 66]);
    }
    return {verifier, pkceChallenge(verifier)};
}

// The 32 hash bytes give 43 base64url characters once the padding is left off. The server repeats
// this calculation on the verifier, so alphabet and padding must stay exactly so.
QString pkceChallenge(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// An empty scope counts as not given at each step, so the next source is tried. Non-string entries
// are skipped: ["read", 5, "write"] gives "read write". With nullopt, buildAuthorizationUrl leaves
// the parameter out.
std::optional<QString> chooseScope(
    const std::optional<QString> &requested, const std::optional<Json> &resourceMetadata, const Json &clientMetadata)
{
    if (requested && !requested->isEmpty())
        return requested;
    if (resourceMetadata) {
        if (const Json *list = member(*resourceMetadata, "scopes_supported"); list && list->is_array()) {
            QStringList scopes;
            for (const Json &s : *list)
                if (s.is_string())
                    scopes << toQString(s.get<std::string>());
            const QString joined = scopes.join(u' ');
            if (!joined.isEmpty())
                return joined;
        }
    }
    if (const auto configured = stringMember(clientMetadata, "scope"); configured && !configured->empty())
        return toQString(*configured);
    return std::nullopt;
}

QString scopeUnion(const std::optional<QString> &held, const std::optional<QString> &asked)
{
    QStringList scopes;
    for (const auto *text : {&held, &asked})
        if (*text)
            for (const QString &scope : (*text)->split(u' ', Qt::SkipEmptyParts))
                if (!scopes.contains(scope))
                    scopes << scope;
    return scopes.join(u' ');
}

std::optional<QString> responseIssuerProblem(const AuthorizationIssuer &recorded, const std::optional<QString> &iss)
{
    if (!iss) {
        if (recorded.issParameterSupported)
            return QStringLiteral("The authorization response has no iss parameter, though the authorization server %1 says it always "
                                  "sends one; the code was not used.")
                .arg(recorded.issuer);
        return std::nullopt;
    }
    if (*iss == recorded.issuer)
        return std::nullopt;
    // Issuers are compared as written: a variant that only a URL parser would take as equal is refused too.
    const auto loose = [](const QString &text) {
        QUrl url(text);
        if ((url.scheme() == QLatin1String("https") && url.port() == 443) || (url.scheme() == QLatin1String("http") && url.port() == 80))
            url.setPort(-1);
        QString loosened = url.adjusted(QUrl::NormalizePathSegments).toString(QUrl::PrettyDecoded).toLower();
        while (loosened.endsWith(u'/'))
            loosened.chop(1);
        return loosened;
    };
    if (loose(*iss) == loose(recorded.issuer))
        return QStringLiteral("The authorization response names the issuer \"%1\", written differently from \"%2\" that the authorization "
                              "was asked of; issuers must match exactly, so the code was not used.")
            .arg(*iss, recorded.issuer);
    return QStringLiteral("The authorization response names the issuer \"%1\", not \"%2\" that the authorization was asked of; the code "
                          "was not used.")
        .arg(*iss, recorded.issuer);
}

std::optional<QString> metadataDocumentUrlProblem(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString path = parsed.path();
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty() || path.isEmpty() || path == u'/'
        || parsed.hasFragment())
        return QStringLiteral("The client ID metadata document URL \"%1\" must be an https address with a path (such as "
                              "https://example.com/client.json).")
            .arg(url);
    return std::nullopt;
}

QString chooseClientAuthentication(const Json &info, const QStringList &supported)
{
    // Tests presence only, so an empty secret counts as one here; tokenRequest refuses it for
    // Basic.
    const bool hasSecret = info.is_object() && info.contains("client_secret");
    const auto own = stringMember(info, "token_endpoint_auth_method");
    // The method the client was registered with comes first, provided it is one of the three
    // handled here and the server lists it or lists nothing. Otherwise it is ignored and the
    // choice goes on below.
    if (own) {
        const QString m = toQString(*own);
        if ((m == QLatin1String("client_secret_basic") || m == QLatin1String("client_secret_post") || m == QLatin1String("none"))
            && (supported.isEmpty() || supported.contains(m)))
            return m;
    }
    if (supported.isEmpty())
        return hasSecret ? QStringLiteral("client_secret_basic") : QStringLiteral("none");
    if (hasSecret && supported.contains(QLatin1String("client_secret_basic")))
        return QStringLiteral("client_secret_basic");
    if (hasSecret && supported.contains(QLatin1String("client_secret_post")))
        return QStringLiteral("client_secret_post");
    // Also reached by a client with a secret when the server lists neither secret method; the
    // secret is then not sent.
    if (supported.contains(QLatin1String("none")))
        return QStringLiteral("none");
    // The server lists only methods not handled here, such as private_key_jwt. The request is
    // still made with the nearest choice, and the server decides.
    return hasSecret ? QStringLiteral("client_secret_post") : QStringLiteral("none");
}

QByteArray formEncode(const QList<QPair<QString, QString>> &pairs)
{
    QByteArray out;
    for (const auto &[name, value] : pairs) {
        // Every pair writes at least its "=", so a non-empty buffer reliably means that a pair
        // came before.
        if (!out.isEmpty())
            out += '&';
        out += encodeComponent(name) + '=' + encodeComponent(value);
    }
    return out;
}

// Setting a to 9 in "/p?a=1&b=2&a=3#f" gives "/p?a=9&b=2#f": the first match is replaced, later
// ones are removed, and pieces with other names keep their original encoding.
QString setQueryParameters(const QString &url, const QList<QPair<QString, QString>> &pairs)
{
    // The fragment is cut off first, because a question mark behind the "#" belongs to it and does
    // not start a query.
    const qsizetype hash = url.indexOf(u'#');
    const QString fragment = hash >= 0 ? url.mid(hash) : QString();
    const QString withoutFragment = hash >= 0 ? url.left(hash) : url;
    const qsizetype question = withoutFragment.indexOf(u'?');
    const QString base = question >= 0 ? withoutFragment.left(question) : withoutFragment;
    QList<QPair<QString, QByteArray>> params; // decoded name, encoded piece
    if (question >= 0) {
        for (const QString &piece : withoutFragment.mid(question + 1).split(u'&', Qt::SkipEmptyParts)) {
            const QByteArray raw = piece.toUtf8();
            // Names are compared decoded, so "client%5Fid" matches client_id. A piece without "="
            // is all name.
            params.append({decodeComponent(raw.left(raw.indexOf('=') < 0 ? raw.size() : raw.indexOf('='))), raw});
        }
    }
    for (const auto &[name, value] : pairs) {
        const QByteArray encoded = encodeComponent(name) + '=' + encodeComponent(value);
        bool replaced = false;
        // The index moves on only when nothing was removed, since a removal shifts the next entry
        // into the current place.
        for (qsizetype i = 0; i < params.size();) {
            if (params[i].first == name) {
                if (replaced) {
                    params.removeAt(i);
                    continue;
                }
                params[i].second = encoded;
                replaced = true;
            }
            ++i;
        }
        if (!replaced)
            params.append({name, encoded});
    }
    QByteArray query;
    for (const auto &p : params)
        query += (query.isEmpty() ? "" : "&") + p.second;
    return base + (query.isEmpty() ? QString() : u'?' + QString::fromLatin1(query)) + fragment;
}

// nullopt means the parameter is absent; one that is present without a value gives an empty
// string.
std::optional<QString> queryParameter(const QString &url, const QString &name)
{
    const QUrl parsed(url);
    // The query stays encoded until it has been split, otherwise an encoded "&" inside a value
    // would cut that value in two.
    const QByteArray query = parsed.query(QUrl::FullyEncoded).toUtf8();
    for (const QByteArray &piece : query.split('&')) {
        const qsizetype eq = piece.indexOf('=');
        if (decodeComponent(piece.left(eq < 0 ? piece.size() : eq)) == name)
            return eq < 0 ? QString() : decodeComponent(piece.mid(eq + 1));
    }
    return std::nullopt;
}

QCoro::Task<Json> registerClient(
    QString asUrl, std::optional<Json> metadata, Json clientMetadata, std::optional<QString> scope, host::FetchFn fetch)
{
    if (metadata && !member(*metadata, "registration_endpoint"))
        throw Error(QStringLiteral("Incompatible auth server: does not support dynamic client registration"));
    const QString endpoint = endpointOrDefault(asUrl, metadata, "registration_endpoint", "/register");
    if (scope)
        clientMetadata["scope"] = toStd(*scope);
    host::FetchOptions options;
    options.method = "POST";
    options.headers = {{"Content-Type", "application/json"}};
    options.body = QByteArray::fromStdString(dumpJson(clientMetadata));
    auto request = fetch(endpoint, options);
    host::FetchResponsePtr response = co_await request;
    auto reading = readAnswer(response, endpoint);
    const QByteArray body = co_await reading;
    if (!response->ok())
        throw readOAuthError(response->status, body, endpoint);
    Json information = parseJsonAnswer(body, endpoint);
    // Empty logo and terms addresses count as absent.
    for (const char *name : {"logo_uri", "tos_uri"})
        if (information.is_object() && information.contains(name) && information[name] == "")
            information.erase(name);
    check::enforce(records::clientInformation(), information);
    co_return information;
}

QString buildAuthorizationUrl(const QString &asUrl, const std::optional<Json> &metadata, const Json &clientInformation,
    const QString &redirectUrl, const QString &codeChallenge, const std::optional<QString> &state, const std::optional<QString> &scope,
    const std::optional<QString> &resource)
{
    const QString base = endpointOrDefault(asUrl, metadata, "authorization_endpoint", "/authorize");
    if (metadata) {
        if (!listContains(member(*metadata, "response_types_supported"), "code"))
            throw Error(QStringLiteral("Incompatible auth server: does not support response type code"));
        const Json *methods = member(*metadata, "code_challenge_methods_supported");
        // A server that does not say it takes S256 may ignore the challenge: the code would not be bound to us.
        if (!methods)
            throw Error(QStringLiteral("Incompatible auth server: its metadata has no code_challenge_methods_supported, so support "
                                       "for code challenge method S256 cannot be confirmed"));
        if (!listContains(methods, "S256"))
            throw Error(QStringLiteral("Incompatible auth server: does not support code challenge method S256"));
    }
    // The browser is handed this address: only a web page on a secure origin (or this machine) will do.
    const QUrl endpoint(base, QUrl::StrictMode);
    const bool secure =
        endpoint.scheme() == QLatin1String("https") || (endpoint.scheme() == QLatin1String("http") && isLoopbackHost(endpoint.host()));
    if (!secure || endpoint.host().isEmpty())
        throw Error(QStringLiteral("The authorization endpoint %1 is not an https address (plain http only on this machine); it was "
                                   "not opened.")
                        .arg(base));
    QList<QPair<QString, QString>> params = {{QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("client_id"), toQString(clientInformation.value("client_id", std::string()))},
        {QStringLiteral("code_challenge"), codeChallenge}, {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("redirect_uri"), redirectUrl}};
    if (state)
        params.append({QStringLiteral("state"), *state});
    if (scope) {
        params.append({QStringLiteral("scope"), *scope});
        if (scope->contains(QLatin1String("offline_access")))
            params.append({QStringLiteral("prompt"), QStringLiteral("consent")});
    }
    if (resource)
        params.append({QStringLiteral("resource"), *resource});
    return setQueryParameters(base, params);
}

// onePass derives the origin it compares from this same function, so the refresh token goes to the
// endpoint that was compared. Keep both uses on it.
QString tokenEndpoint(const QString &asUrl, const std::optional<Json> &metadata)
{
    return endpointOrDefault(asUrl, metadata, "token_endpoint", "/token");
}

QCoro::Task<Json> exchangeAuthorizationCode(QString asUrl, std::optional<Json> metadata, Json clientInformation, QString code,
    QString codeVerifier, QString redirectUrl, std::optional<QString> resource, host::FetchFn fetch)
{
    // The redirect address must be the one sent in the authorization URL, because servers compare
    // the two.
    QList<QPair<QString, QString>> params = {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code}, {QStringLiteral("code_verifier"), codeVerifier}, {QStringLiteral("redirect_uri"), redirectUrl}};
    auto request = tokenRequest(tokenEndpoint(asUrl, metadata), metadata, clientInformation, params, resource, fetch);
    co_return co_await request;
}

QCoro::Task<Json> refreshTokens(QString asUrl, std::optional<Json> metadata, Json clientInformation, QString refreshToken,
    std::optional<QString> resource, host::FetchFn fetch)
{
    QList<QPair<QString, QString>> params = {
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}, {QStringLiteral("refresh_token"), refreshToken}};
    auto request = tokenRequest(tokenEndpoint(asUrl, metadata), metadata, clientInformation, params, resource, fetch);
    Json tokens = co_await request;
    // A server may leave out the refresh token when the old one stays valid. onePass saves the
    // returned object in place of the held tokens, so without this copy the next refresh would
    // have nothing to send.
    if (!tokens.contains("refresh_token"))
        tokens["refresh_token"] = toStd(refreshToken);
    co_return tokens;
}

namespace {

// The first pass, and a second one when the first failed in a way that may pass on a fresh start.
QCoro::Task<AuthResult> runPasses(OAuthProviderPtr provider, AuthorizationRequest request)
{
    bool again = false;
    try {
        auto first = onePass(provider, request);
        co_return co_await first;
    } catch (const OAuthError &e) {
        // A machine grant refused is refused: the same assertion would be refused again.
        if (!repeatable(e) || provider->machineGrant())
            throw;
        again = true;
    }
    Q_ASSERT(again);
    auto second = onePass(provider, request);
    co_return co_await second;
}

} // namespace

QCoro::Task<AuthResult> runAuthorization(OAuthProviderPtr provider, AuthorizationRequest request)
{
    if (!request.trace)
        request.trace = provider->authTrace();
    if (!request.trace) {
        auto plain = runPasses(provider, request);
        co_return co_await plain;
    }
    const AuthTracePtr trace = request.trace;
    try {
        auto running = runPasses(provider, request);
        const AuthResult result = co_await running;
        trace->finish(result == AuthResult::Authorized,
            result == AuthResult::Authorized ? QStringLiteral("A token was obtained") : QStringLiteral("Waiting for the browser"));
        co_return result;
    } catch (const std::exception &e) {
        trace->fail(QString::fromUtf8(e.what()));
        throw;
    }
}

} // namespace corvanta::oauth
