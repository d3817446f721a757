#pragma once

#include "oauth/AuthTrace.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// `corvanta-cli auth URL`: the steps of the authorization printed on standard output as they
// complete, as text or as JSON lines, every secret masked.
namespace corvanta::cli {

class AuthStepPrinter
{
public:
    explicit AuthStepPrinter(bool jsonLines) : m_json(jsonLines) { }

    // What the connector calls for each authorization it starts.
    std::function<oauth::AuthTracePtr(const QString &configId, const QString &serverUrl)> traceFactory();

    // Prints the result line and returns the exit status: 0 when a token was obtained.
    // `failure`: what ended the run, when it failed.
    int finish(const std::optional<QString> &failure);

    // One step as a line of text (and its checks on the lines below), or as a JSON object.
    static QString stepText(const oauth::AuthStep &step);
    static QString stepJson(const oauth::AuthStep &step);

private:
    void print(const oauth::AuthStep &step);

    bool m_json;
    std::vector<oauth::AuthTracePtr> m_traces;
};

} // namespace corvanta::cli
