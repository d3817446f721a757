#include "connections/AuthorizedConnection.h"

#include "connections/Connector.h"

#include "host/HostHttpClient.h"
#include "mcp/McpClientSession.h"
#include "host/UrlOpener.h"
#include "oauth/OAuthClient.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <deque>

namespace corvanta {

namespace {

qint64 now() { return QDateTime::currentMSecsSinceEpoch(); }

ConnectResult resultOf(const LiveConnection &conn, Json oauth)
{
    ConnectResult result;
    result.connectionId = conn.id;
    result.serverInfo = conn.serverInfo;
    result.capabilities = conn.capabilities;
    result.instructions = conn.instructions;
    result.protocolVersion = conn.client ? toQString(conn.client->protocolVersion()) : QString();
    result.oauth = std::move(oauth);
    return result;
}

// No state, no such member and a member that is not an object all count as absent, so malformed
// stored data leads to a fresh authorization, not an error.
std::optional<Json> objectMember(const Json *state, const char *name)
{
    if (const Json *m = state ? member(*state, name) : nullptr; m && m->is_object())
        return *m;
    return std::nullopt;
}

// The loopback port in the redirect address the stored client was registered with.
std::optional<quint16> registeredLoopbackPort(const ConnectionConfig &config)
{
    const auto information = objectMember(config.oauth(), "clientInformation");
    const Json *uris = information ? member(*information, "redirect_uris") : nullptr;
    if (!uris || !uris->is_array())
        return std::nullopt;
    for (const Json &uri : *uris) {
        if (!uri.is_string())
            continue;
        const QUrl url(toQString(uri.get<std::string>()), QUrl::StrictMode);
        if (url.scheme() == QLatin1String("http") && url.host() == QLatin1String("localhost") && url.port() > 0 && url.path().isEmpty()
            && !url.hasQuery())
            return quint16(url.port());
    }
    return std::nullopt;
}

// A file the user named for a key or an assertion, read when connecting.
QByteArray readNamedFile(const QString &path, const char *what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("The %1 file %2 cannot be read: %3").arg(QLatin1String(what), path, file.errorString()));
    return file.readAll();
}

std::optional<oauth::MachineGrant> machineGrantOf(const ConnectionConfig &config)
{
    const AuthMode mode = config.authMode();
    if (!isMachineMode(mode))
        return std::nullopt;
    static const Json empty = Json::object();
    const Json &stored = config.machine() ? *config.machine() : empty;
    const auto text = [&stored](const char *name) -> std::optional<QString> {
        const auto value = stringMember(stored, name);
        if (!value || value->empty())
            return std::nullopt;
        return toQString(*value);
    };
    oauth::MachineGrant grant;
    grant.kind = mode == AuthMode::ClientCredentials ? oauth::MachineGrant::Kind::ClientSecret
        : mode == AuthMode::PrivateKeyJwt            ? oauth::MachineGrant::Kind::PrivateKeyJwt
        : mode == AuthMode::WorkloadIdentity         ? oauth::MachineGrant::Kind::WorkloadIdentity
                                                     : oauth::MachineGrant::Kind::Enterprise;
    grant.clientId = text("clientId").value_or(QString()).trimmed();
    grant.clientSecret = text("clientSecret");
    grant.secretMethod = text("secretMethod").value_or(QString());
    grant.signingAlgorithm = text("signingAlgorithm").value_or(QString());
    if (const auto key = text("privateKey"))
        grant.privateKeyPem = key->toUtf8();
    else if (const auto path = text("privateKeyFile"))
        grant.privateKeyPem = readNamedFile(*path, "private key");
    if (const auto assertion = text("assertion"))
        grant.assertion = assertion->trimmed();
    else if (const auto path = text("assertionFile"))
        grant.assertion = QString::fromUtf8(readNamedFile(*path, "assertion")).trimmed();
    grant.idpTokenEndpoint = text("idpTokenEndpoint").value_or(QString());
    grant.idpClientId = text("idpClientId").value_or(QString());
    grant.idpClientSecret = text("idpClientSecret");
    if (grant.clientId.isEmpty() && mode != AuthMode::WorkloadIdentity)
        throw Error(QStringLiteral("%1 needs a client id").arg(authModeText(mode)));
    if (mode == AuthMode::PrivateKeyJwt && grant.privateKeyPem.isEmpty())
        throw Error(QStringLiteral("private-key-jwt needs a private key (stored, or a key file)"));
    return grant;
}

oauth::ClientRegistration registrationOf(const ConnectionConfig &config)
{
    oauth::ClientRegistration registration;
    const Json *stored = config.clientRegistration();
    if (!stored)
        return registration;
    const auto text = [stored](const char *name) -> std::optional<QString> {
        const auto value = stringMember(*stored, name);
        if (!value || value->empty())
            return std::nullopt;
        return toQString(*value);
    };
    const QString mode = text("mode").value_or(QString::fromLatin1(kRegistrationAutomatic));
    if (mode == QLatin1String(kRegistrationPreRegistered))
        registration.mode = oauth::ClientRegistration::Mode::PreRegistered;
    else if (mode == QLatin1String(kRegistrationMetadataDocument))
        registration.mode = oauth::ClientRegistration::Mode::MetadataDocument;
    registration.clientId = text("clientId").value_or(QString()).trimmed();
    registration.clientSecret = text("clientSecret");
    registration.issuer = text("issuer");
    registration.metadataDocumentUrl = text("metadataDocumentUrl");
    return registration;
}

// A connected configuration that needs a new authorization: the browser again, on the redirect
// address the client was registered with.
QCoro::Task<oauth::RedirectOutcome> reauthorizeInBrowser(QPointer<Connector> connector, QString configId,
    std::weak_ptr<oauth::SessionOAuthProvider> weak, std::shared_ptr<std::deque<qint64>> runs, QString url)
{
    const qint64 started = now();
    while (!runs->empty() && started - runs->front() > kBrowserAuthorizationWindowMs)
        runs->pop_front();
    if (int(runs->size()) >= kBrowserAuthorizationsPerWindow)
        throw Error(QString::fromLatin1(kTooManyAuthorizationsMessage));
    runs->push_back(started);
    const auto provider = weak.lock();
    if (!provider)
        throw Error(QStringLiteral("Not connected"));
    const int port = QUrl(provider->redirectUrl()).port();
    const QString state = provider->state();
    auto starting = oauth::startLoopbackAuthorization(port > 0 ? std::optional<quint16>(quint16(port)) : std::nullopt);
    const std::shared_ptr<oauth::LoopbackRedirect> redirect = co_await starting;
    std::exception_ptr failure;
    oauth::RedirectOutcome code;
    try {
        if (!connector)
            throw Error(QStringLiteral("Not connected"));
        auto browsing = connector->codeFromBrowser(configId, redirect, url, state);
        code = co_await browsing;
    } catch (...) {
        failure = std::current_exception();
    }
    auto stopping = redirect->done();
    co_await stopping;
    if (failure)
        std::rethrow_exception(failure);
    co_return code;
}

// The transports' authorization: while connecting, a browser step ends the pass (the attempt
// takes over); once connected, the browser runs then and there and the request is retried.
QCoro::Task<oauth::AuthResult> authorizeInSession(oauth::OAuthProviderPtr provider, oauth::AuthorizationRequest request)
{
    auto running = oauth::runAuthorization(provider, request);
    oauth::AuthResult result = co_await running;
    const auto session = std::dynamic_pointer_cast<oauth::SessionOAuthProvider>(provider);
    if (!session || !session->authorizeInBrowser)
        co_return result;
    if (result == oauth::AuthResult::Redirect && session->authorizationUrl) {
        const auto authorizeInBrowser = session->authorizeInBrowser;
        auto browsing = authorizeInBrowser(*session->authorizationUrl);
        const oauth::RedirectOutcome back = co_await browsing;
        request.authorizationCode = back.code;
        request.responseIssuer = back.iss;
        auto exchanging = oauth::runAuthorization(provider, request);
        result = co_await exchanging;
    }
    if (result == oauth::AuthResult::Authorized && session->authorizationRenewed)
        session->authorizationRenewed();
    co_return result;
}

} // namespace

