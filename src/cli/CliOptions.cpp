#include "cli/CliOptions.h"

#include "cli/CliTasks.h"
#include "cli/SuiteCommands.h"
#include "connections/ConnectionConfig.h"
#include "mcp/ProtocolEra.h"
#include "mcp/StdioTransport.h"
#include "oauth/OAuthClient.h"

#include <QDir>
#include <QFile>

namespace corvanta::cli {

namespace {

// Looks at the scheme only, in either letter case; what follows it is not checked here.
bool isUrl(const QString &text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Operations never hold a colon, so a first word with one was meant as the server's URL.
bool meantAsUrl(const QString &text) { return text.contains(QLatin1Char(':')) && !text.contains(QLatin1Char('=')); }

QString notHttp(const QString &text) { return QStringLiteral("not an http(s) URL: ") + text; }

// Being noreturn, it lets callers go on after a failed check without an else branch.
[[noreturn]] void fail(const QString &message) { throw UsageError(message.toStdString()); }

// "--name value" or "--name=value".
struct OptionReader
{
    // Both members are references: index is the caller's own loop counter, so taking a value from
    // the next word also moves the loop past it.
    const QStringList &arguments;
    qsizetype &index;

    // Expects argument to be the word at index. An empty result means that the word is not this
    // option, which lets the caller try the next name in its chain. A value in the next word is
    // taken whatever it looks like: "--cursor --all" gives the cursor "--all". With "--cursor="
    // the value is an empty string, which still counts as given.
    std::optional<QString> take(const QString &argument, QLatin1String name)
    {
        if (argument == name) {
            if (index + 1 >= arguments.size())
                fail(QStringLiteral("option %1 needs a value").arg(name));
            return arguments[++index];
        }
        // The '=' is part of the match, so "--urls=x" is not read as "--url". For "--url=x" the
        // name has 5 characters and the value starts at position 6.
        if (argument.startsWith(name + QLatin1Char('=')))
            return argument.mid(name.size() + 1);
        return std::nullopt;
    }
};

// What servers ask of this client and how it answers: --elicitation, --sampling-answer, --roots.
bool takeAnswerOption(OptionReader &read, const QString &a, CliOptions &options)
{
    if (auto v = read.take(a, QLatin1String("--elicitation"))) {
        const QString rule = v->section(QLatin1Char(':'), 0, 0);
        if (rule != QLatin1String("accept") && rule != QLatin1String("decline") && rule != QLatin1String("cancel"))
            fail(QStringLiteral("--elicitation is accept, accept:JSON, decline or cancel, not \"%1\"").arg(*v));
        if (v->contains(QLatin1Char(':'))) {
            const auto content = parseJson(toStd(v->section(QLatin1Char(':'), 1)));
            if (rule != QLatin1String("accept") || !content || !content->is_object())
                fail(QStringLiteral("--elicitation accept:JSON takes a JSON object, such as accept:'{\"ok\":true}', not \"%1\"").arg(*v));
            options.elicitationContent = *content;
        }
        options.elicitation = rule;
        return true;
    }
    if (auto v = read.take(a, QLatin1String("--sampling-answer"))) {
        options.samplingAnswer = *v;
        return true;
    }
    if (auto v = read.take(a, QLatin1String("--roots"))) {
        if (v->isEmpty())
            fail(QStringLiteral("--roots takes a folder"));
        options.roots << QDir::current().absoluteFilePath(*v);
        return true;
    }
    return false;
}

void addOperandParams(CliOptions &options, const QStringList &operands)
{
    const mcp::McpMethod &method = *options.method;
    const QString name = options.operation;
    auto assignInto = [&](Json &target, const QStringList &items, bool jsonValues) {
        for (const QString &item : items) {
            auto [key, value] = parseAssignment(item, jsonValues);
            if (target.contains(key))
                fail(QStringLiteral("argument %1 given twice").arg(toQString(key)));
            target[key] = std::move(value);
        }
    };
    switch (method.params) {
    case mcp::ParamsRule::None:
        if (!operands.isEmpty())
            fail(QStringLiteral("%1 takes no arguments").arg(name));
        return;
    case mcp::ParamsRule::Uri:
    case mcp::ParamsRule::Level: {
        const char *what = method.params == mcp::ParamsRule::Uri ? "URI" : "LEVEL";
        if (operands.size() != 1)
            fail(QStringLiteral("%1 takes one argument: %2").arg(name, QLatin1String(what)));
        options.params[method.params == mcp::ParamsRule::Uri ? "uri" : "level"] = toStd(operands.front());
        return;
    }
    case mcp::ParamsRule::NameArguments: {
        if (operands.isEmpty() || operands.front().contains(QLatin1Char('=')))
            fail(QStringLiteral("%1 needs a NAME before its key=value arguments").arg(name));
        options.params["name"] = toStd(operands.front());
        Json arguments = Json::object();
        // Prompt arguments are always text; tool arguments are JSON where they parse.
        assignInto(arguments, operands.mid(1), method.id == mcp::MethodId::CallTool);
        options.params["arguments"] = std::move(arguments);
        return;
    }
    case mcp::ParamsRule::TaskId:
    case mcp::ParamsRule::TaskInput:
    case mcp::ParamsRule::NameArgumentsTask:
        addTaskOperands(options, operands);
        return;
    case mcp::ParamsRule::Whole:
        if (!method.listMember.empty()) {
            if (!operands.isEmpty())
                fail(QStringLiteral("%1 takes no arguments (use --cursor or --all)").arg(name));
            return;
        }
        assignInto(options.params, operands, true);
        return;
    }
}

// A whole, positive number of milliseconds.
qint64 millis(const QString &option, const QString &text)
{
    bool ok = false;
    const qint64 ms = text.toLongLong(&ok);
    // ok is false for text that is no whole number, such as "1.5", and for one too large for 64
    // bits. The upper limit itself, 1000000000000, is still accepted.
    if (!ok || ms <= 0 || ms > 1000000000000LL)
        fail(QStringLiteral("%1 takes a positive number of milliseconds, got \"%2\"").arg(option, text));
    return ms;
}

} // namespace

// Splits at the first '=', so "a=b=c" gives the key "a" and the value "b=c". With jsonValues,
// "count=3" gives the number 3; without it, the text "3".
std::pair<std::string, Json> parseAssignment(const QString &operand, bool jsonValues)
{
    const qsizetype eq = operand.indexOf(QLatin1Char('='));
    // Covers both a missing '=' (-1) and an empty key (0).
    if (eq <= 0)
        fail(QStringLiteral("expected key=value, got \"%1\"").arg(operand));
    const std::string key = toStd(operand.left(eq));
    const std::string text = toStd(operand.mid(eq + 1));
    if (jsonValues) {
        // Text that does not parse is no error: it falls through and is kept as a string, so
        // "message=hi" needs no quotes. To pass the string "3" where JSON is read, the value must
        // carry its own quotes.
        if (auto parsed = parseJson(text))
            return {key, std::move(*parsed)};
    }
    return {key, Json(text)};
}

namespace {

// The suite's machine-to-machine scenarios hand over their credentials in the context.
bool conformanceMachineGrant(const QString &scenario, const Json &context, CliOptions &options)
{
    const auto copy = [&](const char *from, const char *to) {
        if (const auto value = stringMember(context, from))
            options.machine[to] = *value;
    };
    copy("client_id", "clientId");
    if (context.contains("private_key_pem")) {
        options.machineMode = QStringLiteral("private-key-jwt");
        copy("private_key_pem", "privateKey");
        copy("signing_algorithm", "signingAlgorithm");
    } else if (context.contains("idp_id_token")) {
        options.machineMode = QStringLiteral("enterprise");
        copy("client_secret", "clientSecret");
        copy("idp_id_token", "assertion");
        copy("idp_token_endpoint", "idpTokenEndpoint");
        copy("idp_client_id", "idpClientId");
    } else if (context.contains("valid_jwt")) {
        options.machineMode = QStringLiteral("workload-identity");
        copy("valid_jwt", "assertion");
    } else if (scenario.startsWith(QLatin1String("auth/client-credentials"))) {
        options.machineMode = QStringLiteral("client-credentials");
        copy("client_secret", "clientSecret");
    } else {
        options.machine = Json::object();
        return false;
    }
    return true;
}

// A secret named by --…-env NAME or --…-file PATH.
QString secretFromEnv(const QString &flag, const QString &name)
{
    if (!qEnvironmentVariableIsSet(name.toLocal8Bit().constData()))
        fail(QStringLiteral("%1: the environment variable %2 is not set").arg(flag, name));
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

QString secretFromFile(const QString &flag, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("%1: %2 cannot be read: %3").arg(flag, path, file.errorString()));
    return QString::fromUtf8(file.readAll());
}

} // namespace

CliOptions parseCommandLine(const QStringList &arguments, const QString &scenario, const QString &protocolVersion, const QString &context)
{
    CliOptions options;
    options.scenario = scenario;
    // The suite's authorization servers approve at once: authorize without a browser.
    if (!scenario.isEmpty()) {
        options.oauth = true;
        options.noBrowser = true;
        options.dpop = scenario.startsWith(QLatin1String("auth/dpop"));
        // A scenario's own client, else the suite's metadata document where a server takes one.
        const auto given = parseJson(toStd(context));
        const auto clientId = given ? stringMember(*given, "client_id") : std::nullopt;
        if (given && given->is_object() && conformanceMachineGrant(scenario, *given, options)) {
            options.oauth = false;
        } else if (clientId) {
            options.registrationMode = QString::fromLatin1(kRegistrationPreRegistered);
            options.clientId = toQString(*clientId);
            if (const auto secret = stringMember(*given, "client_secret"))
                options.clientSecret = toQString(*secret);
            if (const auto issuer = stringMember(*given, "issuer"))
                options.clientIssuer = toQString(*issuer);
        } else {
            options.clientMetadataUrl = QString::fromLatin1(kConformanceClientMetadataUrl);
        }
    }
    QStringList positionals;
    std::optional<QString> cursor;
    bool stdioGiven = false;
    bool transportGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        OptionReader read{arguments, i};
        if (a == QLatin1String("--")) {
            if (i + 1 >= arguments.size())
                fail(QStringLiteral("-- must be followed by the server's command"));
            if (stdioGiven)
                fail(QStringLiteral("give the server's command once (--stdio or after --)"));
            stdioGiven = true;
            options.command = arguments[i + 1];
            options.args = arguments.mid(i + 2);
            break;
        }
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            options.help = true;
        } else if (a == QLatin1String("-V") || a == QLatin1String("--version")) {
            options.version = true;
        } else if (a == QLatin1String("--all")) {
            options.allPages = true;
        } else if (a == QLatin1String("--compact")) {
            options.compact = true;
        } else if (a == QLatin1String("-v") || a == QLatin1String("--verbose")) {
            options.verbose = true;
        } else if (a == QLatin1String("--json")) {
            options.jsonLines = true;
        } else if (a == QLatin1String("--json-errors")) {
            options.jsonErrors = true;
        } else if (auto v = read.take(a, QLatin1String("--record"))) {
            options.recordFile = *v;
        } else if (auto v = read.take(a, QLatin1String("--stdio"))) {
            if (stdioGiven)
                fail(QStringLiteral("give the server's command once (--stdio or after --)"));
            const QStringList words = mcp::tokenizeArgs(*v);
            if (words.isEmpty())
                fail(QStringLiteral("--stdio needs a command"));
            stdioGiven = true;
            options.command = words.front();
            options.args = words.mid(1);
        } else if (auto v = read.take(a, QLatin1String("--url"))) {
            if (!options.url.isEmpty())
                fail(QStringLiteral("give one URL"));
            if (!isUrl(*v))
                fail(notHttp(*v));
            options.url = *v;
        } else if (auto v = read.take(a, QLatin1String("--transport"))) {
            if (*v != QLatin1String("streamable-http") && *v != QLatin1String("sse"))
                fail(QStringLiteral("--transport is streamable-http or sse, not \"%1\"").arg(*v));
            options.transport = *v;
            transportGiven = true;
        } else if (auto v = read.take(a, QLatin1String("--header"))) {
            const qsizetype colon = v->indexOf(QLatin1Char(':'));
            const QString key = colon > 0 ? v->left(colon).trimmed() : QString();
            if (key.isEmpty())
                fail(QStringLiteral("--header takes \"Name: value\", got \"%1\"").arg(*v));
            options.headers.insert(key, v->mid(colon + 1).trimmed());
        } else if (auto v = read.take(a, QLatin1String("--bearer"))) {
            if (v->trimmed().isEmpty())
                fail(QStringLiteral("--bearer needs a token"));
            options.bearer = v->trimmed();
        } else if (a == QLatin1String("--oauth")) {
            options.oauth = true;
        } else if (a == QLatin1String("--dpop")) {
            options.oauth = true;
            options.dpop = true;
        } else if (a == QLatin1String("--no-browser")) {
            options.noBrowser = true;
        } else if (auto v = read.take(a, QLatin1String("--scope"))) {
            options.scope = *v;
        } else if (auto v = read.take(a, QLatin1String("--client-id"))) {
            if (v->trimmed().isEmpty())
                fail(QStringLiteral("--client-id needs a client id"));
            options.oauth = true;
            options.registrationMode = QString::fromLatin1(kRegistrationPreRegistered);
            options.clientId = v->trimmed();
        } else if (auto v = read.take(a, QLatin1String("--client-secret-env"))) {
            // A secret on the command line would show in every process listing.
            if (!qEnvironmentVariableIsSet(v->toLocal8Bit().constData()))
                fail(QStringLiteral("--client-secret-env: the environment variable %1 is not set").arg(*v));
            options.clientSecret = qEnvironmentVariable(v->toLocal8Bit().constData());
        } else if (auto v = read.take(a, QLatin1String("--client-issuer"))) {
            options.clientIssuer = *v;
        } else if (auto v = read.take(a, QLatin1String("--client-metadata-url"))) {
            if (const auto problem = oauth::metadataDocumentUrlProblem(*v))
                fail(*problem);
            options.oauth = true;
            options.registrationMode = QString::fromLatin1(kRegistrationMetadataDocument);
            options.clientMetadataUrl = *v;
        } else if (a == QLatin1String("--dynamic-registration")) {
            options.oauth = true;
            options.registrationMode = QString::fromLatin1(kRegistrationAutomatic);
        } else if (auto v = read.take(a, QLatin1String("--auth"))) {
            // Machine-to-machine grants: the mode, then its settings; secrets only by name.
            if (*v != QLatin1String("client-credentials") && *v != QLatin1String("private-key-jwt")
                && *v != QLatin1String("workload-identity") && *v != QLatin1String("enterprise"))
                fail(QStringLiteral("--auth is client-credentials, private-key-jwt, workload-identity or enterprise, not \"%1\"").arg(*v));
            options.machineMode = *v;
        } else if (auto v = read.take(a, QLatin1String("--client-auth-method"))) {
            if (*v != QLatin1String("client_secret_basic") && *v != QLatin1String("client_secret_post"))
                fail(QStringLiteral("--client-auth-method is client_secret_basic or client_secret_post, not \"%1\"").arg(*v));
            options.machine["secretMethod"] = toStd(*v);
        } else if (auto v = read.take(a, QLatin1String("--private-key-file"))) {
            options.machine["privateKeyFile"] = toStd(*v);
        } else if (auto v = read.take(a, QLatin1String("--private-key-env"))) {
            options.machine["privateKey"] = toStd(secretFromEnv(QStringLiteral("--private-key-env"), *v));
        } else if (auto v = read.take(a, QLatin1String("--signing-alg"))) {
            if (*v != QLatin1String("ES256") && *v != QLatin1String("RS256"))
                fail(QStringLiteral("--signing-alg is ES256 or RS256, not \"%1\"").arg(*v));
            options.machine["signingAlgorithm"] = toStd(*v);
        } else if (auto v = read.take(a, QLatin1String("--assertion-file"))) {
            options.machine["assertion"] = toStd(secretFromFile(QStringLiteral("--assertion-file"), *v).trimmed());
        } else if (auto v = read.take(a, QLatin1String("--assertion-env"))) {
            options.machine["assertion"] = toStd(secretFromEnv(QStringLiteral("--assertion-env"), *v).trimmed());
        } else if (auto v = read.take(a, QLatin1String("--idp-token-endpoint"))) {
            if (!isUrl(*v))
                fail(notHttp(*v));
            options.machine["idpTokenEndpoint"] = toStd(*v);
        } else if (auto v = read.take(a, QLatin1String("--idp-client-id"))) {
            options.machine["idpClientId"] = toStd(v->trimmed());
        } else if (auto v = read.take(a, QLatin1String("--idp-client-secret-env"))) {
            options.machine["idpClientSecret"] = toStd(secretFromEnv(QStringLiteral("--idp-client-secret-env"), *v));
        } else if (auto v = read.take(a, QLatin1String("--config"))) {
            options.configName = *v;
        } else if (auto v = read.take(a, QLatin1String("--env"))) {
            const qsizetype eq = v->indexOf(QLatin1Char('='));
            if (eq <= 0)
                fail(QStringLiteral("--env takes NAME=value, got \"%1\"").arg(*v));
            options.env.insert(v->left(eq), v->mid(eq + 1));
        } else if (auto v = read.take(a, QLatin1String("--cwd"))) {
            options.cwd = *v;
        } else if (auto v = read.take(a, QLatin1String("--protocol"))) {
            if (!mcp::parseEraChoice(toStd(*v)))
                fail(QStringLiteral("--protocol is auto, 2025-11-25 or 2026-07-28, not \"%1\"").arg(*v));
            options.protocol = *v;
        } else if (takeAnswerOption(read, a, options)) {
        } else if (auto v = read.take(a, QLatin1String("--timeout"))) {
            options.requestTimeout = millis(QStringLiteral("--timeout"), *v);
        } else if (auto v = read.take(a, QLatin1String("--max-total-timeout"))) {
            options.maxTotalTimeout = millis(QStringLiteral("--max-total-timeout"), *v);
        } else if (a == QLatin1String("--no-reset-on-progress")) {
            options.resetTimeoutOnProgress = false;
        } else if (takeTaskOption(options, arguments, i)) {
            // --task, --ttl, --extension, --no-extension (CliTasks.cpp)
        } else if (auto v = read.take(a, QLatin1String("--cursor"))) {
            cursor = *v;
        } else if (takeSuiteOption(options, a, [&](QLatin1String name) { return read.take(a, name); })) {
        } else if (a.startsWith(QLatin1String("--")) || (a.startsWith(QLatin1Char('-')) && a.size() == 2)) {
            fail(QStringLiteral("unknown option %1").arg(a));
        } else {
            positionals.append(a);
        }
    }
    if (options.help || options.version)
        return options;
    // A conformance run at a dated revision speaks that revision's protocol.
    if (!scenario.isEmpty() && !options.protocol && !protocolVersion.isEmpty())
        options.protocol = mcp::isModernVersion(toStd(protocolVersion))
            ? QString::fromLatin1(mcp::kModernProtocolVersion.data(), qsizetype(mcp::kModernProtocolVersion.size()))
            : QStringLiteral("2025-11-25");
    // The suite's elicitation scenarios expect the defaults to be accepted.
    if (!scenario.isEmpty() && options.elicitation.isEmpty())
        options.elicitation = QStringLiteral("accept");

