#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/Connector.h"
#include "oauth/AuthTrace.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace corvanta {

// One step-by-step run of a configuration's authorization, for the authorization view: the real
// flow on a connector of its own, held before each step until it is let go on. A fresh run:
// nothing saved is used (tokens, registrations) and nothing it obtains is kept. Once a token is
// obtained and came with a refresh token, the refresh is run too.
class AuthorizationRun : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, Paused, Running, Authorized, Failed, Cancelled };

    // `settings`: those of the app's connector (how the browser opens, the HTTP client).
    explicit AuthorizationRun(ConnectorSettings settings, QObject *parent = nullptr);
    ~AuthorizationRun() override;

    // Starts the run (once); it pauses before its first step unless run to the end.
    void start(const ConnectionConfig &config);
    // Lets the step the run is paused before go ahead.
    void nextStep();
    // Goes on without pausing again.
    void runToEnd();
    // Ends the run where it stands.
    void cancel();

    State state() const { return m_state; }
    bool runsToEnd() const { return m_toEnd; }
    QString serverUrl() const { return m_serverUrl; }
    // The step the run waits to begin (paused) or waits for (running); empty when none.
    QString pendingStep() const;
    // How the run ended; empty while it runs.
    QString outcome() const { return m_outcome; }
    // The steps so far, in order, every secret masked.
    std::vector<oauth::AuthStep> steps() const;
    // The whole run as text, every secret masked.
    QString transcript() const;
    // Writes the transcript; the reason when it could not.
    std::optional<QString> saveTranscript(const QString &path) const;

signals:
    void changed();
    // Internal: the paused step may go ahead (or the run was cancelled).
    void released();

private:
    QCoro::Task<void> run(ConnectionConfig config);
    QCoro::Task<void> hold(QString step);
    QCoro::Task<void> refresh(ConnectResult result);
    oauth::AuthTracePtr newTrace(const QString &serverUrl);
    void setState(State state, const QString &outcome = {});

    ConnectorSettings m_settings;
    std::unique_ptr<Connector> m_connector;
    std::vector<oauth::AuthTracePtr> m_traces;
    QString m_serverUrl;
    QString m_configId;
    QString m_pausedBefore;
    QString m_outcome;
    State m_state = State::Idle;
    bool m_toEnd = false;
    bool m_cancelled = false;
};

QString authorizationRunStateText(AuthorizationRun::State state);

} // namespace corvanta
