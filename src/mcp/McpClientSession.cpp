/*
 * Runs the client end of an MCP connection on top of RpcSession. connect negotiates a protocol
 * version and stores what the server says about itself; the per-method operations are thin
 * wrappers that pick a table entry and hand it to send. send feeds a tools/list result into the
 * tool cache, and that cache decides whether a tools/call may go out and how its output is
 * checked. Until a tools/list has completed the cache is empty, so tool calls pass without either
 * check. connect and send hold a QPointer across their requests because the session may be
 * destroyed while a reply is pending.
 */
#include "mcp/McpClientSession.h"

#include "mcp/McpRecords.h"

#include <algorithm>

namespace corvanta::mcp {

McpClientSession::McpClientSession(Json clientInfo, Json capabilities, QObject *parent)
    : RpcSession(parent), m_clientInfo(std::move(clientInfo)), m_capabilities(std::move(capabilities))
{ }

QCoro::Task<void> McpClientSession::connect(std::shared_ptr<MessageTransport> transport)
{
    // The pointer is copied, not moved, because the transport is still needed below for its
    // session id and its protocol version.
    co_await RpcSession::connect(transport);
    // On this return the server capabilities, version, instructions and protocol version are not
    // filled in; on a fresh session they stay empty.
    if (transport->sessionId())
        co_return; // the HTTP session already exists: nothing to negotiate

    QPointer<McpClientSession> self(this);
    // Carries the failure past the catch block, so that closing can be started before the rethrow
    // at the end.
    std::exception_ptr failure;
    try {
        Json params{{"protocolVersion", kLatestProtocolVersion}, {"capabilities", m_capabilities}, {"clientInfo", m_clientInfo}};
        Json result = co_await request("initialize", std::move(params), McpRecords::get().initializeResult);
        // Without a session there is nowhere to store the answer. This throw lands in the catch
        // below, and the null self then skips the closing.
        if (!self)
            throw McpError(ErrorCode::ConnectionClosed, "Connection closed");
        // The record passed to request requires this member to be a string, so the read needs no
        // check of its own.
        const std::string version = result["protocolVersion"].get<std::string>();
        // The server may answer with an older revision than the one offered: 2025-11-25 goes out,
        // and an answer of 2024-11-05 is accepted and used from then on. An answer outside the
        // list fails the handshake before any member is set.
        if (std::find(kSupportedProtocolVersions.begin(), kSupportedProtocolVersions.end(), version) == kSupportedProtocolVersions.end())
            throw Error("Server's protocol version is not supported: " + version);
        m_serverCapabilities = std::move(result["capabilities"]);
        m_serverVersion = std::move(result["serverInfo"]);
        if (const auto instructions = stringMember(result, "instructions"))
            m_instructions = *instructions;
        m_protocolVersion = version;
        // Set before the notification goes out, so the transport already knows the negotiated
        // version when it sends the first message after the handshake.
        transport->setProtocolVersion(toQString(version));
        co_await notification("notifications/initialized");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The lambda takes the session as a parameter, not a capture: parameters are copied into the
    // coroutine frame, while captures would die with the temporary lambda at the end of the
    // statement.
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

// Passes params on untouched: methodParams is not applied here, so a caller that wants them cut to
// the method's rule does that first.
QCoro::Task<Json> McpClientSession::send(const McpMethod &method, std::optional<Json> params, RequestOptions options)
{
    // Copied out now because params is moved into the request, while the name is needed again when
    // the reply arrives.
    std::string toolName;
    if (method.id == MethodId::CallTool) {
        toolName = params ? stringMember(*params, "name").value_or(std::string()) : std::string();
        // Refused locally, before anything is sent, on the strength of the latest tools/list.
        if (m_taskRequiredTools.count(toolName)) {
            throw McpError(ErrorCode::InvalidRequest,
                "Tool \"" + toolName + "\" requires task-based execution. Use client.experimental.tasks.callToolStream() instead.");
        }
    }
    QPointer<McpClientSession> self(this);
    auto task = request(std::string(method.name), std::move(params), McpRecords::get().*method.result, std::move(options));
    Json result = co_await task;
    // If the session died during the wait its cache went with it, and the result is returned
    // without this step. Otherwise an exception from either branch reaches the caller in place of
    // the result.
    if (self) {
        if (method.id == MethodId::ListTools)
            rebuildToolCache(result["tools"]);
        else if (method.id == MethodId::CallTool)
            // The cache as it stands now decides: a tools/list that completed meanwhile has replaced it.
            checkToolOutput(toolName, result);
    }
    co_return result;
}

QCoro::Task<Json> McpClientSession::ping() { return send(mcpMethod(MethodId::Ping), std::nullopt); }

QCoro::Task<Json> McpClientSession::listTools(Json params) { return send(mcpMethod(MethodId::ListTools), std::move(params)); }

// Replaces both caches instead of merging, so a tool absent from this result has no output check
// and no task requirement afterwards.
void McpClientSession::rebuildToolCache(const Json &tools)
{
    m_outputValidators.clear();
    m_taskRequiredTools.clear();
    for (const Json &tool : tools) {
        const std::string &name = tool["name"].get_ref<const std::string &>();
        if (const Json *schema = member(tool, "outputSchema")) {
            const std::string id = stringMember(*schema, "$id").value_or(std::string());
            std::shared_ptr<const schema::Validator> validator;
            // Reuse goes by $id alone, without comparing schema text. A schema that has no $id is
            // compiled again on every listing.
            if (auto known = m_validatorsById.find(id); !id.empty() && known != m_validatorsById.end()) {
                validator = known->second;
            } else {
                // Errors of the program's own hierarchy pass through as they are; other standard
                // exceptions become SchemaError, so callers meet one family of types.
                try {
                    validator = schema::Validator::compile(*schema);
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
            // A missing taskSupport compares unequal, so it is treated like "optional" and
            // "forbidden": the tool stays callable through send.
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