    if (scenario.isEmpty() && !positionals.isEmpty() && positionals.front() == QLatin1String("auth")) {
        positionals.removeFirst();
        options.authCommand = true;
    }
    // The URL may stand first; the conformance suite appends it last.
    if (options.url.isEmpty() && !positionals.isEmpty()) {
        if (isUrl(positionals.front()))
            options.url = positionals.takeFirst();
        else if (scenario.isEmpty() && meantAsUrl(positionals.front()))
            fail(notHttp(positionals.front()));
        else if (!scenario.isEmpty() && isUrl(positionals.back()))
            options.url = positionals.takeLast();
    }

    const int servers = int(stdioGiven) + int(!options.url.isEmpty()) + int(!options.configName.isEmpty());
    if (servers == 0)
        fail(QStringLiteral("no server given: use --stdio \"COMMAND ARGS\", -- COMMAND ARGS, a URL or --config NAME"));
    if (servers > 1)
        fail(QStringLiteral("give one server: a command, a URL or --config NAME"));
    if (options.url.isEmpty() && (transportGiven || !options.headers.isEmpty() || options.bearer))
        fail(QStringLiteral("--transport, --header and --bearer apply to a URL"));
    if (!stdioGiven && (!options.env.isEmpty() || options.cwd))
        fail(QStringLiteral("--env and --cwd apply to a server command"));
    if (!options.machineMode.isEmpty() && scenario.isEmpty()) {
        // The client options name the machine client, not a browser client.
        if (!options.clientId.isEmpty())
            options.machine["clientId"] = toStd(options.clientId);
        if (options.clientSecret)
            options.machine["clientSecret"] = toStd(*options.clientSecret);
        options.oauth = false;
        options.registrationMode.clear();
        options.clientId.clear();
        options.clientSecret.reset();
        if (stdioGiven)
            fail(QStringLiteral("--auth applies to a URL or --config"));
        if (options.bearer || options.dpop)
            fail(QStringLiteral("--bearer and --dpop do not go with --auth"));
        if (options.clientMetadataUrl || options.clientIssuer || arguments.contains(QLatin1String("--dynamic-registration")))
            fail(QStringLiteral("--client-metadata-url, --client-issuer and --dynamic-registration apply to OAuth through the browser"));
    } else if (scenario.isEmpty() && options.machine.size() > 0) {
        fail(QStringLiteral("--client-auth-method, --private-key-*, --signing-alg, --assertion-*, --idp-* apply to --auth"));
    }
    if (scenario.isEmpty() && options.machineMode.isEmpty()) {
        const int registrations = int(!options.clientId.isEmpty()) + int(options.clientMetadataUrl.has_value())
            + int(arguments.contains(QLatin1String("--dynamic-registration")));
        if (registrations > 1)
            fail(QStringLiteral("give one of --client-id, --client-metadata-url and --dynamic-registration"));
        if ((options.clientSecret || options.clientIssuer) && options.clientId.isEmpty())
            fail(QStringLiteral("--client-secret-env and --client-issuer apply to --client-id"));
        if (stdioGiven && (registrations > 0 || options.clientSecret || options.clientIssuer))
            fail(QStringLiteral("the OAuth client options apply to a URL or --config"));
    }

