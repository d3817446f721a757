#include "connections/AuthorizationRun.h"

#include "core/Error.h"
#include "host/HostHttpClient.h"
#include "oauth/OAuthClient.h"

#include <QFile>
#include <QPointer>
#include <QSaveFile>

#include <QCoro/QCoroSignal>

namespace corvanta {

namespace {

std::optional<Json> objectIn(const Json *state, const char *name)
{
    const Json *value = state ? member(*state, name) : nullptr;
    return value && value->is_object() ? std::optional<Json>(*value) : std::nullopt;
}

bool obtainedToken(const oauth::AuthStep &step)
{
    return step.verdict == oauth::StepVerdict::Passed
        && (step.name == QLatin1String(oauth::steps::kTokenRequest) || step.name == QLatin1String(oauth::steps::kRefresh));
}

} // namespace

QString authorizationRunStateText(AuthorizationRun::State state)
{
    switch (state) {
    case AuthorizationRun::State::Idle:
        return QStringLiteral("Not started");
    case AuthorizationRun::State::Paused:
        return QStringLiteral("Paused");
    case AuthorizationRun::State::Running:
        return QStringLiteral("Running");
    case AuthorizationRun::State::Authorized:
        return QStringLiteral("Authorized");
    case AuthorizationRun::State::Failed:
        return QStringLiteral("Failed");
    case AuthorizationRun::State::Cancelled:
        return QStringLiteral("Cancelled");
    }
    return {};
}

AuthorizationRun::AuthorizationRun(ConnectorSettings settings, QObject *parent) : QObject(parent), m_settings(std::move(settings))
{
    // What this run obtains is not kept with the configuration.
    m_settings.authorization.oauthRenewed = {};
    m_settings.authorization.traceAuthorization = [this](const QString &, const QString &url) { return newTrace(url); };
    m_connector = std::make_unique<Connector>(m_settings);
}

AuthorizationRun::~AuthorizationRun()
{
    // A run paused or waiting for the browser ends here; its traces stop calling back.
    m_cancelled = true;
    for (const oauth::AuthTracePtr &trace : m_traces) {
        trace->gate = {};
        trace->onStepStarted = {};
        trace->onStepFinished = {};
    }
    emit released();
}

oauth::AuthTracePtr AuthorizationRun::newTrace(const QString &serverUrl)
{
    auto trace = std::make_shared<oauth::AuthTrace>(serverUrl);
    QPointer<AuthorizationRun> guard(this);
    trace->gate = [guard](QString step) -> QCoro::Task<void> {
        if (!guard)
            throw Error(QString::fromLatin1(kAuthorizationCancelledMessage));
        auto holding = guard->hold(std::move(step));
        co_await holding;
    };
    const auto tell = [guard](const oauth::AuthStep &, int) {
        if (guard)
            emit guard->changed();
    };
    trace->onStepStarted = tell;
    trace->onStepFinished = tell;
    m_traces.push_back(trace);
    return trace;
}

QCoro::Task<void> AuthorizationRun::hold(QString step)
{
    if (m_cancelled)
        throw Error(QString::fromLatin1(kAuthorizationCancelledMessage));
    if (m_toEnd)
        co_return;
    QPointer<AuthorizationRun> self(this);
    m_pausedBefore = step;
    setState(State::Paused);
    auto waiting = qCoro(this, &AuthorizationRun::released);
    co_await waiting;
    if (!self || self->m_cancelled)
        throw Error(QString::fromLatin1(kAuthorizationCancelledMessage));
    self->m_pausedBefore.clear();
    self->setState(State::Running);
}

void AuthorizationRun::setState(State state, const QString &outcome)
{
    m_state = state;
    if (!outcome.isEmpty())
        m_outcome = outcome;
    emit changed();
}

void AuthorizationRun::start(const ConnectionConfig &config)
{
    if (m_state != State::Idle)
        return;
    m_serverUrl = config.url();
    m_configId = config.id();
    setState(State::Running);
    [](QPointer<AuthorizationRun> self, ConnectionConfig config) -> QCoro::Task<void> {
        try {
            auto running = self->run(std::move(config));
            co_await running;
        } catch (const std::exception &e) {
            if (self)
                self->setState(self->m_cancelled ? State::Cancelled : State::Failed, QString::fromUtf8(e.what()));
        }
    }(this, config);
}

QCoro::Task<void> AuthorizationRun::run(ConnectionConfig config)
{
    QPointer<AuthorizationRun> self(this);
    // A fresh run: the stored tokens and registrations would skip the steps worth watching.
    if (Json *http = config.json.contains("http") ? &config.json["http"] : nullptr; http && http->is_object())
        http->erase("oauth");
    std::optional<ConnectResult> result;
    try {
        auto connecting = m_connector->connectConfig(config);
        result = co_await connecting;
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        // The trace's own words (already masked) name the step; the exception may quote a server.
        const QString message = oauth::maskSecrets(u"text", QString::fromUtf8(e.what()));
        self->setState(self->m_cancelled ? State::Cancelled : State::Failed, message);
        co_return;
    }
    if (!self)
        co_return;
    bool token = false;
    for (const oauth::AuthStep &step : steps())
        token = token || obtainedToken(step);
    auto closing = m_connector->closeConnection(result->connectionId);
    co_await closing;
    if (!self)
        co_return;
    if (!token) {
        setState(State::Authorized, QStringLiteral("Connected without authorizing: the server did not ask for a token."));
        co_return;
    }
    auto refreshing = refresh(*result);
    co_await refreshing;
}

QCoro::Task<void> AuthorizationRun::refresh(ConnectResult result)
{
    QPointer<AuthorizationRun> self(this);
    const Json *oauthState = result.oauth && result.oauth->is_object() ? &*result.oauth : nullptr;
    const Json *tokens = oauthState ? member(*oauthState, "tokens") : nullptr;
    if (!tokens || !stringMember(*tokens, "refresh_token")) {
        setState(State::Authorized,
            QStringLiteral("Authorized: a token was obtained. No refresh token was issued, so there is no refresh to run."));
        co_return;
    }
    oauth::SessionProviderOptions options;
    options.seedTokens = *tokens;
    if (const auto issuer = stringMember(*oauthState, "tokenIssuer"))
        options.seedTokenIssuer = toQString(*issuer);
    options.seedClientInformation = objectIn(oauthState, "clientInformation");
    if (const auto issuer = stringMember(*oauthState, "clientIssuer"))
        options.seedClientIssuer = toQString(*issuer);
    options.seedRegistrations = objectIn(oauthState, "registrations");
    options.seedPreRegistered = objectIn(oauthState, "preRegistered");
    options.trace = newTrace(m_serverUrl);
    auto provider = std::make_shared<oauth::SessionOAuthProvider>(std::move(options));
    oauth::AuthorizationRequest request;
    request.serverUrl = m_serverUrl;
    request.fetch = m_settings.authorization.fetch ? m_settings.authorization.fetch : host::hostFetch();
    oauth::AuthResult outcome = oauth::AuthResult::Redirect;
    try {
        auto running = oauth::runAuthorization(provider, request);
        outcome = co_await running;
    } catch (const std::exception &e) {
        if (self)
            self->setState(self->m_cancelled ? State::Cancelled : State::Failed,
                QStringLiteral("The refresh failed: ") + oauth::maskSecrets(u"text", QString::fromUtf8(e.what())));
        co_return;
    }
    if (!self)
        co_return;
    bool refreshed = false;
    for (const oauth::AuthStep &step : provider->authTrace()->steps())
        refreshed = refreshed || (obtainedToken(step) && step.name == QLatin1String(oauth::steps::kRefresh));
    if (outcome == oauth::AuthResult::Authorized && refreshed)
        setState(State::Authorized, QStringLiteral("Authorized: a token was obtained, and refreshed."));
    else
        setState(State::Failed,
            QStringLiteral("Authorized, but the refresh token was not taken: the authorization server wants the "
                           "browser again."));
}

void AuthorizationRun::nextStep()
{
    if (m_state == State::Paused)
        emit released();
}

void AuthorizationRun::runToEnd()
{
    m_toEnd = true;
    nextStep();
    emit changed();
}

void AuthorizationRun::cancel()
{
    if (m_state != State::Paused && m_state != State::Running)
        return;
    m_cancelled = true;
    if (m_state == State::Paused)
        emit released();
    else
        m_connector->cancelAuthorization(m_configId); // waiting for the browser
}

QString AuthorizationRun::pendingStep() const
{
    if (m_state == State::Paused)
        return m_pausedBefore;
    if (m_state == State::Running && !m_traces.empty())
        return m_traces.back()->currentStep();
    return {};
}

std::vector<oauth::AuthStep> AuthorizationRun::steps() const
{
    std::vector<oauth::AuthStep> all;
    for (const oauth::AuthTracePtr &trace : m_traces)
        all.insert(all.end(), trace->steps().begin(), trace->steps().end());
    return all;
}

QString AuthorizationRun::transcript() const
{
    QString out = QStringLiteral("Authorization of %1\n\n").arg(oauth::maskSecrets(u"url", m_serverUrl));
    int number = 1;
    for (const oauth::AuthTracePtr &trace : m_traces) {
        out += trace->transcript(number);
        number += int(trace->steps().size());
    }
    if (!m_outcome.isEmpty())
        out += m_outcome + QLatin1Char('\n');
    return out;
}

std::optional<QString> AuthorizationRun::saveTranscript(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return file.errorString();
    file.write(transcript().toUtf8());
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace corvanta
