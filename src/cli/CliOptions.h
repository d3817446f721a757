#pragma once

#include "core/Json.h"
#include "mcp/McpMethods.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace corvanta::cli {

// A command line that cannot be run; the message says why.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct CliOptions
{
    bool help = false;
    bool version = false;

    // The server: one of a program, a URL or a saved connection.
    QString command;
    QStringList args;
    QMap<QString, QString> env;
    std::optional<QString> cwd;
    QString url;
    QString transport = QStringLiteral("streamable-http");
    QMap<QString, QString> headers;
    std::optional<QString> bearer;
    // OAuth through the browser (or, without one, by following the authorization server's
    // immediate redirect here).
    bool oauth = false;
    bool noBrowser = false;
    // OAuth with DPoP-bound tokens (the stored mode "oauth-dpop").
    bool dpop = false;
    std::optional<QString> scope;
    // How the OAuth client id is obtained (the stored configuration's clientRegistration modes);
    // empty: as configured, automatic for a URL.
    QString registrationMode;
    QString clientId;
    // Read from the environment variable --client-secret-env names, never from the command line.
    std::optional<QString> clientSecret;
    std::optional<QString> clientIssuer;
    std::optional<QString> clientMetadataUrl;
    // A machine-to-machine mode ("client-credentials", "private-key-jwt", "workload-identity",
    // "enterprise"); empty: none. Its settings as the stored `http.machine` holds them; secrets
    // come from the environment variables or files the flags name, never the command line.
    QString machineMode;
    Json machine = Json::object();
    QString configName;
    // "auto", "2025-11-25" or "2026-07-28"; unset: the saved connection's, else Auto.
    std::optional<QString> protocol;

    // `auth URL`: runs the authorization alone and prints each step; --json prints JSON lines.
    bool authCommand = false;
    bool jsonLines = false;

    // The operation: "initialize" or a method of the table; empty in a conformance run.
    QString operation;
    const mcp::McpMethod *method = nullptr;
    Json params = Json::object();
    bool allPages = false;
    // tools/call as a task (--task), with the time to live it asks for (--ttl).
    bool task = false;
    std::optional<qint64> taskTtl;
    // --extension NAME / --no-extension NAME: what the connection's `extensions` key gets.
    QMap<QString, bool> extensions;

    // How elicitation requests are answered: "accept" (with the schema's defaults), "decline"
    // or "cancel"; empty: elicitation is not offered.
    QString elicitation;
    // Fixed answers to what servers ask: the content an accepted form sends, the assistant's
    // text for sampling (offered when set), and the folders roots/list reports.
    std::optional<Json> elicitationContent;
    std::optional<QString> samplingAnswer;
    QStringList roots;
    // Request timeouts; unset ones keep the configuration's (60000 ms, reset on progress, no maximum).
    std::optional<qint64> requestTimeout;
    std::optional<bool> resetTimeoutOnProgress;
    std::optional<qint64> maxTotalTimeout;

    bool compact = false;
    bool verbose = false;
    // --record FILE: the run's events and network rows as a session file.
    std::optional<QString> recordFile;
    // Failures go to standard error as one JSON object instead of text.
    bool jsonErrors = false;
    // Set by the conformance suite: the scenario to act out against the URL.
    QString scenario;

    // run, snapshot and diff (src/cli/SuiteCommands).
    QString collectionFile; // run COLLECTION.json
    std::optional<QString> junitFile; // run --junit FILE
    std::optional<QString> snapshotFile; // diff --snapshot FILE
    // diff against a second server: --base-stdio "COMMAND ARGS" or --base-url URL.
    QString baseCommand;
    QStringList baseArgs;
    QString baseUrl;
};

// Parses the arguments after the program name. `scenario` is MCP_CONFORMANCE_SCENARIO (empty when
// unset): the suite appends the server URL as the last argument and names no operation.
// `protocolVersion` is MCP_CONFORMANCE_PROTOCOL_VERSION: the revision a conformance run is at,
// which chooses the protocol unless --protocol does. `context` is MCP_CONFORMANCE_CONTEXT, the
// scenario's JSON (a pre-registered client, for example).
CliOptions parseCommandLine(
    const QStringList &arguments, const QString &scenario = {}, const QString &protocolVersion = {}, const QString &context = {});

// The client ID metadata document the conformance suite's authorization servers resolve.
inline constexpr const char *kConformanceClientMetadataUrl = "https://conformance-test.local/client-metadata.json";

QString helpText();

// Whether the words before "--" ask for JSON errors; for reporting a command line that does not parse.
bool wantsJsonErrors(const QStringList &arguments);

// A key=value operand: the value as JSON where it parses, else as text.
std::pair<std::string, Json> parseAssignment(const QString &operand, bool jsonValues);

} // namespace corvanta::cli