    if (options.jsonLines && !options.authCommand)
        fail(QStringLiteral("--json applies to auth"));
    if (options.authCommand) {
        if (stdioGiven)
            fail(QStringLiteral("auth applies to a URL or --config"));
        if (!positionals.isEmpty())
            fail(QStringLiteral("auth takes no operation"));
        if (options.bearer)
            fail(QStringLiteral("--bearer does not go with auth"));
        if (options.machineMode.isEmpty())
            options.oauth = true;
        options.operation = QStringLiteral("auth");
        return options;
    }
    if (positionals.isEmpty()) {
        if (!scenario.isEmpty())
            return options;
        fail(QStringLiteral("no operation given"));
    }
    options.operation = positionals.takeFirst();
    checkSuiteOptions(options);
    if (isSuiteOperation(options.operation)) {
        addSuiteOperands(options, positionals);
    } else if (options.operation != QLatin1String("initialize")) {
        options.method = mcp::findMcpMethod(toStd(options.operation));
        if (!options.method)
            fail(QStringLiteral("unknown operation \"%1\"").arg(options.operation));
        addOperandParams(options, positionals);
    } else if (!positionals.isEmpty()) {
        fail(QStringLiteral("initialize takes no arguments"));
    }
    const bool isList = options.method && !options.method->listMember.empty();
    if ((cursor || options.allPages) && !isList)
        fail(QStringLiteral("--cursor and --all apply to list operations"));
    if (cursor)
        options.params["cursor"] = toStd(*cursor);
    checkTaskOptions(options);
    return options;
}

