#include "oauth/SessionOAuthProvider.h"

#include "oauth/Dpop.h"

#include "oauth/OAuthClient.h"

#include <QUrl>

#include <QCoro/QCoroSignal>

namespace corvanta::oauth {

SessionOAuthProvider::SessionOAuthProvider(SessionProviderOptions options)
    : m_redirectUrl(std::move(options.redirectUrl)), m_state(std::move(options.state)),
      m_clientName(options.clientName.value_or(QStringLiteral("Corvanta"))), m_scope(options.scope.value_or(QString())),
      m_forceConsent(options.forceConsent.value_or(true)), m_clientInformation(std::move(options.seedClientInformation)),
      m_clientIssuer(std::move(options.seedClientIssuer)), m_registration(std::move(options.registration)),
      m_preRegistered(std::move(options.seedPreRegistered)), m_tokens(std::move(options.seedTokens)),
      m_tokenIssuer(std::move(options.seedTokenIssuer)), m_machineGrant(std::move(options.machineGrant)),
      m_dpop(options.dpop ? std::make_shared<DpopProver>() : nullptr)
{
    m_trace = std::move(options.trace);
    if (options.seedRegistrations && options.seedRegistrations->is_object())
        for (const auto &[issuer, information] : options.seedRegistrations->items())
            if (information.is_object())
                m_registrations[issuer] = information;
    // The current client, when its issuer is known, is one of the registrations.
    if (m_clientInformation && m_clientIssuer && !m_registrations.contains(toStd(*m_clientIssuer)))
        m_registrations[toStd(*m_clientIssuer)] = *m_clientInformation;
    if (m_registration.mode == ClientRegistration::Mode::Automatic && !m_registration.metadataDocumentUrl)
        m_registration.metadataDocumentUrl = applicationClientMetadataDocumentUrl();
}

std::optional<Json> SessionOAuthProvider::clientInformationFor(const QString &issuer) const
{
    if (const Json *held = member(m_registrations, toStd(issuer).c_str()); held && held->is_object())
        return *held;
    if (m_clientIssuer && *m_clientIssuer == issuer)
        return m_clientInformation;
    return std::nullopt;
}

void SessionOAuthProvider::saveClientInformationFor(const QString &issuer, const Json &information)
{
    m_registrations[toStd(issuer)] = information;
    m_clientInformation = information;
    m_clientIssuer = issuer;
}

std::optional<QString> SessionOAuthProvider::preRegisteredClientIssuer(const QString &clientId) const
{
    if (!m_preRegistered || stringMember(*m_preRegistered, "clientId") != std::optional<std::string>(toStd(clientId)))
        return std::nullopt;
    const auto issuer = stringMember(*m_preRegistered, "issuer");
    return issuer ? std::optional<QString>(toQString(*issuer)) : std::nullopt;
}

void SessionOAuthProvider::savePreRegisteredClientIssuer(const QString &clientId, const QString &issuer)
{
    m_preRegistered = Json{{"clientId", toStd(clientId)}, {"issuer", toStd(issuer)}};
}

std::optional<QString> applicationClientMetadataDocumentUrl()
{
    const QString url = QStringLiteral(CORVANTA_CLIENT_METADATA_DOCUMENT_URL);
    return url.isEmpty() ? std::nullopt : std::optional<QString>(url);
}

Json SessionOAuthProvider::clientMetadata() const
{
    Json metadata = {{"client_name", toStd(m_clientName)}, {"redirect_uris", Json::array({toStd(m_redirectUrl)})},
        {"grant_types", Json::array({"authorization_code", "refresh_token"})}, {"response_types", Json::array({"code"})},
        {"token_endpoint_auth_method", "none"},
        // A desktop client with a loopback redirect: OpenID servers would otherwise take it for a web client.
        {"application_type", "native"}};
    if (!m_scope.isEmpty())
        metadata["scope"] = toStd(m_scope);
    return metadata;
}

void SessionOAuthProvider::redirectToAuthorization(const QString &url)
{
    QString final = url;
    // A prompt already in the URL wins over the forced consent.
    if (m_forceConsent && !queryParameter(url, QStringLiteral("prompt")))
        final = setQueryParameters(url, {{QStringLiteral("prompt"), QStringLiteral("consent")}});
    authorizationUrl = final;
}

QString SessionOAuthProvider::codeVerifier() const
{
    if (!m_codeVerifier)
        throw Error(QStringLiteral("No PKCE code verifier saved for this OAuth session"));
    return *m_codeVerifier;
}

std::variant<RedirectOutcome, QString> readRedirect(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return url.isValid() ? QStringLiteral("Invalid URL: ") + text : url.errorString();
    const auto error = queryParameter(text, QStringLiteral("error"));
    if (error && !error->isEmpty()) {
        const auto description = queryParameter(text, QStringLiteral("error_description"));
        return description ? *description : *error;
    }
    const auto code = queryParameter(text, QStringLiteral("code"));
    if (!code || code->isEmpty())
        return QStringLiteral("Authorization callback had no code parameter.");
    return RedirectOutcome{
        *code, queryParameter(text, QStringLiteral("state")).value_or(QString()), queryParameter(text, QStringLiteral("iss"))};
}

QCoro::Task<std::shared_ptr<LoopbackRedirect>> startLoopbackAuthorization(std::optional<quint16> port)
{
    auto redirect = std::make_shared<LoopbackRedirect>();
    auto *listener = new host::LoopbackListener();
    host::LoopbackSettings settings;
    if (port)
        settings.ports = {*port};
    // Until the stopped signal is connected below, nothing else deletes the parentless listener,
    // so a failed start must do it here.
    try {
        redirect->m_port = listener->start(settings);
    } catch (...) {
        delete listener;
        throw;
    }
    redirect->m_listener = listener;
    redirect->m_redirectUrl = QStringLiteral("http://localhost:%1").arg(redirect->m_port);
    LoopbackRedirect *raw = redirect.get();
    // The listener can outlive the redirect. With raw as the context object, Qt drops these
    // connections when the redirect is destroyed.
    QObject::connect(listener, &host::LoopbackListener::urlReceived, raw, [raw](const QString &url) { raw->settle(readRedirect(url)); });
    QObject::connect(listener, &host::LoopbackListener::invalidUrl, raw, [raw](const QString &error) { raw->settle(error); });
    QObject::connect(listener, &host::LoopbackListener::stopped, listener, &QObject::deleteLater);
    co_return redirect;
}

void LoopbackRedirect::settle(std::variant<RedirectOutcome, QString> outcome)
{
    if (m_outcome)
        return; // only the first report counts
    // Stored before the signal, because a waiter resumed by it reads m_outcome.
    m_outcome = std::move(outcome);
    emit settled();
}

void LoopbackRedirect::abandon(const QString &message) { settle(message); }

QCoro::Task<RedirectOutcome> LoopbackRedirect::waitForCode()
{
    // An outcome that arrived before this call is used directly; its signal has already passed and
    // would never wake the wait. The redirect must stay alive until the wait ends.
    if (!m_outcome) {
        auto waiting = qCoro(this, &LoopbackRedirect::settled);
        co_await waiting;
    }
    if (const auto *failure = std::get_if<QString>(&*m_outcome))
        throw Error(*failure);
    co_return std::get<RedirectOutcome>(*m_outcome);
}

QCoro::Task<void> LoopbackRedirect::done()
{
    if (m_listener) {
        // From here on the listener can't settle anything, so a wait still pending needs abandon
        // to end it.
        QObject::disconnect(m_listener, nullptr, this, nullptr);
        if (m_listener->isListening()) {
            try {
                auto cancelling = host::LoopbackListener::cancel(m_port);
                co_await cancelling;
            } catch (const std::exception &) {
                // Already stopped: nothing listens there any more.
            }
        }
    }
}

} // namespace corvanta::oauth