oauth::Authorizer sessionAuthorizer() { return &authorizeInSession; }

Json oauthStateOf(const oauth::SessionOAuthProvider &provider)
{
    Json state = Json::object();
    if (const auto info = provider.clientInformation())
        state["clientInformation"] = *info;
    if (const auto issuer = provider.clientIssuer())
        state["clientIssuer"] = toStd(*issuer);
    if (!provider.registrations().empty())
        state["registrations"] = provider.registrations();
    if (provider.preRegistered())
        state["preRegistered"] = *provider.preRegistered();
    // DPoP-bound tokens are bound to a key that lives only as long as the connection: kept, they
    // could never be used again.
    if (provider.dpopProver())
        return state;
    if (const auto tokens = provider.tokens())
        state["tokens"] = *tokens;
    if (const auto issuer = provider.tokenIssuer())
        state["tokenIssuer"] = toStd(*issuer);
    return state;
}

host::FetchFn Connector::fetchFn() const { return m_settings.authorization.fetch ? m_settings.authorization.fetch : host::hostFetch(); }

// Opens the authorization URL and waits on `redirect` for the code; the user may cancel the
// wait, and it ends on its own with the pending session's lifetime.
QCoro::Task<oauth::RedirectOutcome> Connector::codeFromBrowser(
    QString configId, std::shared_ptr<oauth::LoopbackRedirect> redirect, QString url, QString state)
{
    QPointer<Connector> self(this);
    const AuthorizedConnectionSettings settings = m_settings.authorization;
    m_waiting.insert(configId, redirect.get());
    QTimer::singleShot(std::chrono::milliseconds(settings.waitLimitMs), redirect.get(),
        [r = redirect.get()] { r->abandon(QString::fromLatin1(kAuthorizationTimedOutMessage)); });
    std::exception_ptr failure;
    oauth::RedirectOutcome code;
    try {
        const BrowserOpener open =
            settings.openBrowser ? settings.openBrowser : BrowserOpener([](QString u) { return host::UrlOpener::open(u); });
        auto opening = open(url);
        co_await opening;
        auto waitingForCode = redirect->waitForCode();
        std::exception_ptr refused;
        oauth::RedirectOutcome back;
        try {
            back = co_await waitingForCode;
        } catch (...) {
            refused = std::current_exception();
        }
        // The user is back from the browser: the app shows how it went.
        if (settings.browserReturned)
            settings.browserReturned();
        if (refused)
            std::rethrow_exception(refused);
        if (back.state != state)
            throw Error(QString::fromLatin1(kStateMismatchMessage));
        code = back;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && self->m_waiting.value(configId) == redirect.get())
        self->m_waiting.remove(configId);
    if (failure)
        std::rethrow_exception(failure);
    co_return code;
}

