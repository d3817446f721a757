#include "oauth/AuthTrace.h"

#include "core/Json.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace corvanta::oauth {

namespace {

constexpr qsizetype kBodyPreview = 8192;

const QString kProtectedResource = QString::fromLatin1(steps::kProtectedResource);
const QString kServerMetadata = QString::fromLatin1(steps::kServerMetadata);
const QString kRegistration = QString::fromLatin1(steps::kRegistration);
const QString kAuthorizationRequest = QString::fromLatin1(steps::kAuthorizationRequest);
const QString kBrowserReturn = QString::fromLatin1(steps::kBrowserReturn);
const QString kTokenRequest = QString::fromLatin1(steps::kTokenRequest);
const QString kRefresh = QString::fromLatin1(steps::kRefresh);
const QString kOtherRequest = QStringLiteral("HTTP request");

void maskJson(Json &value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretName(toQString(it.key())) && !it.value().is_null())
                it.value() = kMasked;
            else
                maskJson(it.value());
        }
    } else if (value.is_array()) {
        for (Json &item : value)
            maskJson(item);
    }
}

QString secretNamesPattern()
{
    return QStringLiteral("access_token|refresh_token|id_token|registration_access_token|client_secret|code_verifier|code|"
                          "client_assertion|assertion|subject_token|actor_token|password|private_key|dpop|token");
}

// Masks name=value pairs and "name": "value" members wherever they stand in a text that is not JSON.
QString maskLoose(const QString &text)
{
    static const QRegularExpression member(QStringLiteral("(\"(?:%1)\"\\s*:\\s*)\"(?:[^\"\\\\]|\\\\.)*\"").arg(secretNamesPattern()),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression pair(
        QStringLiteral("(^|[&?\\s;])((?:%1)=)[^&\\s;\"]*").arg(secretNamesPattern()), QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(member, QStringLiteral("\\1\"%1\"").arg(QString::fromUtf8(kMasked)));
    out.replace(pair, QStringLiteral("\\1\\2%1").arg(QString::fromUtf8(kMasked)));
    return out;
}

QString maskForm(const QString &text)
{
    QStringList parts = text.split(QLatin1Char('&'));
    for (QString &part : parts) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString name = QUrl::fromPercentEncoding(part.left(eq < 0 ? part.size() : eq).toUtf8());
        if (eq >= 0 && isSecretName(name))
            part = part.left(eq + 1) + QString::fromUtf8(kMasked);
    }
    return parts.join(QLatin1Char('&'));
}

QString maskHeader(const QString &name, const QString &value)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("authorization") || lower == QLatin1String("proxy-authorization")) {
        // The scheme stays readable: it says which kind of credential went.
        const qsizetype space = value.indexOf(QLatin1Char(' '));
        return space > 0 ? value.left(space + 1) + QString::fromUtf8(kMasked) : QString::fromUtf8(kMasked);
    }
    if (isSecretName(lower) || lower == QLatin1String("cookie") || lower == QLatin1String("set-cookie"))
        return QString::fromUtf8(kMasked);
    // A challenge can quote an error description, never a credential; other headers stay as sent.
    return maskLoose(value);
}

QString maskUrl(const QString &text)
{
    // Kept as written apart from the values masked: re-encoding would change what the reader compares.
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    const QString beforeFragment = hash < 0 ? text : text.left(hash);
    QString out = beforeFragment;
    if (const qsizetype question = beforeFragment.indexOf(QLatin1Char('?')); question >= 0)
        out = beforeFragment.left(question + 1) + maskForm(beforeFragment.mid(question + 1));
    if (hash >= 0)
        out += QLatin1Char('#') + maskForm(text.mid(hash + 1));
    return out;
}

QString preview(QString text)
{
    if (text.size() > kBodyPreview)
        text = text.left(kBodyPreview) + QStringLiteral("\n… (%1 more characters)").arg(text.size() - kBodyPreview);
    return text;
}

std::optional<Json> parseObject(const QByteArray &body)
{
    try {
        Json parsed = Json::parse(body.begin(), body.end());
        if (parsed.is_object())
            return parsed;
    } catch (const std::exception &) { }
    return std::nullopt;
}

// The issuer a metadata URL was looked up for (path insertion, or an OpenID configuration appended).
std::optional<QString> issuerForMetadataUrl(const QUrl &url)
{
    const QString origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    const QString path = url.path();
    for (const QString &well :
        {QStringLiteral("/.well-known/oauth-authorization-server"), QStringLiteral("/.well-known/openid-configuration")})
        if (path.startsWith(well))
            return origin + path.mid(well.size());
    const QString openid = QStringLiteral("/.well-known/openid-configuration");
    if (path.endsWith(openid))
        return origin + path.left(path.size() - openid.size());
    return std::nullopt;
}

