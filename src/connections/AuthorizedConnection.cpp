#include "connections/AuthorizedConnection.h"

#include "connections/RemoteConnections.h"
#include "core/LiveId.h"
#include "host/HostHttpClient.h"
#include "host/UrlOpener.h"
#include "oauth/OAuthClient.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QTimer>

namespace corvanta {

namespace {

QHash<QString, PendingOAuthSession> &sessions()
{
    static QHash<QString, PendingOAuthSession> map;
    return map;
}

AuthorizedConnectionSettings &settings()
{
    static AuthorizedConnectionSettings s;
    return s;
}

// The loopback redirect of each configuration whose attempt waits for the browser.
QHash<QString, QPointer<oauth::LoopbackRedirect>> &waiting()
{
    static QHash<QString, QPointer<oauth::LoopbackRedirect>> map;
    return map;
}

host::FetchFn fetchFn() { return settings().fetch ? settings().fetch : host::hostFetch(); }

qint64 now() { return QDateTime::currentMSecsSinceEpoch(); }

ConnectResult resultOf(const LiveConnection &conn, Json oauth)
{
    ConnectResult result;
    result.connectionId = conn.id;
    result.serverInfo = conn.serverInfo;
    result.capabilities = conn.capabilities;
    result.instructions = conn.instructions;
    result.oauth = std::move(oauth);
    return result;
}

std::optional<Json> objectMember(const Json *state, const char *name)
{
    if (const Json *m = state ? member(*state, name) : nullptr; m && m->is_object())
        return *m;
    return std::nullopt;
}

} // namespace

namespace pendingSessions {
void store(const QString &id, PendingOAuthSession session) { sessions().insert(id, std::move(session)); }
std::optional<PendingOAuthSession> find(const QString &id)
{
    const auto it = sessions().constFind(id);
    if (it == sessions().constEnd())
        return std::nullopt;
    return *it;
}
void remove(const QString &id) { sessions().remove(id); }
void prune(qint64 nowMs)
{
    sessions().removeIf([nowMs](const auto &entry) { return nowMs - entry.value().createdAt > kPendingSessionLifetimeMs; });
}
int count() { return int(sessions().size()); }
} // namespace pendingSessions

Json oauthStateOf(const oauth::SessionOAuthProvider &provider)
{
    Json state = Json::object();
    if (const auto info = provider.clientInformation())
        state["clientInformation"] = *info;
    if (const auto tokens = provider.tokens())
        state["tokens"] = *tokens;
    if (const auto issuer = provider.tokenIssuer())
        state["tokenIssuer"] = toStd(*issuer);
    return state;
}

QCoro::Task<SessionOutcome> connectOrRequireAuth(ConnectionConfig config, QString redirectUrl)
{
    SessionOutcome outcome;
    if (config.transport() == QLatin1String("stdio") || config.authMode() != QLatin1String("oauth")) {
        auto opening = openLiveConnection(config);
        outcome.conn = co_await opening;
        co_return outcome;
    }
    pendingSessions::prune(now());
    const QString sessionId = makeLiveId(QStringLiteral("oauth"));
    const Json *stored = config.oauth();
    oauth::SessionProviderOptions options;
    options.redirectUrl = redirectUrl;
    options.state = sessionId;
    options.scope = config.scope();
    options.seedClientInformation = objectMember(stored, "clientInformation");
    options.seedTokens = objectMember(stored, "tokens");
    if (const auto issuer = stored ? stringMember(*stored, "tokenIssuer") : std::nullopt)
        options.seedTokenIssuer = toQString(*issuer);
    options.forceConsent = config.forceConsent();
    auto provider = std::make_shared<oauth::SessionOAuthProvider>(std::move(options));

    std::exception_ptr failure;
    try {
        auto opening = openLiveConnection(config, provider);
        outcome.conn = co_await opening;
        outcome.oauth = oauthStateOf(*provider);
        co_return outcome;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!provider->authorizationUrl)
        std::rethrow_exception(failure);
    pendingSessions::store(sessionId, {provider, config, config.url(), now()});
    outcome.kind = SessionOutcome::Kind::AuthRequired;
    outcome.authorizationUrl = *provider->authorizationUrl;
    outcome.oauthSessionId = sessionId;
    co_return outcome;
}

QCoro::Task<FinishedAuthorization> finishAuthorization(QString sessionId, QString code)
{
    const auto session = pendingSessions::find(sessionId);
    if (!session)
        throw Error(QStringLiteral("OAuth session not found or expired. Try connecting again."));
    oauth::AuthorizationRequest request;
    request.serverUrl = session->serverUrl;
    request.authorizationCode = code;
    request.scope = session->config.scope();
    request.fetch = fetchFn();
    auto running = oauth::runAuthorization(session->provider, request);
    if (co_await running != oauth::AuthResult::Authorized)
        throw Error(QStringLiteral("Authorization did not complete"));
    auto opening = openLiveConnection(session->config, session->provider);
    FinishedAuthorization finished;
    finished.conn = co_await opening;
    pendingSessions::remove(sessionId);
    finished.oauth = oauthStateOf(*session->provider);
    co_return finished;
}

QCoro::Task<ConnectResult> runAuthorizedAttempt(ConnectionConfig config, std::function<void()> authorizing)
{
    auto starting = oauth::startLoopbackAuthorization();
    const std::shared_ptr<oauth::LoopbackRedirect> redirect = co_await starting;
    const QString configId = config.id();
    std::exception_ptr failure;
    std::optional<ConnectResult> result;
    try {
        auto trying = connectOrRequireAuth(config, redirect->redirectUrl());
        const SessionOutcome outcome = co_await trying;
        if (outcome.kind == SessionOutcome::Kind::Connected) {
            result = resultOf(*outcome.conn, outcome.oauth);
        } else {
            if (authorizing)
                authorizing();
            // The wait ends with the pending session's lifetime, or when the user cancels it.
            waiting().insert(configId, redirect.get());
            QTimer::singleShot(std::chrono::milliseconds(settings().waitLimitMs), redirect.get(), [r = redirect.get()] {
                r->abandon(QString::fromLatin1(kAuthorizationTimedOutMessage));
            });
            const BrowserOpener open = settings().openBrowser ? settings().openBrowser : BrowserOpener([](QString url) { return host::UrlOpener::open(std::move(url)); });
            auto opening = open(outcome.authorizationUrl);
            co_await opening;
            auto waitingForCode = redirect->waitForCode();
            const oauth::RedirectOutcome back = co_await waitingForCode;
            if (back.state != outcome.oauthSessionId)
                throw Error(QString::fromLatin1(kStateMismatchMessage));
            auto finishing = finishAuthorization(outcome.oauthSessionId, back.code);
            const FinishedAuthorization finished = co_await finishing;
            result = resultOf(*finished.conn, finished.oauth);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (waiting().value(configId) == redirect.get())
        waiting().remove(configId);
    auto stopping = redirect->done();
    co_await stopping;
    if (failure)
        std::rethrow_exception(failure);
    co_return *result;
}

bool cancelAuthorization(const QString &configId)
{
    const QPointer<oauth::LoopbackRedirect> redirect = waiting().value(configId);
    if (!redirect)
        return false;
    redirect->abandon(QString::fromLatin1(kAuthorizationCancelledMessage));
    return true;
}

void installAuthorizedConnections(AuthorizedConnectionSettings s)
{
    settings() = std::move(s);
    setAuthorizedAttempt(&runAuthorizedAttempt);
    setRemoteAuthorizer(&oauth::runAuthorization);
}

} // namespace corvanta