// From now on the provider authorizes through the browser by itself and reports new tokens.
void Connector::keepAuthorizing(const ConnectionConfig &config, const oauth::SessionOAuthProviderPtr &provider)
{
    if (!provider)
        return;
    const QString configId = config.id();
    std::weak_ptr<oauth::SessionOAuthProvider> weak = provider;
    auto runs = std::make_shared<std::deque<qint64>>();
    QPointer<Connector> self(this);
    provider->authorizeInBrowser = [self, configId, weak, runs](
                                       QString url) { return reauthorizeInBrowser(self, configId, weak, runs, std::move(url)); };
    provider->authorizationRenewed = [self, configId, weak] {
        const auto p = weak.lock();
        if (p && self && self->m_settings.authorization.oauthRenewed)
            self->m_settings.authorization.oauthRenewed(configId, oauthStateOf(*p));
    };
}

QCoro::Task<SessionOutcome> Connector::connectOrRequireAuth(ConnectionConfig config, QString redirectUrl)
{
    SessionOutcome outcome;
    if (!config.usesOAuth()) {
        auto opening = openLiveConnection(config);
        outcome.conn = co_await opening;
        co_return outcome;
    }
    const QString sessionId = oauth::createState();
    const Json *stored = config.oauth();
    oauth::SessionProviderOptions options;
    options.redirectUrl = redirectUrl;
    options.state = sessionId;
    options.scope = config.scope();
    options.seedClientInformation = objectMember(stored, "clientInformation");
    if (const auto issuer = stored ? stringMember(*stored, "clientIssuer") : std::nullopt)
        options.seedClientIssuer = toQString(*issuer);
    options.seedRegistrations = objectMember(stored, "registrations");
    options.seedPreRegistered = objectMember(stored, "preRegistered");
    options.registration = registrationOf(config);
    options.seedTokens = objectMember(stored, "tokens");
    if (const auto issuer = stored ? stringMember(*stored, "tokenIssuer") : std::nullopt)
        options.seedTokenIssuer = toQString(*issuer);
    options.forceConsent = config.forceConsent();
    options.machineGrant = machineGrantOf(config);
    options.dpop = config.authMode() == AuthMode::OAuthDpop;
    if (m_settings.authorization.traceAuthorization)
        options.trace = m_settings.authorization.traceAuthorization(config.id(), config.url());
    auto provider = std::make_shared<oauth::SessionOAuthProvider>(std::move(options));

    std::exception_ptr failure;
    try {
        auto opening = openLiveConnection(config, provider);
        outcome.conn = co_await opening;
        outcome.oauth = oauthStateOf(*provider);
        outcome.provider = provider;
        co_return outcome;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!provider->authorizationUrl)
        std::rethrow_exception(failure);
    outcome.pending = {provider, config, config.url(), now()};
    outcome.kind = SessionOutcome::Kind::AuthRequired;
    outcome.authorizationUrl = *provider->authorizationUrl;
    outcome.oauthSessionId = sessionId;
    co_return outcome;
}

