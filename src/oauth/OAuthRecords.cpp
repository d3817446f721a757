#include "oauth/OAuthRecords.h"

namespace corvanta::oauth {

using namespace check;

// Gives nullopt for text without a scheme, for text that strict parsing rejects and for text with
// white space around it. Callers choose what that means: endpointOrDefault throws, UrlRule records
// an issue.
std::optional<QUrl> parseAbsoluteUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || text.trimmed() != text)
        return std::nullopt;
    // http(s) URLs need a host.
    if ((url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) && url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Reduces an address to scheme, host and port, without a trailing slash, so endpointOrDefault can
// append a path that starts with one. User name and password are dropped as well.
QString originOf(const QUrl &url)
{
    QUrl o = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    // Origins are compared as text, so a default port must not show: https with port 443 and https
    // without a port give the same result. Setting -1 clears the port.
    if ((o.scheme() == QLatin1String("https") && o.port() == 443) || (o.scheme() == QLatin1String("http") && o.port() == 80))
        o.setPort(-1);
    return o.toString(QUrl::FullyEncoded);
}

// Writes the root path as "/" when a URL has a host but no path, as a browser's href does. URLs
// without a host are left alone, since a slash would change their meaning.
QString hrefOf(const QUrl &url)
{
    QUrl copy = url;
    if (copy.path().isEmpty() && !copy.host().isEmpty())
        copy.setPath(QStringLiteral("/"));
    return copy.toString(QUrl::FullyEncoded);
}

namespace {

// A URL member: parsed, kept in normalised form; a "safe" one refuses script-capable schemes.
class UrlRule : public Rule
{
public:
    explicit UrlRule(bool safe) : m_safe(safe) { }
    void apply(Json &value, Context &ctx) const override
    {
        // Each failed test reports its issue and returns, so the value stays untouched and one
        // member yields one issue here.
        if (!value.is_string())
            return ctx.issue("invalid_type", std::string("Expected string, received ") + value.type_name());
        const QString text = toQString(value.get<std::string>());
        const auto url = parseAbsoluteUrl(text);
        if (!url)
            return ctx.issue("custom", "URL must be parseable");
        const QString scheme = url->scheme();
        // QUrl lower-cases the scheme while parsing, so "JavaScript:" is caught by these
        // comparisons too.
        if (m_safe && (scheme == QLatin1String("javascript") || scheme == QLatin1String("data") || scheme == QLatin1String("vbscript")))
            return ctx.issue("custom", "URL cannot use javascript:, data:, or vbscript: scheme");
        // The text is rewritten only in a shaping context; otherwise the value is just checked.
        // Unlike hrefOf, this adds no slash to an empty path.
        if (ctx.shaping())
            value = toStd(url->toString(QUrl::FullyEncoded));
    }
    std::string expected() const override { return "string"; }

private:
    // When true, three schemes are refused, but the rest is not narrowed to http(s): a redirect
    // address with an application's own scheme passes.
    bool m_safe;
};

RulePtr safeUrl() { return std::make_shared<UrlRule>(true); }
RulePtr urlString() { return std::make_shared<UrlRule>(false); }
RulePtr strings() { return arrayOf(string()); }

} // namespace

namespace records {

// Only `resource` is required. chooseScope reads scopes_supported when the caller asked for no
// scope, so a document without it is fine and the configured scope is used.
const Rule &protectedResourceMetadata()
{
    static const RulePtr rule =
        record({req("resource", urlString()), opt("authorization_servers", arrayOf(safeUrl())), opt("jwks_uri", urlString()),
                   opt("scopes_supported", strings()), opt("bearer_methods_supported", strings()),
                   opt("resource_signing_alg_values_supported", strings()), opt("resource_name", string()),
                   opt("resource_documentation", string()), opt("resource_policy_uri", urlString()), opt("resource_tos_uri", urlString()),
                   opt("tls_client_certificate_bound_access_tokens", boolean()), opt("authorization_details_types_supported", strings()),
                   opt("dpop_signing_alg_values_supported", strings()), opt("dpop_bound_access_tokens_required", boolean())},
            Others::Retained);
    return *rule;
}

// The members the client acts on have their counterpart in the client code: without
// registration_endpoint registerClient refuses, while a missing code_challenge_methods_supported
// is accepted by buildAuthorizationUrl. introspection_endpoint is a plain string and is not parsed
// as a URL.
const Rule &authorizationServerMetadata()
{
    static const RulePtr rule =
        record({req("issuer", string()), req("authorization_endpoint", safeUrl()), req("token_endpoint", safeUrl()),
                   opt("registration_endpoint", safeUrl()), opt("scopes_supported", strings()), req("response_types_supported", strings()),
                   opt("response_modes_supported", strings()), opt("grant_types_supported", strings()),
                   opt("token_endpoint_auth_methods_supported", strings()),
                   opt("token_endpoint_auth_signing_alg_values_supported", strings()), opt("service_documentation", safeUrl()),
                   opt("revocation_endpoint", safeUrl()), opt("revocation_endpoint_auth_methods_supported", strings()),
                   opt("revocation_endpoint_auth_signing_alg_values_supported", strings()), opt("introspection_endpoint", string()),
                   opt("introspection_endpoint_auth_methods_supported", strings()),
                   opt("introspection_endpoint_auth_signing_alg_values_supported", strings()),
                   opt("code_challenge_methods_supported", strings()), opt("client_id_metadata_document_supported", boolean())},
            Others::Retained);
    return *rule;
}

const Rule &openIdProviderMetadata()
{
    std::vector<Field> fields = {req("issuer", string()), req("authorization_endpoint", safeUrl()), req("token_endpoint", safeUrl()),
        req("jwks_uri", safeUrl()), req("response_types_supported", strings()), req("subject_types_supported", strings()),
        req("id_token_signing_alg_values_supported", strings()), opt("userinfo_endpoint", safeUrl()),
        opt("registration_endpoint", safeUrl()), opt("op_policy_uri", safeUrl()), opt("op_tos_uri", safeUrl()),
        opt("service_documentation", string())};
    for (const char *name :
        {"scopes_supported", "response_modes_supported", "grant_types_supported", "acr_values_supported",
            "id_token_encryption_alg_values_supported", "id_token_encryption_enc_values_supported", "userinfo_signing_alg_values_supported",
            "userinfo_encryption_alg_values_supported", "userinfo_encryption_enc_values_supported",
            "request_object_signing_alg_values_supported", "request_object_encryption_alg_values_supported",
            "request_object_encryption_enc_values_supported", "token_endpoint_auth_methods_supported",
            "token_endpoint_auth_signing_alg_values_supported", "display_values_supported", "claim_types_supported", "claims_supported",
            "claims_locales_supported", "ui_locales_supported", "code_challenge_methods_supported"})
        fields.push_back(opt(name, strings()));
    for (const char *name : {"claims_parameter_supported", "request_parameter_supported", "request_uri_parameter_supported",
             "require_request_uri_registration", "client_id_metadata_document_supported",
             // Whether authorization responses carry `iss` (RFC 9207): dropped, a missing one would pass.
             "authorization_response_iss_parameter_supported"})
        fields.push_back(opt(name, boolean()));
    static const RulePtr rule = record(std::move(fields), Others::Trimmed);
    return *rule;
}

// client_id and redirect_uris are required, so registerClient throws when the server's answer
// leaves either out. `jwks` takes any JSON, as its content is not examined here.
const Rule &clientInformation()
{
    static const RulePtr rule =
        record({req("client_id", string()), opt("client_secret", string()), opt("client_id_issued_at", number()),
                   opt("client_secret_expires_at", number()), req("redirect_uris", arrayOf(safeUrl())),
                   opt("token_endpoint_auth_method", string()), opt("grant_types", strings()), opt("response_types", strings()),
                   opt("contacts", strings()), opt("client_name", string()), opt("scope", string()), opt("policy_uri", string()),
                   opt("software_id", string()), opt("software_version", string()), opt("software_statement", string()),
                   opt("client_uri", safeUrl()), opt("jwks_uri", safeUrl()), opt("logo_uri", safeUrl()), opt("tos_uri", safeUrl()),
                   opt("jwks", any())},
            Others::Trimmed);
    return *rule;
}

// expires_in must be a number, which is why checkedTokens converts numeric strings before it
// applies this rule. refresh_token is optional, and refreshTokens fills in the old one when it is
// missing.
const Rule &tokens()
{
    static const RulePtr rule = record({req("access_token", string()), req("token_type", string()), opt("id_token", string()),
                                           opt("expires_in", number()), opt("scope", string()), opt("refresh_token", string())},
        Others::Trimmed);
    return *rule;
}

// Only `error` is required. error_uri is a plain string, so a malformed address there does not
// cost readOAuthError the code itself.
const Rule &oauthErrorAnswer()
{
    static const RulePtr rule =
        record({req("error", string()), opt("error_description", string()), opt("error_uri", string())}, Others::Retained);
    return *rule;
}

} // namespace records
} // namespace corvanta::oauth
