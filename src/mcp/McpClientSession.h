#pragma once

#include "core/JsonSchema.h"
#include "mcp/McpMethods.h"
#include "mcp/ProtocolEra.h"
#include "mcp/RpcSession.h"
#include "mcp/ToolHeaders.h"

#include <array>
#include <set>
#include <string_view>

namespace corvanta::mcp {

// The MCP client of one live connection: the initialize handshake or the discovery of a stateless
// server, the data the server gave about itself, one operation per request the inspector issues
// (with the rounds of input a stateless server asks for), and tool output checks.
class McpClientSession : public RpcSession
{
    Q_OBJECT
public:
    static constexpr std::string_view kLatestProtocolVersion = "2025-11-25";
    static constexpr std::array<std::string_view, 5> kSupportedProtocolVersions = {
        "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05", "2024-10-07"};

    // clientInfo: {name, version}; capabilities: the client's capabilities object.
    McpClientSession(Json clientInfo, Json capabilities, QObject *parent = nullptr);

    // Before connect: the protocol the connection is to speak (the initialize handshake unless set).
    void setEraChoice(EraChoice choice);
    // Before connect: the extensions the 2026 era declares in every request's client capabilities
    // ({name: settings}); the initialize handshake declares none.
    void setExtensions(Json extensions);
    // The client capabilities a stateless request carries: the handshake's and the extensions.
    Json modernCapabilities() const;
    const ProtocolEra &era() const { return m_era; }

    // Attaches and starts the transport, then performs the handshake (or, in the 2026 era, asks
    // server/discover). On failure the session is closed and the failure rethrown unchanged.
    QCoro::Task<void> connect(std::shared_ptr<MessageTransport> transport);

    // Why the tool cannot be called (its header declarations are invalid); none when it can.
    std::optional<std::string> toolProblem(const std::string &name) const;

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

    // 2026 era: the resources whose updates the connection's subscription stream asks for.
    const std::set<std::string> &subscribedResources() const { return m_resourceSubscriptions; }
    // 2026 era: the level every request asks log messages at; none until the user picks one.
    const std::optional<std::string> &logLevel() const { return m_logLevel; }

    // 2026 era: a call was answered with a request for input; given {call, round, method,
    // result}. The questions of that round reach the handlers with `_round` {call, round}.
    std::function<void(const Json &round)> oninputround;

    // How long a new subscription stream may go unacknowledged, at most.
    static constexpr std::chrono::milliseconds kListenAckTimeout{10000};
    // How often a failing stream is opened before it is given up, and the first pause between.
    static constexpr int kMaxListenAttempts = 4;
    static constexpr std::chrono::milliseconds kListenPause{500};

    // Answers the requests for input a result or a task carries ({key: {method, params}}) through
    // the handlers registered for them; yields {key: result}. Every kind is checked first. A
    // call's round ({call, round}) goes with each question as `_round`.
    QCoro::Task<Json> answerInputRequests(Json inputRequests, Json round = Json());

    // The text a call of a tool that must run as a task is refused with.
    static constexpr std::string_view kTaskRequiredText = "This tool must run as a task: use Run as task";

signals:
    // The subscription stream of that generation was acknowledged (failure empty) or failed.
    void listenSettled(quint64 generation, QString failure);

private:
    QCoro::Task<void> initialize(RequestTimeouts limits);
    // Asks server/discover; true when the server speaks the 2026 revision, false when the
    // connection falls back to the handshake. Fails where no fall-back applies.
    QCoro::Task<bool> discover();
    // One round trip of a method in the 2026 era, with the rounds of input the server asks for.
    QCoro::Task<Json> sendModern(const McpMethod &method, std::optional<Json> params, RequestOptions options);
    void noteServerInfo(const Json &result);
    // Opens the subscription stream anew with the current filter; its generation.
    quint64 reopenListen();
    QCoro::Task<void> runListen(quint64 generation);
    Json listenFilter() const;
    void settleListen(quint64 generation, const std::string &failure);
    void onListenAcknowledged(const Json &notification);
    QCoro::Task<Json> changeSubscription(std::string uri, bool subscribe);
    // The first page of a listing starts the cache anew; later pages add to it.
    void rebuildToolCache(const Json &tools, bool firstPage);
    void checkToolOutput(const std::string &name, const Json &result) const;

    Json m_clientInfo;
    Json m_capabilities;
    Json m_extensions = Json::object();
    std::optional<Json> m_serverCapabilities;
    std::optional<Json> m_serverVersion;
    std::optional<std::string> m_instructions;
    std::string m_protocolVersion;
    ProtocolEra m_era{EraChoice::Legacy};
    std::unordered_map<std::string, ToolHeaders> m_toolHeaders;

    // The 2026 subscription stream: one long-lived subscriptions/listen at a time.
    std::set<std::string> m_resourceSubscriptions;
    quint64 m_listenGeneration = 0;
    std::shared_ptr<RequestHandle> m_listenHandle;
    bool m_listenAcknowledged = false;
    bool m_listenUnanswered = false; // given up on for want of an acknowledgement
    int m_listenFailures = 0; // in a row
    std::optional<std::pair<quint64, std::string>> m_listenSettled;
    std::optional<std::string> m_logLevel;
    std::uint64_t m_callSeq = 0;

    // Tool cache, rebuilt by every tools/list result.
    std::unordered_map<std::string, std::shared_ptr<const schema::Validator>> m_outputValidators;
    std::set<std::string> m_taskRequiredTools;
    // Compiled output schemas by $id, kept for the whole session.
    std::unordered_map<std::string, std::shared_ptr<const schema::Validator>> m_validatorsById;
};

} // namespace corvanta::mcp