bool wantsJsonErrors(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            return false;
        if (argument == QLatin1String("--json-errors"))
            return true;
    }
    return false;
}

QString helpText()
{
    QString methods;
    QStringList named;
    for (const mcp::McpMethod &m : mcp::mcpMethods()) {
        const QString name = toQString(std::string(m.name));
        if (!named.contains(name))
            methods += QStringLiteral("  ") + name + QLatin1Char('\n');
        named.append(name);
    }
    return QStringLiteral(
        "Usage: corvanta-cli [OPTIONS] SERVER OPERATION [ARGUMENTS...]\n"
        "\n"
        "Connects to one MCP server, runs one operation and prints its result as JSON on\n"
        "standard output. Failures go to standard error, with the exit statuses below.\n"
        "\n"
        "Server (exactly one):\n"
        "  --stdio \"COMMAND ARGS\"      start a server program (arguments split as the app does)\n"
        "  -- COMMAND [ARGS...]        the same, with the words as given (last on the line)\n"
        "  URL | --url URL             a Streamable HTTP or SSE endpoint\n"
        "  --config NAME               a connection saved in the app, by name or id\n"
        "\n"
        "Server options:\n"
        "  --transport streamable-http|sse   how a URL is spoken to (streamable-http)\n"
        "  --header \"Name: value\"      an HTTP header for every request (repeatable)\n"
        "  --bearer TOKEN              send Authorization: Bearer TOKEN\n"
        "  --env NAME=value            an environment variable for the program (repeatable)\n"
        "  --cwd DIR                   the program's working directory\n"
        "  --protocol auto|2025-11-25|2026-07-28\n"
        "                              the protocol revision to speak (default: the saved\n"
        "                              connection's, else auto); auto asks server/discover and\n"
        "                              falls back to the initialize handshake\n"
        "\n"
        "Operations:\n"
        "  initialize                  the server's protocol version, info and capabilities\n"
        "  auth URL [OAUTH OPTIONS]    (first on the line) authorize alone, printing each step,\n"
        "                              its requests (secrets masked), checks and verdict; --json\n"
        "                              prints JSON lines; exits 1 on the failing step\n"
        "%1"
        "\n"
        "Arguments:\n"
        "  tools/call NAME key=value...     values are JSON where they parse, else text\n"
        "  prompts/get NAME key=value...    values are text\n"
        "  resources/read URI, resources/subscribe URI, logging/setLevel LEVEL\n"
        "  completion/complete ref={...} argument={...}\n"
        "  list operations: --cursor CURSOR for one page, --all to follow every page\n"
        "%2"
        "\n"
        "%3"
        "\n"
        "Timeouts, for the handshake too (default: those of --config, else 60000 ms, reset on\n"
        "progress, at most 600000 ms in all or the timeout when longer):\n"
        "  --timeout MS                how long a request waits for its answer\n"
        "  --no-reset-on-progress      progress from the server does not restart that wait\n"
        "  --max-total-timeout MS      the longest a request may run, progress or not\n"
        "\n"
        "Other options:\n"
        "  --compact                   print JSON on one line\n"
        "  --oauth                     authorize with OAuth when the server asks (prints the URL)\n"
        "  --no-browser                with --oauth: follow the authorization URL here, for servers\n"
        "                              that approve at once, instead of opening the browser\n"
        "  --scope SCOPE               with --oauth: the scope to ask for\n"
        "  How the OAuth client id is obtained (default: a client ID metadata document where the\n"
        "  authorization server takes one and this build has one, else dynamic registration):\n"
        "  --client-id ID              a client id registered with the authorization server\n"
        "  --client-secret-env NAME    its secret, read from the environment variable NAME\n"
        "  --client-issuer URL         the authorization server (issuer) that client belongs to;\n"
        "                              any other one is refused\n"
        "  --client-metadata-url URL   your own client ID metadata document (https) as client id\n"
        "  --dynamic-registration      automatic registration, whatever --config says\n"
        "  --dpop                      OAuth with DPoP-bound tokens (a proof of a key made for the connection)\n"
        "Machine-to-machine (no browser):\n"
        "  --auth MODE                 client-credentials, private-key-jwt, workload-identity or enterprise\n"
        "  --client-id ID              the client (with --client-secret-env NAME for its secret)\n"
        "  --client-auth-method M      client_secret_basic or client_secret_post (client-credentials)\n"
        "  --private-key-file PATH     the PEM private key (private-key-jwt); or --private-key-env NAME\n"
        "  --signing-alg ALG           ES256 or RS256; default: the key's own\n"
        "  --assertion-file PATH       the workload's JWT, or the enterprise identity assertion; or --assertion-env NAME\n"
        "  --idp-token-endpoint URL    the enterprise IdP's token endpoint (enterprise)\n"
        "  --idp-client-id ID          the client at the IdP; --idp-client-secret-env NAME for its secret\n"
        "  --elicitation accept|accept:JSON|decline|cancel\n"
        "                              offer elicitation and answer every request so; accept\n"
        "                              fills the form with its schema's defaults, accept:JSON\n"
        "                              sends that object instead\n"
        "  --sampling-answer TEXT      offer sampling and answer every sampling/createMessage\n"
        "                              with TEXT as the assistant's message\n"
        "  --roots DIR                 a folder roots/list reports (repeatable; default: none,\n"
        "                              or a saved connection's)\n"
        "                              Servers of 2025-11-25 ask these as requests, of 2026-07-28\n"
        "                              inside a result; each question is told on standard error\n"
        "  -v, --verbose               echo the server's standard error and notifications\n"
        "  --record FILE               write the run's events and HTTP exchanges to FILE as a\n"
        "                              session (JSON lines, secrets redacted) the app opens\n"
        "  --json-errors               report a failure on standard error as one line of JSON:\n"
        "                              {\"error\":{\"kind\":K,\"code\":C,\"message\":M}}, with \"hint\" when\n"
        "                              there is an obvious next step and \"stderr\" holding the\n"
        "                              server's last lines when it failed to start; K is usage,\n"
        "                              connect, request, tool or interrupted; C is the MCP error\n"
        "                              code or HTTP status, or null\n"
        "\n"
        "While a tool call, prompt or resource read runs, the server's progress is shown on\n"
        "standard error when that is a terminal; Ctrl+C cancels the request at the server, then exits.\n"
        "  -h, --help                  show this text\n"
        "  -V, --version               show the version\n"
        "\n"
        "Exit status:\n"
        "  0    success\n"
        "  1    the server could not be started or reached, the connection failed, or the\n"
        "       request failed (an error answer, a time-out)\n"
        "  2    bad command line\n"
        "  3    the tool ran and reported an error (isError); its result is still printed\n"
        "  4    run: an assertion failed (diff: 1 when something breaking changed)\n"
        "  128+N  ended by signal N (Ctrl+C: 130)\n"
        "\n"
        "Example:\n"
        "  corvanta-cli --stdio \"npx -y @modelcontextprotocol/server-everything\" tools/call echo message=hi\n")
        .arg(methods, taskHelpText(), suiteHelpText());
}

} // namespace corvanta::cli