bool listHas(const Json &object, const char *key, const char *value)
{
    const Json *list = member(object, key);
    if (!list || !list->is_array())
        return false;
    for (const Json &item : *list)
        if (item.is_string() && item.get<std::string>() == value)
            return true;
    return false;
}

QString headerText(const host::HeaderList &headers)
{
    QString out;
    for (const auto &[name, value] : headers)
        out += QStringLiteral("  %1: %2\n").arg(QString::fromUtf8(name), QString::fromUtf8(value));
    return out;
}

// The answer of a fetch, recording its body as it is read.
class TracedResponse : public host::FetchResponse
{
public:
    TracedResponse(host::FetchResponsePtr inner, std::weak_ptr<AuthTrace> trace, int step, int exchange, QString url)
        : m_inner(std::move(inner)), m_trace(std::move(trace)), m_step(step), m_exchange(exchange), m_url(std::move(url))
    {
        status = m_inner->status;
        statusText = m_inner->statusText;
        this->url = m_inner->url;
        headers = m_inner->headers;
    }
    ~TracedResponse() override { report(); }

    bool hasBody() const override { return m_inner->hasBody(); }
    QCoro::Task<std::optional<QByteArray>> read() override
    {
        auto next = m_inner->read();
        std::optional<QByteArray> chunk = co_await next;
        if (chunk) {
            if (m_body.size() < kBodyPreview * 4)
                m_body += *chunk;
        } else {
            report();
        }
        co_return chunk;
    }
    void cancel() override
    {
        m_inner->cancel();
        report();
    }

private:
    void report()
    {
        if (m_reported)
            return;
        m_reported = true;
        if (const auto trace = m_trace.lock())
            trace->recordBody(m_step, m_exchange, m_body, m_url);
    }

    host::FetchResponsePtr m_inner;
    std::weak_ptr<AuthTrace> m_trace;
    int m_step;
    int m_exchange;
    QString m_url;
    QByteArray m_body;
    bool m_reported = false;
};

} // namespace

