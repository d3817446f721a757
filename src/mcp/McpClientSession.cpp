#include "mcp/McpClientSession.h"

#include "mcp/HttpTransportSupport.h"
#include "mcp/McpRecords.h"
#include "mcp/TaskState.h"

#include <QTimer>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace corvanta::mcp {

McpClientSession::McpClientSession(Json clientInfo, Json capabilities, QObject *parent)
    : RpcSession(parent), m_clientInfo(std::move(clientInfo)), m_capabilities(std::move(capabilities))
{
    m_era.setClient(m_clientInfo, modernCapabilities());
}

void McpClientSession::setEraChoice(EraChoice choice)
{
    m_era = ProtocolEra(choice);
    m_era.setClient(m_clientInfo, modernCapabilities());
}

void McpClientSession::setExtensions(Json extensions)
{
    m_extensions = std::move(extensions);
    m_era.setClient(m_clientInfo, modernCapabilities());
}

Json McpClientSession::modernCapabilities() const
{
    Json capabilities = m_capabilities.is_object() ? m_capabilities : Json::object();
    if (m_extensions.is_object() && !m_extensions.empty())
        capabilities["extensions"] = m_extensions;
    return capabilities;
}

QCoro::Task<void> McpClientSession::connect(std::shared_ptr<MessageTransport> transport)
{
    co_await RpcSession::connect(transport);
    if (transport->sessionId())
        co_return; // the HTTP session already exists: nothing to negotiate

    QPointer<McpClientSession> self(this);
    std::exception_ptr failure;
    try {
        bool modern = false;
        const auto started = std::chrono::steady_clock::now();
        if (m_era.startsWithDiscover()) {
            auto probing = discover();
            modern = co_await probing;
            if (!self)
                throw McpError(ErrorCode::ConnectionClosed, "Connection closed");
        }
        if (!modern) {
            transport->setProtocolVersion(QString());
            // The probe and the handshake share the user's time-out: a silent server ends the
            // attempt when it runs out, not twice as late.
            RequestTimeouts rest = timeouts();
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            rest.request = std::max(rest.request - spent, std::chrono::milliseconds(1));
            auto handshake = initialize(rest);
            co_await handshake;
        } else {
            setNotificationHandler("notifications/subscriptions/acknowledged", [this](const Json &n) { onListenAcknowledged(n); });
            reopenListen();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (self) {
        // Closing runs on its own; the caller learns of the failure at once.
        [](QPointer<McpClientSession> session) -> QCoro::Task<void> {
            try {
                if (session)
                    co_await session->close();
            } catch (...) {
                // The caller hears of the initialization failure, which is what matters.
            }
        }(self);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> McpClientSession::initialize(RequestTimeouts limits)
{
    QPointer<McpClientSession> self(this);
    Json params{{"protocolVersion", kLatestProtocolVersion}, {"capabilities", m_capabilities}, {"clientInfo", m_clientInfo}};
    RequestOptions options;
    options.timeouts = limits;
    auto asking = request("initialize", std::move(params), McpRecords::get().initializeResult, std::move(options));
    Json result = co_await asking;
    if (!self)
        throw McpError(ErrorCode::ConnectionClosed, "Connection closed");
    const std::string version = result["protocolVersion"].get<std::string>();
    if (std::find(kSupportedProtocolVersions.begin(), kSupportedProtocolVersions.end(), version) == kSupportedProtocolVersions.end())
        throw Error("Server's protocol version is not supported: " + version);
    m_serverCapabilities = std::move(result["capabilities"]);
    m_serverVersion = std::move(result["serverInfo"]);
    if (const auto instructions = stringMember(result, "instructions"))
        m_instructions = *instructions;
    m_protocolVersion = version;
    m_era.settle(false);
    if (MessageTransport *t = transport())
        t->setProtocolVersion(toQString(version));
    co_await notification("notifications/initialized");
}

namespace {

// A server that answers the probe with none of the stateless revisions but with one of these
// is asked to initialize.
bool namesLegacyVersion(const Json *versions)
{
    if (!versions || !versions->is_array())
        return false;
    return std::any_of(versions->begin(), versions->end(), [](const Json &v) {
        return v.is_string()
            && std::find(McpClientSession::kSupportedProtocolVersions.begin(), McpClientSession::kSupportedProtocolVersions.end(),
                   v.get<std::string>())
            != McpClientSession::kSupportedProtocolVersions.end();
    });
}

std::string versionList(const Json *versions)
{
    std::string text;
    if (versions && versions->is_array())
        for (const Json &v : *versions)
            text += (text.empty() ? "" : ", ") + (v.is_string() ? v.get<std::string>() : dumpJson(v));
    return text.empty() ? std::string("no revision") : text;
}

constexpr std::chrono::milliseconds kProbeTimeout{10000};

// A refusal of the version whose list of supported versions names that very version: the
// request is sent once more as it was.
bool retriesVersion(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const McpError &e) {
        if (e.code() != ErrorCode::UnsupportedProtocolVersion || !e.data())
            return false;
        const Json *supported = member(*e.data(), "supported");
        return supported && supported->is_array() && std::any_of(supported->begin(), supported->end(), [](const Json &v) {
            return v.is_string() && v.get<std::string>() == kModernProtocolVersion;
        });
    } catch (...) {
        return false;
    }
}

const char *kNotModern = "the server does not answer server/discover, so it speaks a revision before 2026-07-28: choose Auto or "
                         "2025-11-25 for the connection";

} // namespace

QCoro::Task<bool> McpClientSession::discover()
{
    QPointer<McpClientSession> self(this);
    if (MessageTransport *t = transport())
        t->setProtocolVersion(toQString(std::string(kModernProtocolVersion)));
    RequestOptions options;
    if (m_era.fallsBack()) {
        // A server of an earlier revision may never answer a request before initialize; the
        // handshake after it gets the rest of the time-out.
        RequestTimeouts probe = timeouts();
        probe.request = std::min(probe.request / 2, kProbeTimeout);
        options.timeouts = probe;
    }
    std::exception_ptr failure;
    Json result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        failure = nullptr;
        try {
            auto task = request("server/discover", m_era.withRequestMeta(std::nullopt), McpRecords::get().discoverResult, options);
            result = co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            throw McpError(ErrorCode::ConnectionClosed, "Connection closed");
        if (!failure || !retriesVersion(failure))
            break;
    }
    if (failure) {
        bool legacy = false;
        try {
            std::rethrow_exception(failure);
        } catch (const McpError &e) {
            if (e.code() == ErrorCode::ConnectionClosed)
                throw;
            if (isModernErrorCode(e.code())) {
                // A modern server: no fall-back, unless all it names are earlier revisions.
                const Json *supported = e.data() ? member(*e.data(), "supported") : nullptr;
                if (!(e.code() == ErrorCode::UnsupportedProtocolVersion && m_era.fallsBack() && namesLegacyVersion(supported)))
                    throw;
                legacy = true;
            } else if (m_era.fallsBack()) {
                legacy = true;
            } else {
                throw McpError(e.code(), e.rawMessage() + " — " + kNotModern, e.data());
            }
        } catch (const ValidationError &) {
            // An answer that is no discovery result: a server that does not know the method.
            if (!m_era.fallsBack())
                throw;
            legacy = true;
        } catch (const HttpTransportError &e) {
            // An HTTP status without a modern error in its body.
            if (!m_era.fallsBack())
                throw HttpTransportError(e.code(),
                    e.message().mid(qsizetype(std::strlen("Streamable HTTP error: "))) + QStringLiteral(" — ")
                        + QString::fromUtf8(kNotModern));
            legacy = true;
        }
        co_return !legacy;
    }
    const Json *versions = member(result, "supportedVersions");
    const bool speaksModern = std::any_of(
        versions->begin(), versions->end(), [](const Json &v) { return v.is_string() && v.get<std::string>() == kModernProtocolVersion; });
    if (!speaksModern) {
        if (m_era.fallsBack() && namesLegacyVersion(versions))
            co_return false;
        throw Error("The server supports " + versionList(versions) + "; this connection speaks "
            + std::string(m_era.fallsBack() ? "2026-07-28, 2025-11-25 and earlier" : "2026-07-28") + ".");
    }
    m_era.settle(true);
    m_protocolVersion = std::string(kModernProtocolVersion);
    m_serverCapabilities = result["capabilities"];
    if (const Json *info = member(result, "serverInfo"); info && info->is_object())
        m_serverVersion = *info;
    noteServerInfo(result);
    if (const auto instructions = stringMember(result, "instructions"))
        m_instructions = *instructions;
    co_return true;
}

void McpClientSession::noteServerInfo(const Json &result)
{
    const Json *meta = member(result, "_meta");
    const Json *info = meta ? member(*meta, "io.modelcontextprotocol/serverInfo") : nullptr;
    // Every result carries it, nearly always unchanged: compared before it is copied.
    if (info && info->is_object() && stringMember(*info, "name") && m_serverVersion != *info)
        m_serverVersion = *info;
}

std::optional<std::string> McpClientSession::toolProblem(const std::string &name) const
{
    auto it = m_toolHeaders.find(name);
    if (it == m_toolHeaders.end())
        return std::nullopt;
    return it->second.problem;
}

QCoro::Task<Json> McpClientSession::answerInputRequests(Json inputRequests, Json round)
{
    QPointer<McpClientSession> self(this);
    // Every kind is checked before the user is asked anything.
    for (auto it = inputRequests.begin(); it != inputRequests.end(); ++it) {
        const std::string kind = stringMember(it.value(), "method").value_or(std::string());
        if (kind != "elicitation/create" && kind != "sampling/createMessage" && kind != "roots/list")
            throw McpError(ErrorCode::InvalidRequest,
                "The server asked for input of an unknown kind \"" + kind + "\" (under \"" + it.key()
                    + "\"); this client answers elicitation/create, sampling/createMessage and roots/list");
    }
    Json responses = Json::object();
    for (auto it = inputRequests.begin(); it != inputRequests.end(); ++it) {
        Json request{{"jsonrpc", "2.0"}, {"id", it.key()}, {"method", it.value()["method"]}};
        if (!round.is_null())
            request["_round"] = round;
        if (const Json *params = member(it.value(), "params"))
            request["params"] = *params;
        // A URL elicitation carries no id of its own from 2026-07-28 on: its key names it here.
        if (Json *params = request.contains("params") ? &request["params"] : nullptr; params && request["method"] == "elicitation/create"
            && params->is_object() && stringMember(*params, "mode") == "url" && !member(*params, "elicitationId"))
            (*params)["elicitationId"] = it.key();
        auto handling = handleLocally(std::move(request));
        Json answer = co_await handling;
        if (!self)
            throw McpError(ErrorCode::ConnectionClosed, "Connection closed");
        responses[it.key()] = std::move(answer);
    }
    co_return responses;
}

QCoro::Task<Json> McpClientSession::sendModern(const McpMethod &method, std::optional<Json> params, RequestOptions options)
{
    QPointer<McpClientSession> self(this);
    const Json base = params && params->is_object() ? std::move(*params) : Json::object();
    host::HeaderList headers;
    if (method.id == MethodId::CallTool) {
        const std::string name = stringMember(base, "name").value_or(std::string());
        if (auto it = m_toolHeaders.find(name); it != m_toolHeaders.end()) {
            const Json *arguments = member(base, "arguments");
            headers = paramHeaders(it->second.headers, arguments ? *arguments : Json::object());
        }
    }
    std::optional<Json> responses;
    std::optional<std::string> state;
    const std::string callKey = options.callKey.empty() ? "s" + std::to_string(++m_callSeq) : options.callKey;
    for (int round = 1;; ++round) {
        // Each round is a request of its own, under a new id; a retry sends the same params again.
        // They are built for each send rather than kept and copied: the first send is nearly always the only one.
        const auto roundParams = [&] {
            Json p = base;
            if (responses)
                p["inputResponses"] = *responses;
            if (state)
                p["requestState"] = *state;
            Json sent = m_era.withRequestMeta(std::move(p));
            if (m_logLevel)
                sent["_meta"]["io.modelcontextprotocol/logLevel"] = *m_logLevel;
            return sent;
        };
        Json result;
        for (int attempt = 0;; ++attempt) {
            RequestOptions each = options;
            each.headers = headers;
            std::exception_ptr failure;
            try {
                auto task = request(std::string(method.name), roundParams(), nullptr, std::move(each));
                result = co_await task;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                throw McpError(ErrorCode::ConnectionClosed, "Connection closed");
            if (!failure)
                break;
            if (attempt > 0 || !retriesVersion(failure))
                std::rethrow_exception(failure);
        }
        responses.reset();
        state.reset();
        noteServerInfo(result);
        const Json *kind = member(result, "resultType");
        if (kind && *kind == "task" && method.id == MethodId::CallTool) {
            // The server runs the call as a task: its handle stands in for the result.
            check::enforce(*McpRecords::get().taskHandle, result);
            co_return result;
        }
        if (!(kind && *kind == "input_required")) {
            // No resultType is a complete result; a kind that is neither fails the record's check.
            check::enforce(*(McpRecords::get().*method.result), result);
            co_return result;
        }
        if (!method.takesInput)
            throw McpError(ErrorCode::InvalidRequest, "The server asked for input on " + std::string(method.name) + ", which takes none");
        check::enforce(*McpRecords::get().inputRequiredResult, result);
        if (round >= ProtocolEra::kMaxInputRounds)
            throw McpError(ErrorCode::InvalidRequest,
                "The server asked for input " + std::to_string(round) + " times without completing " + std::string(method.name)
                    + "; the request was given up");
        const Json *requests = member(result, "inputRequests");
        const auto newState = stringMember(result, "requestState");
        if (!requests && !newState)
            throw McpError(ErrorCode::InvalidRequest, "The server asked for input without inputRequests or requestState");
        if (newState && newState->size() > ProtocolEra::kMaxRequestStateBytes)
            throw McpError(ErrorCode::InvalidRequest,
                "The server's request state is " + std::to_string(newState->size())
                    + " bytes, more than this client sends back (1 MiB); the request was given up");
        const Json roundKey{{"call", callKey}, {"round", round}};
        if (oninputround)
            oninputround(Json{{"call", callKey}, {"round", round}, {"method", method.name}, {"result", result}});
        if (requests) {
            auto answering = answerInputRequests(*requests, roundKey);
            responses = co_await answering;
            if (!self)
                throw McpError(ErrorCode::ConnectionClosed, "Connection closed");
        }
        state = newState;
    }
}

QCoro::Task<Json> McpClientSession::send(const McpMethod &method, std::optional<Json> params, RequestOptions options)
{
    if (m_era.isModern()) {
        // What these did by a request of their own is part of every request or of the
        // subscription stream in the 2026 era.
        if (method.id == MethodId::SubscribeResource || method.id == MethodId::UnsubscribeResource) {
            const std::string uri = params ? stringMember(*params, "uri").value_or(std::string()) : std::string();
            auto changing = changeSubscription(uri, method.id == MethodId::SubscribeResource);
            co_return co_await changing;
        }
        if (method.id == MethodId::SetLoggingLevel) {
            m_logLevel = params ? stringMember(*params, "level") : std::nullopt;
            co_return Json::object();
        }
    }
    if (!m_era.offers(method))
        throw McpError(ErrorCode::MethodNotFound,
            std::string(method.name) + " does not exist in the protocol revision this connection speaks (" + m_protocolVersion + ")");
    std::string toolName;
    // Later pages add to the tools the first page listed.
    const bool firstPage = method.id == MethodId::ListTools && !(params && member(*params, "cursor"));
    if (method.id == MethodId::CallTool) {
        toolName = params ? stringMember(*params, "name").value_or(std::string()) : std::string();
        // From 2026-07-28 on the server decides whether a call becomes a task.
        if (m_taskRequiredTools.count(toolName) && !m_era.isModern())
            throw McpError(ErrorCode::InvalidRequest, std::string(kTaskRequiredText));
        if (const auto problem = toolProblem(toolName))
            throw McpError(ErrorCode::InvalidRequest, "Tool \"" + toolName + "\" cannot be run: its " + *problem);
    }
    QPointer<McpClientSession> self(this);
    Json result;
    if (m_era.isModern()) {
        auto task = sendModern(method, std::move(params), std::move(options));
        result = co_await task;
    } else {
        auto task = request(std::string(method.name), std::move(params), McpRecords::get().*method.result, std::move(options));
        result = co_await task;
    }
    if (self) {
        if (method.id == MethodId::ListTools)
            rebuildToolCache(result["tools"], firstPage);
        else if (method.id == MethodId::CallTool && !isTaskHandle(result))
            // The cache as it stands now decides: a tools/list that completed meanwhile has replaced it.
            checkToolOutput(toolName, result);
    }
    co_return result;
}

QCoro::Task<Json> McpClientSession::ping() { return send(mcpMethod(MethodId::Ping), std::nullopt); }

QCoro::Task<Json> McpClientSession::listTools(Json params) { return send(mcpMethod(MethodId::ListTools), std::move(params)); }

void McpClientSession::rebuildToolCache(const Json &tools, bool firstPage)
{
    if (firstPage) {
        m_outputValidators.clear();
        m_taskRequiredTools.clear();
        m_toolHeaders.clear();
    }
    for (const Json &tool : tools) {
        const std::string &name = tool["name"].get_ref<const std::string &>();
        if (m_era.isModern()) {
            ToolHeaders headers = mcp::toolHeaders(tool["inputSchema"]);
            if (headers.problem)
                reportError("Tool \"" + name + "\" cannot be run: its " + *headers.problem);
            if (headers.problem || !headers.headers.empty())
                m_toolHeaders.insert_or_assign(name, std::move(headers));
        }
        if (const Json *schema = member(tool, "outputSchema")) {
            const std::string id = stringMember(*schema, "$id").value_or(std::string());
            std::shared_ptr<const schema::Validator> validator;
            if (auto known = m_validatorsById.find(id); !id.empty() && known != m_validatorsById.end()) {
                validator = known->second;
            } else {
                try {
                    // 2026-07-28 makes 2020-12 the default dialect of tool schemas; the older
                    // revisions read them as draft-07 and check formats, whatever "$schema" says.
                    schema::CompileOptions dialect;
                    dialect.defaultDialect = m_era.isModern() ? schema::Dialect::Draft2020_12 : schema::Dialect::Draft07;
                    if (!m_era.isModern())
                        dialect.assertFormat = true;
                    validator = schema::Validator::compile(*schema, dialect);
                } catch (const Error &) {
                    throw;
                } catch (const std::exception &e) {
                    throw schema::SchemaError(std::string(e.what()));
                }
                if (!id.empty())
                    m_validatorsById.emplace(id, validator);
            }
            m_outputValidators[name] = std::move(validator);
        }
        if (const Json *execution = member(tool, "execution")) {
            if (stringMember(*execution, "taskSupport") == "required")
                m_taskRequiredTools.insert(name);
        }
    }
}

QCoro::Task<Json> McpClientSession::callTool(Json params) { return send(mcpMethod(MethodId::CallTool), std::move(params)); }

void McpClientSession::checkToolOutput(const std::string &name, const Json &result) const
{
    auto it = m_outputValidators.find(name);
    if (it == m_outputValidators.end())
        return;
    const Json *structured = member(result, "structuredContent");
    const Json *isError = member(result, "isError");
    // Only a result with isError set to true may omit structured content. Content that is present
    // is validated below even when isError is true.
    if (!structured) {
        if (!(isError && isError->is_boolean() && isError->get<bool>()))
            throw McpError(ErrorCode::InvalidRequest, "Tool " + name + " has an output schema but did not return structured content");
        return;
    }
    std::vector<schema::Violation> violations;
    // A validator that throws and a validator that reports violations both end as InvalidParams;
    // the message text tells them apart.
    try {
        violations = it->second->validate(*structured);
    } catch (const std::exception &e) {
        throw McpError(ErrorCode::InvalidParams, std::string("Failed to validate structured content: ") + e.what());
    }
    if (!violations.empty()) {
        throw McpError(ErrorCode::InvalidParams,
            "Structured content does not match the tool's output schema: " + schema::formatViolations(violations));
    }
}

QCoro::Task<Json> McpClientSession::listResources(Json params) { return send(mcpMethod(MethodId::ListResources), std::move(params)); }

QCoro::Task<Json> McpClientSession::listResourceTemplates(Json params)
{
    return send(mcpMethod(MethodId::ListResourceTemplates), std::move(params));
}

QCoro::Task<Json> McpClientSession::readResource(Json params) { return send(mcpMethod(MethodId::ReadResource), std::move(params)); }

QCoro::Task<Json> McpClientSession::subscribeResource(Json params)
{
    return send(mcpMethod(MethodId::SubscribeResource), std::move(params));
}

QCoro::Task<Json> McpClientSession::unsubscribeResource(Json params)
{
    return send(mcpMethod(MethodId::UnsubscribeResource), std::move(params));
}

QCoro::Task<Json> McpClientSession::listPrompts(Json params) { return send(mcpMethod(MethodId::ListPrompts), std::move(params)); }

QCoro::Task<Json> McpClientSession::getPrompt(Json params) { return send(mcpMethod(MethodId::GetPrompt), std::move(params)); }

QCoro::Task<Json> McpClientSession::complete(Json params) { return send(mcpMethod(MethodId::Complete), std::move(params)); }

QCoro::Task<Json> McpClientSession::setLoggingLevel(std::string level)
{
    return send(mcpMethod(MethodId::SetLoggingLevel), Json{{"level", std::move(level)}});
}

} // namespace corvanta::mcp

namespace corvanta::mcp {

namespace {

constexpr const char *kSubscriptionIdKey = "io.modelcontextprotocol/subscriptionId";
// A stream that stayed up this long after its acknowledgement counts as a success again.
constexpr std::chrono::seconds kStableListen{30};

std::string seconds(std::chrono::milliseconds ms)
{
    const auto tenths = (ms.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : std::string()) + " s";
}

} // namespace

Json McpClientSession::listenFilter() const
{
    Json filter = Json::object();
    const Json caps = m_serverCapabilities.value_or(Json::object());
    auto declares = [&caps](const char *feature, const char *flag) {
        const Json *f = member(caps, feature);
        const Json *v = f ? member(*f, flag) : nullptr;
        return v && v->is_boolean() && v->get<bool>();
    };
    if (declares("tools", "listChanged"))
        filter["toolsListChanged"] = true;
    if (declares("prompts", "listChanged"))
        filter["promptsListChanged"] = true;
    if (declares("resources", "listChanged"))
        filter["resourcesListChanged"] = true;
    if (!m_resourceSubscriptions.empty())
        filter["resourceSubscriptions"] = Json(m_resourceSubscriptions);
    return filter;
}

quint64 McpClientSession::reopenListen()
{
    const quint64 generation = ++m_listenGeneration;
    m_listenFailures = 0;
    if (auto old = std::exchange(m_listenHandle, nullptr)) {
        [](std::shared_ptr<RequestHandle> handle) -> QCoro::Task<void> {
            try {
                auto cancelling = handle->cancel("The subscriptions changed");
                co_await cancelling;
            } catch (...) {
                // The stream is replaced either way.
            }
        }(std::move(old));
    }
    runListen(generation);
    return generation;
}

void McpClientSession::settleListen(quint64 generation, const std::string &failure)
{
    if (m_listenSettled && m_listenSettled->first >= generation)
        return;
    m_listenSettled = std::make_pair(generation, failure);
    emit listenSettled(generation, toQString(failure));
}

void McpClientSession::onListenAcknowledged(const Json &notification)
{
    const Json *params = member(notification, "params");
    const Json *meta = params ? member(*params, "_meta") : nullptr;
    const Json *id = meta ? member(*meta, kSubscriptionIdKey) : nullptr;
    if (id && m_listenHandle && m_listenHandle->id() && id->is_number_integer() && id->get<std::int64_t>() == *m_listenHandle->id()) {
        m_listenAcknowledged = true;
        settleListen(m_listenGeneration, {});
    }
    if (fallbackNotificationHandler)
        fallbackNotificationHandler(notification);
}

QCoro::Task<void> McpClientSession::runListen(quint64 generation)
{
    QPointer<McpClientSession> self(this);
    try {
        while (true) {
            const Json filter = listenFilter();
            if (filter.empty()) {
                settleListen(generation, {}); // nothing to listen for
                co_return;
            }
            auto handle = std::make_shared<RequestHandle>();
            m_listenHandle = handle;
            m_listenAcknowledged = false;
            m_listenUnanswered = false;
            RequestOptions options;
            options.handle = handle;
            // The stream lives as long as the connection; only the acknowledgement is waited for.
            RequestTimeouts open;
            open.request = std::chrono::hours(24 * 365);
            open.resetOnProgress = false;
            open.maxTotal = std::nullopt;
            options.timeouts = open;
            const auto ackWait = std::min(timeouts().request, kListenAckTimeout);
            QTimer::singleShot(ackWait, this, [this, handle] {
                if (m_listenHandle != handle || m_listenAcknowledged)
                    return;
                m_listenUnanswered = true;
                [](std::shared_ptr<RequestHandle> h) -> QCoro::Task<void> {
                    try {
                        auto cancelling = h->cancel("Not acknowledged");
                        co_await cancelling;
                    } catch (...) {
                        // The stream is given up either way.
                    }
                }(handle);
            });
            const auto opened = std::chrono::steady_clock::now();
            std::string failure;
            bool ended = false;
            bool refused = false; // an error answer of the server's: asking again changes nothing
            try {
                auto listening =
                    request("subscriptions/listen", m_era.withRequestMeta(Json{{"notifications", filter}}), nullptr, std::move(options));
                co_await listening;
                ended = true;
            } catch (const McpError &e) {
                failure = e.what();
                refused = e.code() != ErrorCode::ConnectionClosed && e.code() != ErrorCode::RequestTimeout;
            } catch (const std::exception &e) {
                failure = e.what();
            }
            if (!self || generation != m_listenGeneration)
                co_return; // replaced by a newer stream
            const bool acknowledged = m_listenAcknowledged;
            m_listenHandle.reset();
            if (!isConnected()) {
                settleListen(generation, "Connection closed");
                co_return;
            }
            if (ended && acknowledged)
                co_return; // the server ended the subscription itself
            // A sentence's start ("The server closed…") reads on after the colon below.
            if (failure.size() > 1 && std::isupper(static_cast<unsigned char>(failure[0]))
                && std::islower(static_cast<unsigned char>(failure[1])))
                failure[0] = char(std::tolower(static_cast<unsigned char>(failure[0])));
            if (m_listenUnanswered)
                failure = "the server did not acknowledge it within " + seconds(ackWait);
            else if (ended)
                failure = "the server ended it before acknowledging it";
            else if (acknowledged)
                failure = "the stream broke (" + failure + ")";
            if (refused) {
                settleListen(generation, "the server refused it (" + failure + ")");
                reportError("Subscription stream (subscriptions/listen): the server refused it (" + failure
                    + "), so list changes and resource updates do not arrive");
                co_return;
            }
            if (acknowledged && std::chrono::steady_clock::now() - opened >= kStableListen)
                m_listenFailures = 0;
            ++m_listenFailures;
            settleListen(generation, failure);
            if (m_listenFailures >= kMaxListenAttempts) {
                reportError("Subscription stream (subscriptions/listen): " + failure + "; given up after "
                    + std::to_string(m_listenFailures) + " attempts, so list changes and resource updates no longer arrive");
                co_return;
            }
            const auto pause = kListenPause * (1 << (m_listenFailures - 1));
            reportError("Subscription stream (subscriptions/listen): " + failure + "; opened again in " + seconds(pause) + " (attempt "
                + std::to_string(m_listenFailures + 1) + " of " + std::to_string(kMaxListenAttempts) + ")");
            auto waiting = QCoro::sleepFor(pause);
            co_await waiting;
            if (!self || generation != m_listenGeneration || !isConnected())
                co_return;
        }
    } catch (...) {
        // Nothing above throws past its own handling; a stream that cannot go on simply ends.
    }
}

QCoro::Task<Json> McpClientSession::changeSubscription(std::string uri, bool subscribe)
{
    QPointer<McpClientSession> self(this);
    const bool changed = subscribe ? m_resourceSubscriptions.insert(uri).second : m_resourceSubscriptions.erase(uri) > 0;
    if (!changed)
        co_return Json::object();
    const quint64 generation = reopenListen();
    while (!(m_listenSettled && m_listenSettled->first >= generation)) {
        auto settled = qCoro(this, &McpClientSession::listenSettled);
        co_await settled;
        if (!self)
            throw McpError(ErrorCode::ConnectionClosed, "Connection closed");
    }
    if (m_listenSettled->first == generation && !m_listenSettled->second.empty()) {
        const std::string failure = m_listenSettled->second;
        // The change did not take: the streams opened from now on ask for what they asked before.
        if (subscribe)
            m_resourceSubscriptions.erase(uri);
        else
            m_resourceSubscriptions.insert(uri);
        throw Error("The subscription stream did not take the change: " + failure);
    }
    co_return Json::object();
}

} // namespace corvanta::mcp
