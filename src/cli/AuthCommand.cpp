#include "cli/AuthCommand.h"

#include "core/Json.h"

#include <cstdio>

namespace corvanta::cli {

namespace {

void writeLine(const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

bool obtainedToken(const oauth::AuthStep &step)
{
    return step.verdict == oauth::StepVerdict::Passed
        && (step.name == QLatin1String("Token request") || step.name == QLatin1String("Refresh"));
}

} // namespace

std::function<oauth::AuthTracePtr(const QString &, const QString &)> AuthStepPrinter::traceFactory()
{
    return [this](const QString &, const QString &serverUrl) {
        auto trace = std::make_shared<oauth::AuthTrace>(serverUrl);
        trace->onStepFinished = [this](const oauth::AuthStep &step, int) { print(step); };
        m_traces.push_back(trace);
        return trace;
    };
}

void AuthStepPrinter::print(const oauth::AuthStep &step) { writeLine(m_json ? stepJson(step) : stepText(step)); }

QString AuthStepPrinter::stepText(const oauth::AuthStep &step)
{
    QString text = QStringLiteral("[%1] %2").arg(oauth::stepVerdictText(step.verdict), step.name);
    for (const oauth::AuthExchange &exchange : step.exchanges) {
        text += QStringLiteral("\n    %1 %2").arg(exchange.method, exchange.url);
        if (exchange.status)
            text += QStringLiteral(" → %1").arg(exchange.status);
        else if (!exchange.failure.isEmpty())
            text += QStringLiteral(" → ") + exchange.failure;
    }
    for (const oauth::AuthCheck &check : step.checks)
        text += QStringLiteral("\n    %1 %2").arg(check.passed ? QStringLiteral("ok    ") : QStringLiteral("FAILED"), check.what);
    if (!step.outcome.isEmpty())
        text += QStringLiteral("\n    ") + step.outcome;
    return text;
}

QString AuthStepPrinter::stepJson(const oauth::AuthStep &step)
{
    Json requests = Json::array();
    for (const oauth::AuthExchange &exchange : step.exchanges) {
        Json request = {{"method", toStd(exchange.method)}, {"url", toStd(exchange.url)}};
        Json headers = Json::object();
        for (const auto &[name, value] : exchange.requestHeaders)
            headers[name.toStdString()] = value.toStdString();
        request["headers"] = std::move(headers);
        if (!exchange.requestBody.isEmpty())
            request["body"] = toStd(exchange.requestBody);
        if (exchange.status) {
            Json response = {{"status", exchange.status}};
            Json answerHeaders = Json::object();
            for (const auto &[name, value] : exchange.responseHeaders)
                answerHeaders[name.toStdString()] = value.toStdString();
            response["headers"] = std::move(answerHeaders);
            response["body"] = toStd(exchange.responseBody);
            request["response"] = std::move(response);
        }
        if (!exchange.failure.isEmpty())
            request["error"] = toStd(exchange.failure);
        requests.push_back(std::move(request));
    }
    Json checks = Json::array();
    for (const oauth::AuthCheck &check : step.checks)
        checks.push_back({{"check", toStd(check.what)}, {"passed", check.passed}});
    Json line = {{"step", toStd(step.name)}, {"verdict", toStd(oauth::stepVerdictText(step.verdict))}, {"requests", std::move(requests)},
        {"checks", std::move(checks)}};
    if (!step.outcome.isEmpty())
        line["outcome"] = toStd(step.outcome);
    return toQString(line.dump(-1, ' ', false, Json::error_handler_t::replace));
}

int AuthStepPrinter::finish(const std::optional<QString> &failure)
{
    bool token = false;
    std::optional<QString> failedStep;
    for (const oauth::AuthTracePtr &trace : m_traces) {
        // A step still open when the run ended (the browser never came back) is where it stopped.
        if (!trace->currentStep().isEmpty() && failure)
            trace->fail(*failure);
        for (const oauth::AuthStep &step : trace->steps()) {
            token = token || obtainedToken(step);
            if (step.verdict == oauth::StepVerdict::Failed)
                failedStep = step.name;
        }
    }
    const bool ok = token && !failure;
    QString message;
    if (ok)
        message = QStringLiteral("Authorized: a token was obtained.");
    else if (m_traces.empty() || m_traces.front()->steps().empty())
        message = failure ? QStringLiteral("Authorization did not start: ") + oauth::maskSecrets(u"text", *failure)
                          : QStringLiteral("The server did not ask for authorization.");
    else
        message = QStringLiteral("Authorization failed at: ") + failedStep.value_or(QStringLiteral("the last step"));
    if (m_json) {
        Json line = {{"result", ok ? "authorized" : "failed"}, {"message", toStd(message)}};
        if (!ok && failedStep)
            line["step"] = toStd(*failedStep);
        writeLine(toQString(line.dump(-1, ' ', false, Json::error_handler_t::replace)));
    } else {
        writeLine(message);
    }
    return ok ? 0 : 1;
}

} // namespace corvanta::cli