QCoro::Task<FinishedAuthorization> Connector::finishAuthorization(PendingOAuthSession pending, QString code, std::optional<QString> iss)
{
    if (!pending.provider || now() - pending.createdAt > kPendingSessionLifetimeMs)
        throw Error(QStringLiteral("OAuth session not found or expired. Try connecting again."));
    const PendingOAuthSession *session = &pending;
    oauth::AuthorizationRequest request;
    request.serverUrl = session->serverUrl;
    request.authorizationCode = code;
    request.responseIssuer = iss;
    request.scope = session->config.scope();
    // Metadata that only the challenge pointed to is not found again at the well-known places.
    request.resourceMetadataUrl = session->provider->resourceMetadataUrl();
    request.fetch = fetchFn();
    QPointer<Connector> self(this);
    auto running = oauth::runAuthorization(session->provider, request);
    if (co_await running != oauth::AuthResult::Authorized)
        throw Error(QStringLiteral("Authorization did not complete"));
    if (!self)
        throw Error(QStringLiteral("Not connected"));
    auto opening = openLiveConnection(session->config, session->provider);
    FinishedAuthorization finished;
    finished.conn = co_await opening;
    finished.provider = session->provider;
    finished.oauth = oauthStateOf(*session->provider);
    co_return finished;
}

QCoro::Task<ConnectResult> Connector::runAuthorizedAttempt(ConnectionConfig config, std::function<void()> authorizing)
{
    QPointer<Connector> self(this);
    // A machine-to-machine grant never needs the browser, nor a loopback address to come back to.
    if (isMachineMode(config.authMode())) {
        auto trying = connectOrRequireAuth(config, QString());
        const SessionOutcome outcome = co_await trying;
        if (!self)
            throw Error(QStringLiteral("Not connected"));
        if (outcome.kind != SessionOutcome::Kind::Connected)
            throw Error(QStringLiteral("Authorization did not complete"));
        keepAuthorizing(config, outcome.provider);
        co_return resultOf(*outcome.conn, outcome.oauth);
    }
    // The port the stored client was registered with, while it is free: the registration stays valid.
    std::shared_ptr<oauth::LoopbackRedirect> redirect;
    if (const auto port = registeredLoopbackPort(config)) {
        try {
            auto reusing = oauth::startLoopbackAuthorization(*port);
            redirect = co_await reusing;
        } catch (const host::LoopbackError &) {
            // Taken: a new port, and the client registers again for it when the browser is needed.
        }
    }
    if (!redirect) {
        auto starting = oauth::startLoopbackAuthorization();
        redirect = co_await starting;
    }
    const QString configId = config.id();
    std::exception_ptr failure;
    std::optional<ConnectResult> result;
    try {
        // Each step below runs on this connector: one that has gone ends the attempt.
        if (!self)
            throw Error(QStringLiteral("Not connected"));
        auto trying = connectOrRequireAuth(config, redirect->redirectUrl());
        const SessionOutcome outcome = co_await trying;
        if (!self)
            throw Error(QStringLiteral("Not connected"));
        if (outcome.kind == SessionOutcome::Kind::Connected) {
            keepAuthorizing(config, outcome.provider);
            result = resultOf(*outcome.conn, outcome.oauth);
        } else {
            if (authorizing)
                authorizing();
            auto browsing = codeFromBrowser(configId, redirect, outcome.authorizationUrl, outcome.oauthSessionId);
            const oauth::RedirectOutcome back = co_await browsing;
            if (!self)
                throw Error(QStringLiteral("Not connected"));
            auto finishing = finishAuthorization(outcome.pending, back.code, back.iss);
            const FinishedAuthorization finished = co_await finishing;
            if (!self)
                throw Error(QStringLiteral("Not connected"));
            keepAuthorizing(config, finished.provider);
            result = resultOf(*finished.conn, finished.oauth);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    auto stopping = redirect->done();
    co_await stopping;
    if (failure)
        std::rethrow_exception(failure);
    co_return *result;
}

bool Connector::cancelAuthorization(const QString &configId)
{
    const QPointer<oauth::LoopbackRedirect> redirect = m_waiting.value(configId);
    if (!redirect)
        return false;
    redirect->abandon(QString::fromLatin1(kAuthorizationCancelledMessage));
    return true;
}

} // namespace corvanta
