#include "cli/CliRunner.h"

#include "cli/AuthCommand.h"
#include "cli/CliTasks.h"
#include "cli/SuiteCommands.h"

#include "connections/SessionFile.h"
#include "connections/AppBridge.h"
#include "connections/AuthorizedConnection.h"
#include "connections/ConnectionHints.h"
#include "connections/Connector.h"
#include "host/UrlOpener.h"
#include "oauth/HeadlessBrowser.h"
#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"
#include "connections/ServerRequests.h"
#include "host/CredentialStore.h"
#include "host/KeyValueStore.h"
#include "mcp/HttpTransportSupport.h"
#include "mcp/McpClientSession.h"
#include "mcp/McpError.h"
#include "mcp/McpPaging.h"
#include "mcp/MessageText.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <QCoro/QCoroTimer>

#include <cstdio>
#include <deque>

#include <unistd.h>

namespace corvanta::cli {

namespace {

// One JSON document and a newline per call, so a scenario prints one document for each finished
// step. The flush hands it to a reading pipe at once.
void writeOut(const Json &value, bool compact)
{
    std::string text = dumpJson(value, compact ? -1 : 2);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void writeErr(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void printError(const QString &message) { writeErr(QStringLiteral("corvanta-cli: ") + message + QLatin1Char('\n')); }

// An exception with an empty text would otherwise print the program's prefix and nothing after it.
QString messageOf(const std::exception &e)
{
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// The server's latest standard-error lines, shown when something fails; echoed at once when verbose.
class StderrTail
{
public:
    static constexpr std::size_t kLines = 20;
    explicit StderrTail(bool echo) : m_echo(echo) { }

    // Text comes in chunks that need not end at a line break. "ab\ncd" keeps the line "ab" and
    // leaves "cd" in m_partial until a later chunk completes it or print() takes it as it is.
    void add(const QString &text)
    {
        if (m_echo)
            writeErr(text);
        m_partial += text;
        qsizetype newline;
        while ((newline = m_partial.indexOf(QLatin1Char('\n'))) >= 0) {
            keep(m_partial.left(newline));
            m_partial.remove(0, newline + 1);
        }
    }

    // The last lines, unless they were echoed as they came.
    QStringList lines()
    {
        if (!m_partial.isEmpty())
            keep(std::exchange(m_partial, QString()));
        if (m_echo)
            return {};
        return QStringList(m_lines.begin(), m_lines.end());
    }

private:
    void keep(QString line)
    {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Blank lines would push useful ones out of the limited tail.
        if (line.trimmed().isEmpty())
            return;
        m_lines.push_back(std::move(line));
        // The oldest line goes first, so after 25 kept lines the last 20 remain, in order.
        if (m_lines.size() > kLines)
            m_lines.pop_front();
    }

    bool m_echo;
    QString m_partial;
    std::deque<QString> m_lines;
};

std::optional<qint64> errorCode(const std::exception &e)
{
    if (const auto *mcpError = dynamic_cast<const mcp::McpError *>(&e))
        return mcpError->code();
    if (const auto *http = dynamic_cast<const mcp::HttpTransportError *>(&e))
        return http->code() > 0 ? std::optional<qint64>(http->code()) : std::nullopt;
    if (const auto *sse = dynamic_cast<const mcp::SseStreamError *>(&e))
        return sse->code();
    // Past the request gateway only the text is left, in the form "MCP error <code>: <message>".
    static const QRegularExpression form(QStringLiteral("^MCP error (-?\\d+): "));
    const auto match = form.match(QString::fromUtf8(e.what()));
    if (match.hasMatch())
        return match.captured(1).toLongLong();
    return std::nullopt;
}

// A tool's own failure, told by the first words of its text.
QString toolErrorText(const Json &result)
{
    const QString said = QStringLiteral("the tool reported an error");
    const Json *content = member(result, "content");
    if (!content || !content->is_array())
        return said;
    for (const Json &block : *content) {
        if (!block.is_object() || stringMember(block, "type") != "text")
            continue;
        QString text = toQString(stringMember(block, "text").value_or(std::string())).simplified();
        if (text.isEmpty())
            continue;
        if (text.size() > 300)
            text = text.left(300) + QStringLiteral("…");
        return said + QStringLiteral(": ") + text;
    }
    return said;
}

bool isToolError(const CliOptions &options, const Json &result)
{
    if (!options.method || options.method->id != mcp::MethodId::CallTool)
        return false;
    const Json *isError = member(result, "isError");
    return isError && isError->is_boolean() && isError->get<bool>();
}

// The request running now, for an interruption to cancel; the signal that interrupted it.
std::shared_ptr<mcp::RequestHandle> g_running;
// 0 while nothing has interrupted the run. The first signal stays recorded; runCli adds it to 128,
// so SIGINT (2) gives status 130.
int g_interruptedBy = 0;

// Progress on one line of a terminal, rewritten in place; nothing when standard error is not one.
class ProgressLine
{
public:
    // Redirected to a file or pipe, standard error gets no progress at all, which keeps escape
    // sequences out of logs.
    ProgressLine() : m_enabled(::isatty(STDERR_FILENO) == 1) { }
    ~ProgressLine() { clear(); }

    void show(const Json &progress)
    {
        if (!m_enabled)
            return;
        // Parts that are absent or of the wrong type are left out: progress 3, total 10 and
        // message "Loading" give "progress 3/10 — Loading".
        QString text = QStringLiteral("progress ");
        if (const Json *done = member(progress, "progress"); done && done->is_number())
            text += toQString(dumpJson(*done));
        if (const Json *total = member(progress, "total"); total && total->is_number())
            text += QLatin1Char('/') + toQString(dumpJson(*total));
        // simplified() folds line breaks into spaces; a second line could not be erased by the
        // carriage return used below.
        if (const auto message = stringMember(progress, "message"))
            text += QStringLiteral(" — ") + toQString(*message).simplified();
        // The carriage return goes back to the start of the line and the escape sequence erases to
        // its end, so a shorter text leaves no rest of a longer one.
        writeErr(QStringLiteral("\r\x1b[K") + text.left(200));
        m_shown = true;
    }
    void clear()
    {
        // Writes nothing unless a line is showing, so runOperation can clear explicitly and the
        // destructor can do it again.
        if (std::exchange(m_shown, false))
            writeErr(QStringLiteral("\r\x1b[K"));
    }

private:
    bool m_enabled;
    bool m_shown = false;
};

// Command-line timeouts override the configuration's.
void applyTimeoutOptions(ConnectionConfig &config, const CliOptions &options)
{
    // Unset options leave the configuration's own values alone, which matters for saved
    // connections. A timeout given as 0 or a flag given as false still counts as set.
    if (options.requestTimeout)
        config.json[kRequestTimeoutKey] = *options.requestTimeout;
    if (options.resetTimeoutOnProgress)
        config.json[kResetTimeoutOnProgressKey] = *options.resetTimeoutOnProgress;
    if (options.maxTotalTimeout)
        config.json[kMaxTotalTimeoutKey] = *options.maxTotalTimeout;
}

// Command-line client options replace the configuration's registration choice.
void applyRegistrationOptions(ConnectionConfig &config, const CliOptions &options)
{
    if (config.transport() == QLatin1String("stdio"))
        return;
    if (!options.machineMode.isEmpty()) {
        config.json["http"]["authMode"] = toStd(options.machineMode);
        config.json["http"]["machine"] = options.machine;
        if (options.scope)
            config.json["http"]["scope"] = toStd(*options.scope);
        return;
    }
    if (options.registrationMode.isEmpty() && !options.clientMetadataUrl)
        return;
    Json &http = config.json["http"];
    if (options.oauth)
        http["authMode"] = options.dpop ? "oauth-dpop" : "oauth";
    Json registration = {
        {"mode", toStd(options.registrationMode.isEmpty() ? QString::fromLatin1(kRegistrationAutomatic) : options.registrationMode)}};
    if (!options.clientId.isEmpty())
        registration["clientId"] = toStd(options.clientId);
    if (options.clientSecret)
        registration["clientSecret"] = toStd(*options.clientSecret);
    if (options.clientIssuer)
        registration["issuer"] = toStd(*options.clientIssuer);
    if (options.clientMetadataUrl)
        registration["metadataDocumentUrl"] = toStd(*options.clientMetadataUrl);
    http["clientRegistration"] = std::move(registration);
}

ConnectionConfig configFor(const CliOptions &options)
{
    ConnectionConfig config = defaultConnectionConfig(QStringLiteral("corvanta-cli"), QStringLiteral("corvanta-cli"));
    Json &json = config.json;
    if (!options.url.isEmpty()) {
        json["transport"] = toStd(options.transport);
        Json headers = Json::object();
        for (auto it = options.headers.begin(); it != options.headers.end(); ++it)
            headers[toStd(it.key())] = toStd(it.value());
        json["http"] = Json{{"url", toStd(options.url)}, {"headers", std::move(headers)}, {"authMode", "none"}};
        if (options.bearer) {
            json["http"]["authMode"] = "bearer";
            json["http"]["bearerToken"] = toStd(*options.bearer);
        } else if (options.oauth) {
            json["http"]["authMode"] = options.dpop ? "oauth-dpop" : "oauth";
            if (options.scope)
                json["http"]["scope"] = toStd(*options.scope);
        }
        return config;
    }
    const auto line = joinArgs(options.args);
    if (!line)
        throw UsageError("an argument holds white space and both kinds of quote; it cannot be passed on");
    Json env = Json::object();
    for (auto it = options.env.begin(); it != options.env.end(); ++it)
        env[toStd(it.key())] = toStd(it.value());
    json["transport"] = "stdio";
    json["stdio"] = Json{{"command", toStd(options.command)}, {"args", toStd(*line)}, {"env", std::move(env)}};
    if (options.cwd)
        json["stdio"]["cwd"] = toStd(*options.cwd);
    return config;
}

// A connection saved in the app, by id or by name; never changes the saved state.
QCoro::Task<ConnectionConfig> savedConfig(QString nameOrId)
{
    // The store is given pointers to these two, so they are declared first and destroyed last. All
    // three live in the coroutine's frame and so survive the wait for load().
    host::KeyValueStore storage;
    host::CredentialStore credentials;
    ConnectionStore store(&storage, &credentials);
    auto loading = store.load();
    co_await loading;
    QList<ConnectionConfig> matches;
    // Ids are searched through the whole list before any name, so a connection named like another
    // one's id cannot hide that one.
    for (const ConnectionConfig &config : store.configs())
        if (config.id() == nameOrId)
            co_return config;
    for (const ConnectionConfig &config : store.configs())
        if (config.name() == nameOrId)
            matches.append(config);
    if (matches.isEmpty())
        throw Error(QStringLiteral("no saved connection is named \"%1\"").arg(nameOrId));
    // Names need not be unique. Picking one of several could talk to the wrong server, so the user
    // must choose by id.
    if (matches.size() > 1)
        throw Error(QStringLiteral("%1 saved connections are named \"%2\"; give its id instead").arg(matches.size()).arg(nameOrId));
    co_return matches.front();
}

// Nothing is sent: the answer is put together from what the session kept of its handshake. Missing
// capabilities or server info become empty objects, while missing instructions are left out.
Json initializeResult(const LiveConnection &connection)
{
    const mcp::McpClientSession &session = *connection.client;
    Json out = {{"protocolVersion", session.protocolVersion()}, {"capabilities", session.getServerCapabilities().value_or(Json::object())},
        {"serverInfo", session.getServerVersion().value_or(Json::object())}};
    if (const auto &instructions = session.getInstructions())
        out["instructions"] = *instructions;
    return out;
}

// A value for a parameter the harness has no value for: the schema's own default, example,
// const or first enum member, else something of its type.
Json sampleValue(const Json &schema, int depth);

Json sampleArguments(const Json &schema, int depth)
{
    Json arguments = Json::object();
    const Json *properties = member(schema, "properties");
    const Json *required = member(schema, "required");
    if (!properties || !properties->is_object() || !required || !required->is_array() || depth > 8)
        return arguments;
    for (const Json &name : *required) {
        if (!name.is_string())
            continue;
        const Json *property = member(*properties, name.get<std::string>());
        arguments[name.get<std::string>()] = property ? sampleValue(*property, depth + 1) : Json("test");
    }
    return arguments;
}

Json sampleValue(const Json &schema, int depth)
{
    if (const Json *value = member(schema, "default"))
        return *value;
    if (const Json *examples = member(schema, "examples"); examples && examples->is_array() && !examples->empty())
        return examples->front();
    if (const Json *value = member(schema, "const"))
        return *value;
    if (const Json *values = member(schema, "enum"); values && values->is_array() && !values->empty())
        return values->front();
    const std::string type = stringMember(schema, "type").value_or(std::string("string"));
    if (type == "integer" || type == "number")
        return 1;
    if (type == "boolean")
        return true;
    if (type == "object")
        return sampleArguments(schema, depth);
    if (type == "array")
        return Json::array();
    if (type == "null")
        return Json();
    return "test";
}

struct Harness
{
    const ConnectionRegistry *registry = nullptr;
    QString liveId;
    bool compact = false;
    int failures = 0;

    QCoro::Task<std::optional<Json>> run(mcp::MethodId id, Json params)
    {
        const QString method = QString::fromLatin1(mcp::mcpMethod(id).name);
        std::exception_ptr failure;
        Json result;
        try {
            auto task = gatewayRequest(*registry, liveId, id, params);
            result = co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            ++failures;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &e) {
                printError(method + QStringLiteral(" failed: ") + messageOf(e));
            }
            co_return std::nullopt;
        }
        writeOut(Json{{"method", toStd(method)}, {"params", params}, {"result", result}}, compact);
        co_return result;
    }
};

// Acts out a conformance scenario with the operations a user has: list the tools and call each
// (with the calls the scenario's context names, else with sample arguments), then list and read
// the resources and get the prompts when the server has them. Input the server asks for is
// answered by the command line's policy.
QCoro::Task<void> runScenario(const ConnectionRegistry &registry, QString liveId, bool compact, Json context, Json capabilities)
{
    auto harness = std::make_shared<Harness>();
    harness->registry = &registry;
    harness->liveId = liveId;
    harness->compact = compact;
    auto listing = harness->run(mcp::MethodId::ListTools, Json::object());
    const std::optional<Json> listed = co_await listing;
    const Json tools = listed && member(*listed, "tools") ? (*listed)["tools"] : Json::array();

    std::vector<Json> calls;
    if (const Json *named = member(context, "toolCalls"); named && named->is_array()) {
        for (const Json &call : *named)
            calls.push_back(Json{{"name", call.value("name", std::string())}, {"arguments", call.value("arguments", Json::object())}});
    } else {
        for (const Json &tool : tools) {
            Json arguments = sampleArguments(tool.value("inputSchema", Json::object()), 0);
            // An echo tool takes back the schema of the tool listed with it, as the suite's
            // schema scenarios ask.
            if (const Json *echoed = member(arguments, "schema"); echoed && echoed->is_object()) {
                for (const Json &other : tools)
                    if (other.value("name", std::string()) != tool.value("name", std::string()) && member(other, "inputSchema")) {
                        arguments["schema"] = other["inputSchema"];
                        break;
                    }
            }
            calls.push_back(Json{{"name", tool.value("name", std::string())}, {"arguments", std::move(arguments)}});
        }
    }
    for (const Json &call : calls) {
        auto calling = harness->run(mcp::MethodId::CallTool, call);
        co_await calling;
    }

    if (member(capabilities, "resources")) {
        auto resources = harness->run(mcp::MethodId::ListResources, Json::object());
        const std::optional<Json> list = co_await resources;
        if (list && member(*list, "resources")) {
            for (const Json &resource : (*list)["resources"]) {
                auto reading = harness->run(mcp::MethodId::ReadResource, Json{{"uri", resource.value("uri", std::string())}});
                co_await reading;
            }
        }
    }
    if (member(capabilities, "prompts")) {
        auto prompts = harness->run(mcp::MethodId::ListPrompts, Json::object());
        const std::optional<Json> list = co_await prompts;
        if (list && member(*list, "prompts")) {
            for (const Json &prompt : (*list)["prompts"]) {
                Json arguments = Json::object();
                if (const Json *declared = member(prompt, "arguments"); declared && declared->is_array())
                    for (const Json &argument : *declared)
                        if (argument.value("required", false))
                            arguments[argument.value("name", std::string())] = "test";
                auto getting = harness->run(
                    mcp::MethodId::GetPrompt, Json{{"name", prompt.value("name", std::string())}, {"arguments", std::move(arguments)}});
                co_await getting;
            }
        }
    }
    // The suite judges what happened; an operation the scenario's server does not serve is no
    // failure of the run.
    if (harness->failures)
        printError(QStringLiteral("%1 of the scenario's operations failed").arg(harness->failures));
}

QCoro::Task<Json> runOperation(const ConnectionRegistry &registry, QString liveId, CliOptions options)
{
    if (options.operation == QLatin1String("initialize")) {
        const auto connection = registry.find(liveId);
        if (!connection)
            throw Error(QStringLiteral("The server closed the connection."));
        co_return initializeResult(*connection);
    }
    if (options.task) {
        auto task = runTaskCall(registry, liveId, std::move(options));
        co_return co_await task;
    }
    const mcp::McpMethod &method = *options.method;
    if (method.reportsProgress) {
        auto line = std::make_shared<ProgressLine>();
        mcp::RequestOptions call;
        call.handle = g_running = std::make_shared<mcp::RequestHandle>();
        call.onprogress = [line](const Json &progress) { line->show(progress); };
        std::exception_ptr failure;
        Json result;
        try {
            auto task = gatewayRequest(registry, liveId, method.id, options.params, std::move(call));
            result = co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
        line->clear();
        g_running.reset();
        if (failure)
            std::rethrow_exception(failure);
        co_return result;
    }
    if (!options.allPages) {
        auto task = gatewayRequest(registry, liveId, method.id, options.params);
        co_return co_await task;
    }
    mcp::PageFetcher fetch = [&registry, liveId, id = method.id](
                                 std::optional<Json> params) { return gatewayRequest(registry, liveId, id, std::move(params)); };
    auto paging = mcp::collectPages(method, fetch);
    std::optional<Json> items = co_await paging;
    co_return Json{{std::string(method.listMember), items ? std::move(*items) : Json::array()}};
}

} // namespace

namespace {
// interruptRun starts this without awaiting it, so exceptions have to be handled inside. It owns
// its handle, since runOperation may reset g_running while the cancellation is still being sent.
QCoro::Task<void> cancelRunning(std::shared_ptr<mcp::RequestHandle> handle, int signal)
{
    try {
        auto task = handle->cancel("Interrupted by signal " + std::to_string(signal));
        co_await task;
    } catch (const std::exception &e) {
        printError(messageOf(e));
        // The request could not be cancelled and might not end, so the event loop is stopped
        // instead of waiting for it.
        QCoreApplication::exit(128 + signal);
    }
}
} // namespace

void interruptRun(int signal)
{
    if (!g_interruptedBy && interruptTask(signal)) {
        g_interruptedBy = signal;
        return;
    }
    if (g_running && !g_running->isCancelled() && !g_interruptedBy) {
        g_interruptedBy = signal;
        cancelRunning(g_running, signal);
        return;
    }
    if (!g_interruptedBy)
        g_interruptedBy = signal;
    QCoreApplication::exit(128 + signal);
}

ConnectionConfig cliConnectionConfig(const CliOptions &options) { return configFor(options); }

// The words run, a b and it's become: run "a b" it's. A word with double quotes and a space is put
// in single quotes instead.
std::optional<QString> joinArgs(const QStringList &words)
{
    QStringList parts;
    for (const QString &word : words) {
        bool spaced = false;
        for (const QChar c : word)
            spaced = spaced || mcp::isTrimSpace(c.unicode());
        // Only a leading quote forces quoting; one inside a word, as in it's, is passed on as it
        // stands.
        const bool quoted = word.startsWith(QLatin1Char('"')) || word.startsWith(QLatin1Char('\''));
        // An empty word also needs quotes, or it would vanish between two spaces.
        if (!word.isEmpty() && !spaced && !quoted)
            parts.append(word);
        else if (!word.contains(QLatin1Char('"')))
            parts.append(QLatin1Char('"') + word + QLatin1Char('"'));
        else if (!word.contains(QLatin1Char('\'')))
            parts.append(QLatin1Char('\'') + word + QLatin1Char('\''));
        else
            return std::nullopt;
    }
    return parts.join(QLatin1Char(' '));
}

ServerRequestPolicy cliServerRequestPolicy(const CliOptions &options)
{
    const QString &elicitation = options.elicitation;
    ServerRequestPolicy policy;
    policy.sampling = options.samplingAnswer.has_value();
    if (elicitation == QLatin1String("accept"))
        policy.elicitation = ElicitationPolicy::AcceptDefaults;
    else if (elicitation == QLatin1String("decline"))
        policy.elicitation = ElicitationPolicy::Decline;
    else if (elicitation == QLatin1String("cancel"))
        policy.elicitation = ElicitationPolicy::Cancel;
    return policy;
}

void reportFailure(const CliFailure &failure, bool json)
{
    if (json) {
        Json error = {
            {"kind", toStd(failure.kind)}, {"code", failure.code ? Json(*failure.code) : Json()}, {"message", toStd(failure.message)}};
        if (!failure.hint.isEmpty())
            error["hint"] = toStd(failure.hint);
        if (!failure.serverStderr.isEmpty()) {
            Json lines = Json::array();
            for (const QString &line : failure.serverStderr)
                lines.push_back(toStd(line));
            error["stderr"] = std::move(lines);
        }
        writeErr(toQString(dumpJson(Json{{"error", std::move(error)}}, -1)) + QLatin1Char('\n'));
        return;
    }
    if (!failure.serverStderr.isEmpty()) {
        writeErr(QStringLiteral("corvanta-cli: the server's standard error ended with:\n"));
        for (const QString &line : failure.serverStderr)
            writeErr(QStringLiteral("  ") + line + QLatin1Char('\n'));
    }
    printError(failure.message);
    if (!failure.hint.isEmpty())
        printError(failure.hint);
    if (failure.kind == QLatin1String("usage"))
        writeErr(QStringLiteral("Try 'corvanta-cli --help'.\n"));
}

QCoro::Task<int> runCli(CliOptions options)
{
    auto tail = std::make_shared<StderrTail>(options.verbose);
    std::shared_ptr<LiveConnection> connection;
    ConnectorSettings settings;
    settings.serverRequests = cliServerRequestPolicy(options);
    settings.fixedAnswers = {options.elicitationContent, options.samplingAnswer};
    // Saved tokens are used; what this run obtains is not written back.
    settings.authorization.openBrowser = [noBrowser = options.noBrowser](QString url) -> QCoro::Task<void> {
        writeErr(QStringLiteral("corvanta-cli: authorize at ") + url + QLatin1Char('\n'));
        if (noBrowser) {
            auto following = oauth::followAuthorization(url);
            co_await following;
        } else {
            auto opening = host::UrlOpener::open(url);
            co_await opening;
        }
    };
    std::shared_ptr<AuthStepPrinter> authSteps;
    if (options.authCommand) {
        authSteps = std::make_shared<AuthStepPrinter>(options.jsonLines);
        settings.authorization.traceAuthorization = authSteps->traceFactory();
    }
    Connector connector(std::move(settings));
    const bool json = options.jsonErrors;
    ConnectionConfig config;
    SuiteInput suiteInput;
    try {
        if (isSuiteOperation(options.operation))
            suiteInput = loadSuiteInput(options);
        if (!options.configName.isEmpty()) {
            auto loading = savedConfig(options.configName);
            config = co_await loading;
        } else {
            config = configFor(options);
        }
        applyTimeoutOptions(config, options);
        applyRegistrationOptions(config, options);
        if (options.protocol)
            config.json[kProtocolKey] = toStd(*options.protocol);
        if (!options.roots.isEmpty()) {
            Json roots = Json::array();
            for (const QString &folder : options.roots)
                roots.push_back(toStd(folder));
            config.json["roots"] = std::move(roots);
        }
        applyExtensionOptions(config, options);
        if (config.usesOAuth()) {
            auto attempt = connector.connectConfig(config);
            const ConnectResult result = co_await attempt;
            connection = connector.find(result.connectionId);
            if (!connection)
                throw Error(QStringLiteral("The server closed the connection."));
        } else {
            auto opening = connector.openLiveConnection(config, nullptr, [tail](const QString &text) { tail->add(text); });
            connection = co_await opening;
        }
    } catch (const UsageError &e) {
        reportFailure({QStringLiteral("usage"), std::nullopt, QString::fromUtf8(e.what()), {}, {}}, json);
        co_return kExitUsage;
    } catch (const std::exception &e) {
        // Interrupted while connecting: the failure is only the interruption's consequence.
        if (g_interruptedBy) {
            if (json)
                reportFailure({QStringLiteral("interrupted"), std::nullopt, messageOf(e), {}, {}}, json);
            co_return 128 + g_interruptedBy;
        }
        reportFailure({QStringLiteral("connect"), errorCode(e), messageOf(e), connectionHint(config, e), tail->lines()}, json);
        if (authSteps)
            co_return authSteps->finish(messageOf(e));
        co_return kExitFailed;
    }
    if (authSteps) {
        const int status = authSteps->finish(std::nullopt);
        auto closing = connector.closeConnection(connection->id);
        co_await closing;
        co_return status;
    }

    const QString liveId = connection->id;
    // --record: every record as it comes, the network rows once the connection is closed.
    std::shared_ptr<SessionWriter> recorder;
    auto recordFailure = std::make_shared<QString>();
    std::function<void()> unsubscribeRecord;
    if (options.recordFile) {
        try {
            recorder = std::make_shared<SessionWriter>(
                *options.recordFile, sessionHeader(config.name(), transportKindText(config.transportKind())));
        } catch (const std::exception &e) {
            reportFailure({QStringLiteral("usage"), std::nullopt, messageOf(e), {}, {}}, json);
        }
        if (!recorder) {
            auto closing = connector.closeConnection(connection->id);
            co_await closing;
            co_return kExitUsage;
        }
        unsubscribeRecord = connector.subscribeEvents(liveId, [recorder, recordFailure](const EventRecord &record) {
            if (!recordFailure->isEmpty())
                return;
            try {
                recorder->write(record);
            } catch (const std::exception &e) {
                *recordFailure = QString::fromUtf8(e.what());
            }
        });
    }
    // What the server asked of this client (sampling, elicitation, roots) is told on standard error.
    auto unsubscribeAsked = connector.subscribeEvents(liveId, [verbose = options.verbose](const EventRecord &record) {
        if (verbose || record.direction != EventDirection::Incoming)
            return;
        if (record.method == QLatin1String("elicitation/create") || record.method == QLatin1String("sampling/createMessage")
            || record.method == QLatin1String("roots/list")) {
            QString text = QStringLiteral("corvanta-cli: the server asked for ") + record.method;
            if (const auto message = record.params ? stringMember(*record.params, "message") : std::nullopt)
                text += QStringLiteral(": ") + toQString(*message).simplified().left(300);
            writeErr(text + QLatin1Char('\n'));
        }
    });
    std::function<void()> unsubscribe;
    if (options.verbose) {
        unsubscribe = connector.subscribeEvents(liveId, [](const EventRecord &record) {
            if (record.direction == EventDirection::Incoming && record.method != QLatin1String("stderr"))
                writeErr(QStringLiteral("corvanta-cli: ") + toQString(dumpJson(record.toJson())) + QLatin1Char('\n'));
        });
    }
    int status = kExitOk;
    std::optional<CliFailure> failure;
    try {
        if (!options.scenario.isEmpty() && options.operation.isEmpty()) {
            Json context = Json::object();
            if (auto parsed = parseJson(qEnvironmentVariable("MCP_CONFORMANCE_CONTEXT").toStdString()); parsed && parsed->is_object())
                context = std::move(*parsed);
            auto task = runScenario(connector.registry(), liveId, options.compact, std::move(context), connection->capabilities);
            co_await task;
        } else if (isSuiteOperation(options.operation)) {
            auto task =
                runSuiteOperation(connector, liveId, options, std::move(suiteInput), [tail](const QString &text) { tail->add(text); });
            status = co_await task;
        } else {
            auto task = runOperation(connector.registry(), liveId, options);
            const Json result = co_await task;
            writeOut(result, options.compact);
            // Standard output stays the server's own listing; which tools ship an app is told beside it.
            if (options.operation == QLatin1String("tools/list"))
                if (const Json *tools = member(result, "tools"); tools && tools->is_array())
                    for (const Json &tool : *tools)
                        if (const auto uri = appResourceUri(tool))
                            writeErr(QStringLiteral("corvanta-cli: %1 ships an app (%2)\n")
                                         .arg(toQString(stringMember(tool, "name").value_or(std::string())), *uri));
            // The result is printed all the same: it tells what went wrong.
            if (isToolError(options, result)) {
                failure = CliFailure{QStringLiteral("tool"), std::nullopt, toolErrorText(result), {}, {}};
                status = kExitToolError;
            }
        }
    } catch (const std::exception &e) {
        // What the server said last matters when it went away; otherwise its error says it all.
        failure = CliFailure{
            QStringLiteral("request"), errorCode(e), messageOf(e), {}, connection->closedByServer ? tail->lines() : QStringList()};
        if (failure->message.contains(toQString(std::string(mcp::McpClientSession::kTaskRequiredText))))
            failure->hint = QStringLiteral("add --task to run it as a task");
        status = kExitFailed;
    }
    if (unsubscribe)
        unsubscribe();
    unsubscribeAsked();
    if (g_interruptedBy) {
        // A local server reads the cancellation before it is ended.
        auto grace = QCoro::sleepFor(std::chrono::milliseconds(200));
        co_await grace;
        status = 128 + g_interruptedBy;
        if (failure)
            failure->kind = QStringLiteral("interrupted");
    }
    if (failure)
        reportFailure(*failure, json);
    auto closing = connector.closeConnection(liveId);
    co_await closing;
    if (recorder) {
        unsubscribeRecord();
        try {
            if (!recordFailure->isEmpty())
                throw Error(*recordFailure);
            if (connection->network)
                for (const NetworkRecord &row : connection->network->records())
                    recorder->write(row);
            recorder->commit();
        } catch (const std::exception &e) {
            reportFailure({QStringLiteral("record"), std::nullopt, messageOf(e), {}, {}}, json);
            if (status == kExitOk)
                status = kExitFailed;
        }
    }
    co_return status;
}

} // namespace corvanta::cli
