#pragma once

#include "core/JsonSchema.h"
#include "mcp/McpMethods.h"
#include "mcp/RpcSession.h"

#include <array>
#include <set>
#include <string_view>

namespace corvanta::mcp {

// The MCP client of one live connection: the initialize handshake, the data the server gave
// about itself, one operation per request the inspector issues, and tool output checks.
class McpClientSession : public RpcSession
{
    Q_OBJECT
public:
    static constexpr std::string_view kLatestProtocolVersion = "2025-11-25";
    static constexpr std::array<std::string_view, 5> kSupportedProtocolVersions = {
        "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2024-10-07"};

    // clientInfo: {name, version}; capabilities: the client's capabilities object.
    McpClientSession(Json clientInfo, Json capabilities, QObject *parent = nullptr);

    // Attaches and starts the transport, then performs the handshake. On failure the
    // session is closed and the failure rethrown unchanged.
    QCoro::Task<void> connect(std::shared_ptr<MessageTransport> transport);

    const std::optional<Json> &getServerCapabilities() const { return m_serverCapabilities; }
    const std::optional<Json> &getServerVersion() const { return m_serverVersion; }
    const std::optional<std::string> &getInstructions() const { return m_instructions; }
    // The revision the server answered with; empty before the handshake.
    const std::string &protocolVersion() const { return m_protocolVersion; }

    // Sends one method of the table with the params as given and checks the result against
    // the method's record; tools/list rebuilds the tool cache, tools/call checks tool output.
    QCoro::Task<Json> send(const McpMethod &method, std::optional<Json> params, RequestOptions options = {});

    QCoro::Task<Json> ping();
    QCoro::Task<Json> listTools(Json params = Json::object());
    QCoro::Task<Json> callTool(Json params);
    QCoro::Task<Json> listResources(Json params = Json::object());
    QCoro::Task<Json> listResourceTemplates(Json params = Json::object());
    QCoro::Task<Json> readResource(Json params);
    QCoro::Task<Json> subscribeResource(Json params);
    QCoro::Task<Json> unsubscribeResource(Json params);
    QCoro::Task<Json> listPrompts(Json params = Json::object());
    QCoro::Task<Json> getPrompt(Json params);
    QCoro::Task<Json> complete(Json params);
    QCoro::Task<Json> setLoggingLevel(std::string level);

private:
    void rebuildToolCache(const Json &tools);
    void checkToolOutput(const std::string &name, const Json &result) const;

    Json m_clientInfo;
    Json m_capabilities;
    std::optional<Json> m_serverCapabilities;
    std::optional<Json> m_serverVersion;
    std::optional<std::string> m_instructions;
    std::string m_protocolVersion;

    // Tool cache, rebuilt by every tools/list result.
    std::unordered_map<std::string, std::shared_ptr<const schema::Validator>> m_outputValidators;
    std::set<std::string> m_taskRequiredTools;
    // Compiled output schemas by $id, kept for the whole session.
    std::unordered_map<std::string, std::shared_ptr<const schema::Validator>> m_validatorsById;
};

} // namespace corvanta::mcp
