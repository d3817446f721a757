#pragma once

#include "host/Fetch.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A step-by-step record of one authorization: each HTTP exchange of the flow, what was checked
// and the verdict, with every secret masked before it is kept.
namespace corvanta::oauth {

inline constexpr const char *kMasked = "••••••";

// Whether a header, JSON member, form field or query parameter of this name carries a secret.
bool isSecretName(QStringView name);
// Masks the secrets a text can carry: `kind` says how it is read ("header:<name>", "json", "form",
// "url", "body": JSON or a form as it parses, "text": name=value and "name": "value" anywhere).
// Any other kind is returned as given.
QString maskSecrets(QStringView kind, const QString &text);

struct AuthCheck
{
    QString what;
    bool passed = false;
};

struct AuthExchange
{
    QString method;
    QString url;
    host::HeaderList requestHeaders;
    QString requestBody;
    int status = 0; // 0: no answer
    host::HeaderList responseHeaders;
    QString responseBody;
    QString failure; // the HTTP client's error, if it had one
};

enum class StepVerdict { Running, Passed, Failed };

struct AuthStep
{
    QString name;
    std::vector<AuthExchange> exchanges;
    std::vector<AuthCheck> checks;
    StepVerdict verdict = StepVerdict::Running;
    QString outcome;
};

class AuthTrace : public std::enable_shared_from_this<AuthTrace>
{
public:
    explicit AuthTrace(QString serverUrl = {});

    // A fetch that records every exchange it carries into the step its request belongs to.
    host::FetchFn wrap(host::FetchFn fetch);

    void recordAuthorizationRequest(const QString &url);
    // The browser came back; `issuerProblem`: why its `iss` did not match, none when it did.
    void recordBrowserReturn(const std::optional<QString> &iss, const std::optional<QString> &issuerProblem);
    // The flow ended: a token obtained, the browser opened, or the failure that ended it.
    void finish(bool tokenObtained, const QString &outcome);
    void fail(const QString &message);

    const std::vector<AuthStep> &steps() const { return m_steps; }
    // The step currently waited for; empty when none.
    QString currentStep() const;
    bool failed() const;

    // Called when a step starts and when it ends (with its index).
    std::function<void(const AuthStep &, int)> onStepStarted;
    std::function<void(const AuthStep &, int)> onStepFinished;

    // Awaited before a step begins, with its name: lets a viewer hold the flow between steps. A
    // throw ends the flow there.
    std::function<QCoro::Task<void>(QString step)> gate;
    // Awaits the gate when `step` would begin a new step; at once otherwise.
    QCoro::Task<void> beforeStep(QString step);

    // The transcript as text; every secret is already masked.
    // Steps are numbered from `firstNumber`.
    QString transcript(int firstNumber = 1) const;

    // Internal: used by the recording fetch.
    // The step and exchange index of a request as it leaves.
    std::pair<int, int> beginExchange(const QString &url, const host::FetchOptions &options);
    void recordHead(int step, int exchange, const host::FetchResponse &response);
    void recordFailure(int step, int exchange, const QString &failure);
    void recordBody(int step, int exchange, const QByteArray &body, const QString &rawUrl);

    // The step a request of the flow belongs to.
    QString stepFor(const QString &url, const host::FetchOptions &options) const;

private:
    int openStep(const QString &name);
    void closeStep(int index, StepVerdict verdict, const QString &outcome);
    void judge(AuthStep &step, const AuthExchange &exchange, const QByteArray &rawBody, const QString &rawUrl);

    QString m_serverUrl;
    std::optional<QString> m_registrationEndpoint;
    // The browser was sent off and has not come back.
    bool m_waitingForBrowser = false;
    std::vector<AuthStep> m_steps;
};
using AuthTracePtr = std::shared_ptr<AuthTrace>;

QString stepVerdictText(StepVerdict verdict);

// The names of the steps, as the trace records them.
namespace steps {
inline constexpr const char *kProtectedResource = "Protected resource metadata";
inline constexpr const char *kServerMetadata = "Authorization server metadata";
inline constexpr const char *kRegistration = "Client registration";
inline constexpr const char *kAuthorizationRequest = "Authorization request";
inline constexpr const char *kBrowserReturn = "Browser return";
inline constexpr const char *kTokenRequest = "Token request";
inline constexpr const char *kRefresh = "Refresh";
} // namespace steps

} // namespace corvanta::oauth
