#pragma once

#include "host/LoopbackListener.h"
#include "oauth/OAuthProvider.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <variant>

namespace corvanta::oauth {

struct SessionProviderOptions
{
    QString redirectUrl;
    AuthTracePtr trace;
    QString state;
    std::optional<QString> clientName;
    std::optional<QString> scope;
    std::optional<Json> seedClientInformation;
    // The issuer seedClientInformation came from; none (stored before registrations were keyed):
    // it is presented to no authorization server, and the client registers again.
    std::optional<QString> seedClientIssuer;
    // Dynamic registrations by issuer.
    std::optional<Json> seedRegistrations;
    // {clientId, issuer}: where a pre-registered client was first used.
    std::optional<Json> seedPreRegistered;
    ClientRegistration registration;
    std::optional<Json> seedTokens;
    std::optional<QString> seedTokenIssuer;
    std::optional<bool> forceConsent;
    // A machine-to-machine connection's grant.
    std::optional<MachineGrant> machineGrant;
    // DPoP-bound tokens, with a key made for this provider.
    bool dpop = false;
};

struct RedirectOutcome
{
    QString code;
    QString state;
    // The `iss` parameter (RFC 9207); none when absent.
    std::optional<QString> iss;
};

// The in-memory provider of one OAuth connection attempt.
class SessionOAuthProvider : public OAuthProvider
{
public:
    explicit SessionOAuthProvider(SessionProviderOptions options);

    QString redirectUrl() const override { return m_redirectUrl; }
    AuthTracePtr authTrace() const override { return m_trace; }
    Json clientMetadata() const override;
    QString state() const override { return m_state; }
    std::optional<Json> clientInformation() const override { return m_clientInformation; }
    void saveClientInformation(const Json &information) override { m_clientInformation = information; }
    std::optional<Json> tokens() const override { return m_tokens; }
    void saveTokens(const Json &tokens) override { m_tokens = tokens; }
    void redirectToAuthorization(const QString &url) override;
    void saveCodeVerifier(const QString &verifier) override { m_codeVerifier = verifier; }
    QString codeVerifier() const override;
    std::optional<QString> tokenIssuer() const override { return m_tokenIssuer; }
    void saveTokenIssuer(const QString &issuer) override { m_tokenIssuer = issuer; }
    std::optional<QString> resourceMetadataUrl() const override { return m_resourceMetadataUrl; }
    void saveResourceMetadataUrl(const std::optional<QString> &url) override { m_resourceMetadataUrl = url; }
    std::optional<Json> clientInformationFor(const QString &issuer) const override;
    void saveClientInformationFor(const QString &issuer, const Json &information) override;
    ClientRegistration clientRegistration() const override { return m_registration; }
    std::optional<AuthorizationIssuer> authorizationIssuer() const override { return m_authorizationIssuer; }
    void saveAuthorizationIssuer(const AuthorizationIssuer &issuer) override { m_authorizationIssuer = issuer; }
    std::optional<QString> preRegisteredClientIssuer(const QString &clientId) const override;
    void savePreRegisteredClientIssuer(const QString &clientId, const QString &issuer) override;
    std::optional<QString> requestedScope() const override { return m_requestedScope; }
    void saveRequestedScope(const std::optional<QString> &scope) override { m_requestedScope = scope; }
    std::optional<MachineGrant> machineGrant() const override { return m_machineGrant; }
    std::shared_ptr<DpopProver> dpopProver() const override { return m_dpop; }

    // The issuer clientInformation() came from, when known.
    std::optional<QString> clientIssuer() const { return m_clientIssuer; }
    // Dynamic registrations by issuer (an object; empty when none).
    const Json &registrations() const { return m_registrations; }
    // {clientId, issuer} of the pre-registered client, once used; none before.
    const std::optional<Json> &preRegistered() const { return m_preRegistered; }

    // Set once an authorization pass asked for the browser.
    std::optional<QString> authorizationUrl;
    // Set once connected: a later authorization (more scope, a token the server no longer
    // takes) runs through the browser then and there, and this returns the redirect's outcome.
    std::function<QCoro::Task<RedirectOutcome>(QString authorizationUrl)> authorizeInBrowser;
    // Called when such a later authorization (or refresh) has new tokens to keep.
    std::function<void()> authorizationRenewed;

private:
    AuthTracePtr m_trace;
    QString m_redirectUrl;
    QString m_state;
    QString m_clientName;
    QString m_scope;
    bool m_forceConsent;
    std::optional<Json> m_clientInformation;
    std::optional<QString> m_clientIssuer;
    Json m_registrations = Json::object();
    ClientRegistration m_registration;
    std::optional<Json> m_preRegistered;
    std::optional<AuthorizationIssuer> m_authorizationIssuer;
    std::optional<QString> m_requestedScope;
    std::optional<Json> m_tokens;
    std::optional<QString> m_tokenIssuer;
    std::optional<MachineGrant> m_machineGrant;
    std::shared_ptr<DpopProver> m_dpop;
    std::optional<QString> m_codeVerifier;
    std::optional<QString> m_resourceMetadataUrl;
};
using SessionOAuthProviderPtr = std::shared_ptr<SessionOAuthProvider>;

// One started loopback listener and the outcome of the first redirect it reports.
class LoopbackRedirect : public QObject
{
    Q_OBJECT
public:
    QString redirectUrl() const { return m_redirectUrl; }
    quint16 port() const { return m_port; }
    // The outcome of the first report (the same however often asked); throws its failure.
    QCoro::Task<RedirectOutcome> waitForCode();
    // Ends a wait that has not settled yet with `message` (time limit, cancel by the user).
    void abandon(const QString &message);
    // Stops the listener; never fails.
    QCoro::Task<void> done();

signals:
    void settled();

private:
    friend QCoro::Task<std::shared_ptr<LoopbackRedirect>> startLoopbackAuthorization(std::optional<quint16> port);
    void settle(std::variant<RedirectOutcome, QString> outcome);

    QPointer<host::LoopbackListener> m_listener;
    quint16 m_port = 0;
    QString m_redirectUrl;
    std::optional<std::variant<RedirectOutcome, QString>> m_outcome;
};

// The application's own client ID metadata document URL, used in automatic registration where an
// authorization server takes such documents; none when this build names none.
std::optional<QString> applicationClientMetadataDocumentUrl();

// Starts a listener (on `port` when given); its redirect URL is "http://localhost:<port>".
QCoro::Task<std::shared_ptr<LoopbackRedirect>> startLoopbackAuthorization(std::optional<quint16> port = std::nullopt);

// The outcome a redirect URL carries: code and state, or the failure text.
std::variant<RedirectOutcome, QString> readRedirect(const QString &url);

} // namespace corvanta::oauth
