#include "connections/CollectionRun.h"

#include "connections/ConnectionRegistry.h"
#include "connections/RequestGateway.h"
#include "core/JsonSchema.h"
#include "mcp/McpPaging.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <map>
#include <memory>

namespace corvanta {

bool CallRun::passed() const
{
    for (const AssertionResult &result : results)
        if (!result.passed)
            return false;
    return true;
}

std::size_t CollectionRun::assertionCount() const
{
    std::size_t count = 0;
    for (const CallRun &call : calls)
        count += call.results.size();
    return count;
}

std::size_t CollectionRun::failedCount() const
{
    std::size_t count = 0;
    for (const CallRun &call : calls)
        for (const AssertionResult &result : call.results)
            count += result.passed ? 0 : 1;
    return count;
}

namespace {

// The server's tools by name, with each output schema compiled when first asked for.
class ToolTable
{
public:
    bool listed = false;

    void fill(const Json &tools)
    {
        listed = true;
        if (!tools.is_array())
            return;
        for (const Json &tool : tools)
            if (const auto name = stringMember(tool, "name"))
                m_tools[*name] = Entry{tool, nullptr, false};
    }
    bool has(const std::string &name) const { return m_tools.count(name) != 0; }

    // Null when the tool declares no output schema; throws when the schema does not compile.
    const schema::Validator *outputSchema(const std::string &name)
    {
        auto it = m_tools.find(name);
        if (it == m_tools.end())
            return nullptr;
        Entry &entry = it->second;
        if (!entry.compiled) {
            entry.compiled = true;
            if (const Json *schema = member(entry.tool, "outputSchema"); schema && schema->is_object())
                entry.validator = schema::Validator::compile(*schema);
        }
        return entry.validator.get();
    }

private:
    struct Entry
    {
        Json tool;
        std::shared_ptr<const schema::Validator> validator;
        bool compiled = false;
    };
    std::map<std::string, Entry> m_tools;
};

QCoro::Task<Json> listTools(const ConnectionRegistry &registry, QString liveId)
{
    const mcp::McpMethod &method = mcp::mcpMethod(mcp::MethodId::ListTools);
    mcp::PageFetcher fetch = [&registry, liveId](std::optional<Json> params) {
        return gatewayRequest(registry, liveId, mcp::MethodId::ListTools, std::move(params));
    };
    auto paging = mcp::collectPages(method, fetch);
    std::optional<Json> tools = co_await paging;
    co_return tools ? std::move(*tools) : Json::array();
}

// The code of an error answer, which the request path only passes on as "MCP error <code>: <message>";
// the prefix is taken off the message.
std::optional<qint64> takeCode(QString &message)
{
    static const QRegularExpression form(QStringLiteral("^MCP error (-?\\d+): "));
    const auto match = form.match(message);
    if (!match.hasMatch())
        return std::nullopt;
    message.remove(0, match.capturedLength());
    return match.captured(1).toLongLong();
}

QCoro::Task<CallRun> runOne(const ConnectionRegistry &registry, QString liveId, const CollectionCall &call, ToolTable &tools)
{
    CallRun run;
    const bool isTool = call.method == "tools/call";
    if (isTool && tools.listed && !tools.has(call.name)) {
        run.answer.notSent = QStringLiteral("the server has no tool named \"%1\"").arg(toQString(call.name));
        run.results = checkAnswer(call, run.answer, nullptr);
        co_return run;
    }
    mcp::MethodId method = mcp::MethodId::CallTool;
    // Members one by one: a braced list builds each pair as an array first.
    Json params = Json::object();
    if (call.method == "resources/read") {
        method = mcp::MethodId::ReadResource;
        params["uri"] = call.uri;
    } else {
        if (!isTool)
            method = mcp::MethodId::GetPrompt;
        params["name"] = call.name;
        params["arguments"] = call.arguments;
    }
    QElapsedTimer clock;
    clock.start();
    try {
        auto request = gatewayRequest(registry, liveId, method, std::move(params));
        run.answer.result = co_await request;
    } catch (const std::exception &e) {
        run.answer.errorMessage = QString::fromUtf8(e.what());
        run.answer.errorCode = takeCode(run.answer.errorMessage);
    }
    run.answer.elapsedMs = clock.elapsed();
    if (!run.answer.result) {
        const auto connection = registry.find(liveId);
        if (!connection || connection->closedByServer)
            throw ConnectionLostError(QStringLiteral("the connection closed during %1: %2").arg(call.title(), run.answer.errorMessage));
    }
    const schema::Validator *validator = nullptr;
    QString schemaProblem;
    if (isTool) {
        try {
            validator = tools.outputSchema(call.name);
        } catch (const std::exception &e) {
            schemaProblem = QStringLiteral("the tool's output schema does not compile: ") + QString::fromUtf8(e.what());
        }
    }
    run.results = checkAnswer(call, run.answer, validator);
    if (!schemaProblem.isEmpty() && run.answer.result)
        for (std::size_t i = 0; i < call.assertions.size(); ++i)
            if (call.assertions[i].kind == AssertionKind::OutputSchema)
                run.results[i].actual = schemaProblem;
    co_return std::move(run);
}

} // namespace

QCoro::Task<CollectionRun> runCollection(const ConnectionRegistry &registry, QString liveId, std::shared_ptr<const Collection> collection,
    std::function<void(const CallRun &)> onCall, bool keepResults)
{
    CollectionRun out;
    QElapsedTimer clock;
    clock.start();
    ToolTable tools;
    bool anyTool = false;
    for (const CollectionCall &call : collection->calls)
        anyTool = anyTool || call.method == "tools/call";
    if (anyTool) {
        // A server that cannot list its tools still gets the calls, unchecked.
        std::optional<Json> listed;
        try {
            auto listing = listTools(registry, liveId);
            listed = co_await listing;
        } catch (const std::exception &) {
            const auto connection = registry.find(liveId);
            if (!connection || connection->closedByServer)
                throw ConnectionLostError(QStringLiteral("the connection closed while listing the tools"));
        }
        if (listed)
            tools.fill(*listed);
    }
    out.calls.reserve(collection->calls.size());
    for (std::size_t i = 0; i < collection->calls.size(); ++i) {
        auto running = runOne(registry, liveId, collection->calls[i], tools);
        CallRun run = co_await running;
        run.index = i;
        if (onCall)
            onCall(run);
        if (!keepResults)
            run.answer.result.reset();
        out.calls.push_back(std::move(run));
    }
    out.elapsedMs = clock.elapsed();
    co_return std::move(out);
}

QCoro::Task<CallRun> runCollectionCall(const ConnectionRegistry &registry, QString liveId, CollectionCall call, Json tools)
{
    ToolTable table;
    if (call.method == "tools/call") {
        if (tools.is_null()) {
            auto listing = listTools(registry, liveId);
            tools = co_await listing;
        }
        table.fill(tools);
    }
    auto running = runOne(registry, liveId, call, table);
    co_return co_await running;
}

} // namespace corvanta