bool isSecretName(QStringView name)
{
    static const QStringList secrets = {QStringLiteral("authorization"), QStringLiteral("proxy-authorization"), QStringLiteral("cookie"),
        QStringLiteral("set-cookie"), QStringLiteral("dpop"), QStringLiteral("access_token"), QStringLiteral("refresh_token"),
        QStringLiteral("id_token"), QStringLiteral("registration_access_token"), QStringLiteral("token"), QStringLiteral("client_secret"),
        QStringLiteral("code"), QStringLiteral("code_verifier"), QStringLiteral("assertion"), QStringLiteral("client_assertion"),
        QStringLiteral("subject_token"), QStringLiteral("actor_token"), QStringLiteral("password"), QStringLiteral("private_key"),
        // the private members of a JWK
        QStringLiteral("d"), QStringLiteral("p"), QStringLiteral("q"), QStringLiteral("dp"), QStringLiteral("dq"), QStringLiteral("qi"),
        QStringLiteral("k")};
    for (const QString &secret : secrets)
        if (name.compare(secret, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString maskSecrets(QStringView kind, const QString &text)
{
    if (kind.startsWith(QLatin1String("header:")))
        return maskHeader(kind.mid(7).toString(), text);
    if (kind == QLatin1String("url"))
        return maskUrl(text);
    if (kind == QLatin1String("form"))
        return maskForm(text);
    if (kind == QLatin1String("text"))
        return maskLoose(text);
    if (kind == QLatin1String("json") || kind == QLatin1String("body")) {
        const QByteArray utf8 = text.toUtf8();
        try {
            Json parsed = Json::parse(utf8.begin(), utf8.end());
            maskJson(parsed);
            return toQString(parsed.dump(2));
        } catch (const std::exception &) { }
        return kind == QLatin1String("body") && !text.contains(QLatin1Char('\n')) && text.contains(QLatin1Char('='))
            ? maskLoose(maskForm(text))
            : maskLoose(text);
    }
    return text;
}

QString stepVerdictText(StepVerdict verdict)
{
    switch (verdict) {
    case StepVerdict::Running:
        return QStringLiteral("running");
    case StepVerdict::Passed:
        return QStringLiteral("passed");
    case StepVerdict::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

AuthTrace::AuthTrace(QString serverUrl) : m_serverUrl(std::move(serverUrl)) { }

host::FetchFn AuthTrace::wrap(host::FetchFn fetch)
{
    std::weak_ptr<AuthTrace> weak = weak_from_this();
    return [fetch = std::move(fetch), weak](QString url, host::FetchOptions options) -> QCoro::Task<host::FetchResponsePtr> {
        const auto trace = weak.lock();
        if (!trace) {
            auto plain = fetch(url, options);
            co_return co_await plain;
        }
        auto passing = trace->beforeStep(trace->stepFor(url, options));
        co_await passing;
        const auto [step, exchange] = trace->beginExchange(url, options);
        host::FetchResponsePtr response;
        try {
            auto sending = fetch(url, options);
            response = co_await sending;
        } catch (const std::exception &e) {
            if (const auto still = weak.lock())
                still->recordFailure(step, exchange, QString::fromUtf8(e.what()));
            throw;
        }
        if (const auto still = weak.lock()) {
            still->recordHead(step, exchange, *response);
            co_return std::make_shared<TracedResponse>(response, weak, step, exchange, url);
        }
        co_return response;
    };
}

int AuthTrace::openStep(const QString &name)
{
    if (!m_steps.empty() && m_steps.back().verdict == StepVerdict::Running) {
        if (m_steps.back().name == name)
            return int(m_steps.size()) - 1;
        closeStep(int(m_steps.size()) - 1, StepVerdict::Passed, {});
    }
    AuthStep step;
    step.name = name;
    m_steps.push_back(std::move(step));
    const int index = int(m_steps.size()) - 1;
    if (onStepStarted)
        onStepStarted(m_steps.back(), index);
    return index;
}

void AuthTrace::closeStep(int index, StepVerdict verdict, const QString &outcome)
{
    AuthStep &step = m_steps[size_t(index)];
    if (step.verdict != StepVerdict::Running)
        return;
    // A failed check fails its step even when the flow went on (an origin-only issuer match, say).
    bool checksPassed = true;
    for (const AuthCheck &check : step.checks)
        checksPassed = checksPassed && check.passed;
    // Any answer that was not an error will do: discovery tries several places.
    bool answered = true;
    for (const AuthExchange &exchange : step.exchanges) {
        if (exchange.status == 0 && exchange.failure.isEmpty())
            continue; // not sent from here (the browser's request)
        if (answered && !(exchange.status >= 200 && exchange.status < 400))
            answered = false;
        if (exchange.status >= 200 && exchange.status < 400) {
            answered = true;
            break;
        }
    }
    step.verdict = verdict == StepVerdict::Passed && (!checksPassed || !answered) ? StepVerdict::Failed : verdict;
    if (!outcome.isEmpty())
        step.outcome = outcome;
    else if (step.outcome.isEmpty() && step.verdict == StepVerdict::Failed)
        step.outcome = QStringLiteral("A check failed");
    if (onStepFinished)
        onStepFinished(step, index);
}

QCoro::Task<void> AuthTrace::beforeStep(QString step)
{
    const bool running = !m_steps.empty() && m_steps.back().verdict == StepVerdict::Running;
    if (running && m_steps.back().name == step)
        co_return;
    // The step before has ended: its verdict shows while the next one waits.
    if (running)
        closeStep(int(m_steps.size()) - 1, StepVerdict::Passed, {});
    if (!gate)
        co_return;
    // Held by the task: the gate may outlive the caller's reference.
    const auto self = shared_from_this();
    auto waiting = self->gate(std::move(step));
    co_await waiting;
}

QString AuthTrace::stepFor(const QString &url, const host::FetchOptions &options) const
{
    const QUrl parsed(url);
    const QString path = parsed.path();
    const QByteArray body = options.body.value_or(QByteArray());
    QString name = kOtherRequest;
    if (path.contains(QLatin1String("/.well-known/oauth-protected-resource"))) {
        name = kProtectedResource;
    } else if (path.contains(QLatin1String("/.well-known/oauth-authorization-server"))
        || path.contains(QLatin1String("/.well-known/openid-configuration"))) {
        name = kServerMetadata;
    } else if (options.method == "POST" && m_registrationEndpoint && url == *m_registrationEndpoint) {
        name = kRegistration;
    } else if (options.method == "POST") {
        const QUrlQuery form(QString::fromUtf8(body));
        const QString grant = form.queryItemValue(QStringLiteral("grant_type"));
        if (grant == QLatin1String("refresh_token"))
            name = kRefresh;
        else if (!grant.isEmpty())
            name = kTokenRequest;
        else if (body.trimmed().startsWith('{') && body.contains("redirect_uris"))
            name = kRegistration;
    }
    return name;
}

std::pair<int, int> AuthTrace::beginExchange(const QString &url, const host::FetchOptions &options)
{
    const QByteArray body = options.body.value_or(QByteArray());
    const int step = openStep(stepFor(url, options));
    AuthExchange exchange;
    exchange.method = QString::fromLatin1(options.method);
    exchange.url = maskSecrets(u"url", url);
    for (const auto &[header, value] : options.headers)
        exchange.requestHeaders.append(
            {header, maskSecrets(QStringLiteral("header:") + QString::fromUtf8(header), QString::fromUtf8(value)).toUtf8()});
    if (!body.isEmpty())
        exchange.requestBody = preview(maskSecrets(u"body", QString::fromUtf8(body)));
    m_steps[size_t(step)].exchanges.push_back(std::move(exchange));
    return {step, int(m_steps[size_t(step)].exchanges.size()) - 1};
}

void AuthTrace::recordHead(int step, int exchange, const host::FetchResponse &response)
{
    if (step >= int(m_steps.size()))
        return;
    AuthExchange &record = m_steps[size_t(step)].exchanges[size_t(exchange)];
    record.status = response.status;
    for (const auto &[header, value] : response.headers)
        record.responseHeaders.append(
            {header, maskSecrets(QStringLiteral("header:") + QString::fromUtf8(header), QString::fromUtf8(value)).toUtf8()});
}

void AuthTrace::recordFailure(int step, int exchange, const QString &failure)
{
    if (step < int(m_steps.size()))
        m_steps[size_t(step)].exchanges[size_t(exchange)].failure = failure;
}

void AuthTrace::recordBody(int step, int exchange, const QByteArray &body, const QString &rawUrl)
{
    if (step >= int(m_steps.size()))
        return;
    AuthStep &record = m_steps[size_t(step)];
    AuthExchange &answer = record.exchanges[size_t(exchange)];
    answer.responseBody = preview(maskSecrets(u"body", QString::fromUtf8(body)));
    judge(record, answer, body, rawUrl);
}

void AuthTrace::judge(AuthStep &step, const AuthExchange &exchange, const QByteArray &rawBody, const QString &rawUrl)
{
    const bool ok = exchange.status >= 200 && exchange.status < 300;
    const std::optional<Json> answer = ok ? parseObject(rawBody) : std::nullopt;
    const auto add = [&](const QString &what, bool passed) { step.checks.push_back({what, passed}); };
    if (step.name == kProtectedResource) {
        if (!ok)
            return; // another location is tried
        add(QStringLiteral("answer is a JSON object"), answer.has_value());
        if (!answer)
            return;
        const Json *servers = member(*answer, "authorization_servers");
        add(QStringLiteral("names an authorization server"), servers && servers->is_array() && !servers->empty());
    } else if (step.name == kServerMetadata) {
        if (!ok)
            return;
        add(QStringLiteral("answer is a JSON object"), answer.has_value());
        if (!answer)
            return;
        const auto issuer = stringMember(*answer, "issuer");
        const std::optional<QString> expected = issuerForMetadataUrl(QUrl(rawUrl));
        if (issuer && expected && toQString(*issuer) == *expected) {
            add(QStringLiteral("issuer matches the discovery URL"), true);
        } else if (issuer && expected
            && QUrl(toQString(*issuer)).adjusted(QUrl::RemovePath) == QUrl(*expected).adjusted(QUrl::RemovePath)) {
            add(QStringLiteral("issuer has the discovery URL's origin"), true);
        } else {
            add(QStringLiteral("issuer matches the discovery URL"), false);
            step.outcome = QStringLiteral("The metadata names the issuer %1, expected %2")
                               .arg(issuer ? toQString(*issuer) : QStringLiteral("(none)"), expected.value_or(QString()));
        }
        add(QStringLiteral("S256 supported"), listHas(*answer, "code_challenge_methods_supported", "S256"));
        if (const auto endpoint = stringMember(*answer, "registration_endpoint"))
            m_registrationEndpoint = toQString(*endpoint);
    } else if (step.name == kRegistration) {
        add(QStringLiteral("registration accepted"), ok);
        if (ok)
            add(QStringLiteral("client id issued"), answer && stringMember(*answer, "client_id").has_value());
    } else if (step.name == kTokenRequest || step.name == kRefresh) {
        add(QStringLiteral("token endpoint answered 200"), exchange.status == 200);
        if (exchange.status != 200)
            return;
        add(QStringLiteral("answer is a JSON object"), answer.has_value());
        if (!answer)
            return;
        add(QStringLiteral("access token issued"), stringMember(*answer, "access_token").has_value());
        const auto type = stringMember(*answer, "token_type");
        add(QStringLiteral("token type %1").arg(type ? toQString(*type) : QStringLiteral("named")), type.has_value());
    }
}

void AuthTrace::recordAuthorizationRequest(const QString &url)
{
    const int index = openStep(kAuthorizationRequest);
    AuthStep &step = m_steps[size_t(index)];
    AuthExchange exchange;
    exchange.method = QStringLiteral("GET");
    exchange.url = maskSecrets(u"url", url);
    step.exchanges.push_back(std::move(exchange));
    const QUrlQuery query{QUrl(url)};
    step.checks.push_back(
        {QStringLiteral("PKCE S256 challenge sent"), query.queryItemValue(QStringLiteral("code_challenge_method")) == "S256"});
    step.checks.push_back({QStringLiteral("state sent"), !query.queryItemValue(QStringLiteral("state")).isEmpty()});
    step.outcome = QStringLiteral("The browser was sent to the authorization server");
    // Set first: whoever hears of the step's end reads what is waited for next.
    m_waitingForBrowser = true;
    closeStep(index, StepVerdict::Passed, {});
}

void AuthTrace::recordBrowserReturn(const std::optional<QString> &iss, const std::optional<QString> &issuerProblem)
{
    m_waitingForBrowser = false;
    const int index = openStep(kBrowserReturn);
    AuthStep &step = m_steps[size_t(index)];
    step.checks.push_back({QStringLiteral("authorization code received"), true});
    if (issuerProblem)
        step.checks.push_back({QStringLiteral("iss matches"), false});
    else if (iss)
        step.checks.push_back({QStringLiteral("iss matches"), true});
    closeStep(index, issuerProblem ? StepVerdict::Failed : StepVerdict::Passed, issuerProblem.value_or(QString()));
}

void AuthTrace::finish(bool tokenObtained, const QString &outcome)
{
    if (!m_steps.empty() && m_steps.back().verdict == StepVerdict::Running) {
        closeStep(int(m_steps.size()) - 1, StepVerdict::Passed, tokenObtained ? outcome : QString());
    }
}

void AuthTrace::fail(const QString &message)
{
    if (m_waitingForBrowser && (m_steps.empty() || m_steps.back().verdict != StepVerdict::Running)) {
        m_waitingForBrowser = false;
        openStep(kBrowserReturn);
    }
    if (m_steps.empty() || m_steps.back().verdict != StepVerdict::Running)
        openStep(m_steps.empty() ? kProtectedResource : QStringLiteral("Authorization"));
    // The message may quote what a server sent: masked like any body.
    closeStep(int(m_steps.size()) - 1, StepVerdict::Failed, maskSecrets(u"text", message));
}

QString AuthTrace::currentStep() const
{
    if (!m_steps.empty() && m_steps.back().verdict == StepVerdict::Running)
        return m_steps.back().name;
    return m_waitingForBrowser ? kBrowserReturn : QString();
}

bool AuthTrace::failed() const
{
    for (const AuthStep &step : m_steps)
        if (step.verdict == StepVerdict::Failed)
            return true;
    return false;
}

QString AuthTrace::transcript(int firstNumber) const
{
    QString out;
    int number = firstNumber;
    for (const AuthStep &step : m_steps) {
        out += QStringLiteral("%1. %2 — %3\n").arg(number++).arg(step.name, stepVerdictText(step.verdict));
        for (const AuthExchange &exchange : step.exchanges) {
            out += QStringLiteral("> %1 %2\n").arg(exchange.method, exchange.url);
            out += headerText(exchange.requestHeaders);
            if (!exchange.requestBody.isEmpty())
                out += exchange.requestBody + QLatin1Char('\n');
            if (exchange.status)
                out += QStringLiteral("< %1\n").arg(exchange.status) + headerText(exchange.responseHeaders);
            if (!exchange.responseBody.isEmpty())
                out += exchange.responseBody + QLatin1Char('\n');
            if (!exchange.failure.isEmpty())
                out += QStringLiteral("< %1\n").arg(exchange.failure);
        }
        for (const AuthCheck &check : step.checks)
            out += QStringLiteral("  [%1] %2\n").arg(check.passed ? QStringLiteral("ok") : QStringLiteral("failed"), check.what);
        if (!step.outcome.isEmpty())
            out += QStringLiteral("  %1\n").arg(step.outcome);
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace corvanta::oauth
