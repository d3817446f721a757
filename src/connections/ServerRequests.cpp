#include "connections/ServerRequests.h"

#include "connections/ConnectionRegistry.h"
#include "connections/PendingRequests.h"
#include "host/HostPermissionPolicy.h"
#include "mcp/McpClientSession.h"
#include "mcp/McpError.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace corvanta {

namespace {

mcp::HandlerError invalidParams(const QString &text) { return mcp::HandlerError(Json(mcp::ErrorCode::InvalidParams), text.toStdString()); }

QString quoted(const std::string &key) { return QLatin1Char('"') + toQString(key) + QLatin1Char('"'); }

bool isNumber(const Json &value) { return value.is_number() && !value.is_boolean(); }

// The enum members a multi-select property offers: `items.enum` or `items.anyOf[].const`.
bool isEnumList(const Json &items)
{
    // When "enum" is present it alone decides, and "anyOf" is not looked at.
    if (const Json *values = member(items, "enum"))
        return values->is_array() && std::all_of(values->begin(), values->end(), [](const Json &v) { return v.is_string(); });
    const Json *options = member(items, "anyOf");
    // The empty list is refused explicitly, since all_of() is true of an empty range.
    if (!options || !options->is_array() || options->empty())
        return false;
    return std::all_of(
        options->begin(), options->end(), [](const Json &o) { return member(o, "const") && member(o, "const")->is_string(); });
}

bool defaultFits(const std::string &type, const Json &value)
{
    if (type == "string")
        return value.is_string();
    // JSON does not tell 3 from 3.0, so a float without a fraction passes: 3.0 equals its
    // truncation 3, while 3.5 does not.
    if (type == "integer")
        return value.is_number_integer() || value.is_number_unsigned()
            || (value.is_number_float() && value.get<double>() == double(static_cast<long long>(value.get<double>())));
    if (type == "number")
        return isNumber(value);
    if (type == "boolean")
        return value.is_boolean();
    // Checks only that the members are strings, not that the enum offers them.
    if (type == "array")
        return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json &v) { return v.is_string(); });
    return false;
}

EventRecord serverRecord(EventDirection direction, const std::string &method)
{
    EventRecord r;
    r.direction = direction;
    r.method = toQString(method);
    return r;
}

void logTo(const std::weak_ptr<LiveConnection> &weak, EventRecord record)
{
    // Once the connection is gone its log is gone too, and the record is dropped.
    if (auto c = weak.lock())
        c->log.append(std::move(record));
}

// Runs a handler body and records its answer, or its failure, in the connection's log.
using Body = std::function<QCoro::Task<Json>(std::shared_ptr<LiveConnection> connection, Json params, Json requestId)>;
QCoro::Task<Json> runRecorded(std::string method, std::weak_ptr<LiveConnection> weak, Body body, Json request)
{
    QElapsedTimer clock;
    clock.start();
    Json params = request.contains("params") ? std::move(request["params"]) : Json::object();
    Json requestId = request.contains("id") ? request["id"] : Json();
    EventRecord in = serverRecord(EventDirection::Incoming, method);
    in.params = params; // collapsed in the events panel, as incoming notifications are
    // A question asked inside a call's result goes with that call's round.
    if (const Json *round = member(request, "_round"); round && round->is_object()) {
        if (const auto call = stringMember(*round, "call"))
            in.call = toQString(*call);
        if (const Json *n = member(*round, "round"); n && n->is_number_integer())
            in.round = n->get<int>();
    }
    EventRecord out = serverRecord(EventDirection::Outgoing, method);
    out.call = in.call;
    out.round = in.round;
    logTo(weak, std::move(in));
    // A task's question names its task as a 2025 server's do, after the log has what came.
    if (const Json *round = member(request, "_round"); round && round->is_object() && params.is_object()) {
        const Json *meta = member(params, "_meta");
        if (const auto task = stringMember(*round, "task"); task && (!meta || (meta->is_object() && !member(*meta, kRelatedTaskKey))))
            params["_meta"][kRelatedTaskKey] = Json{{"taskId", *task}};
    }
    std::exception_ptr failure;
    Json result;
    try {
        auto connection = weak.lock();
        if (!connection)
            throw mcp::HandlerError(Json(mcp::ErrorCode::ConnectionClosed), "Connection closed");
        auto task = body(std::move(connection), std::move(params), std::move(requestId));
        result = co_await task;
        out.response = result;
    } catch (const mcp::RequestCancelled &) {
        throw; // withdrawn by the server: nothing is answered, so nothing is recorded as sent
    } catch (const mcp::HandlerError &e) {
        out.error = Json{{"code", e.code()}, {"message", e.what()}};
        failure = std::current_exception();
    } catch (const std::exception &e) {
        out.error = Json{{"code", mcp::ErrorCode::InternalError}, {"message", e.what()}};
        failure = std::current_exception();
    }
    out.durationMs = clock.elapsed();
    logTo(weak, std::move(out));
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

mcp::RpcSession::RequestHandler recorded(std::string method, std::weak_ptr<LiveConnection> weak, Body body)
{
    // The lambda is no coroutine itself: it hands copies to runRecorded(), whose frame owns them,
    // so a waiting request does not depend on the lambda still existing. The weak pointer keeps an
    // installed handler from holding the connection alive.
    return [method, weak, body](Json request) { return runRecorded(method, weak, body, std::move(request)); };
}

// How long the call that led to a server request waits for its own answer: past that, the
// request's answer is of no use to anyone.
qint64 callTimeoutOf(const LiveConnection &connection)
{
    return connection.client ? qint64(connection.client->timeouts().request.count()) : qint64(mcp::RpcSession::kDefaultTimeout.count());
}

QString serverNameOf(const LiveConnection &connection)
{
    const auto name = stringMember(connection.serverInfo, "name");
    return name ? toQString(*name) : QString();
}

QCoro::Task<Json> sampling(std::optional<QString> answer, QPointer<PendingRequests> pending, std::shared_ptr<LiveConnection> connection,
    Json params, Json requestId)
{
    if (const auto problem = samplingRequestProblem(params))
        throw invalidParams(QStringLiteral("Invalid sampling request: ") + *problem);
    if (answer)
        co_return Json{{"role", "assistant"}, {"content", {{"type", "text"}, {"text", toStd(*answer)}}}, {"model", "corvanta-cli"},
            {"stopReason", "endTurn"}};
    const QString id = connection->id;
    const QString server = serverNameOf(*connection);
    const qint64 timeout = callTimeoutOf(*connection);
    connection.reset(); // the connection may close while the user thinks
    if (!pending)
        throw mcp::HandlerError(Json(mcp::ErrorCode::ConnectionClosed), "Connection closed");
    auto waiting = pending->wait(id, server, QStringLiteral("sampling/createMessage"), std::move(params), std::move(requestId), timeout);
    co_return co_await waiting;
}

QCoro::Task<Json> elicitation(ElicitationPolicy policy, std::optional<Json> content, QPointer<PendingRequests> pending,
    std::shared_ptr<LiveConnection> connection, Json params, Json requestId)
{
    if (!params.is_object())
        throw invalidParams(QStringLiteral("Invalid elicitation request: params must be an object"));
    const std::string mode = stringMember(params, "mode").value_or("form");
    if (mode != "form" && mode != "url")
        throw invalidParams(QStringLiteral("Unsupported elicitation mode ") + quoted(mode));
    const auto message = stringMember(params, "message");
    if (!message)
        throw invalidParams(QStringLiteral("Invalid elicitation request: \"message\" must be a string"));
    if (mode == "form") {
        const Json *schema = member(params, "requestedSchema");
        if (!schema)
            throw invalidParams(QStringLiteral("Invalid elicitation request: \"requestedSchema\" is missing"));
        if (const auto problem = elicitationSchemaProblem(*schema))
            throw invalidParams(QStringLiteral("Unsupported elicitation schema: ") + *problem);
    } else {
        const auto url = stringMember(params, "url");
        if (!url || !stringMember(params, "elicitationId"))
            throw invalidParams(QStringLiteral("Invalid elicitation request: \"url\" and \"elicitationId\" must be strings"));
        // Only what the browser may be asked to open is shown at all.
        if (!host::HostPermissionPolicy::isOpenUrlAllowed(toQString(*url)))
            throw invalidParams(QStringLiteral("Refused to open ") + toQString(*url)
                + QStringLiteral(": only http, https, mailto and tel addresses are opened"));
    }
    switch (policy) {
    case ElicitationPolicy::AcceptDefaults:
        if (mode == "url")
            co_return Json{{"action", "decline"}}; // nothing here can open it
        co_return Json{{"action", "accept"}, {"content", content ? *content : elicitationDefaults(params["requestedSchema"])}};
    case ElicitationPolicy::Decline:
        co_return Json{{"action", "decline"}};
    case ElicitationPolicy::Cancel:
        co_return Json{{"action", "cancel"}};
    default:
        break;
    }
    const QString id = connection->id;
    const QString server = serverNameOf(*connection);
    const qint64 timeout = callTimeoutOf(*connection);
    connection.reset();
    if (!pending)
        throw mcp::HandlerError(Json(mcp::ErrorCode::ConnectionClosed), "Connection closed");
    auto waiting = pending->wait(id, server, QStringLiteral("elicitation/create"), std::move(params), std::move(requestId), timeout);
    co_return co_await waiting;
}

} // namespace

Json clientCapabilities(const ServerRequestPolicy &policy)
{
    Json caps = {{"roots", {{"listChanged", true}}}};
    if (policy.sampling)
        caps["sampling"] = Json::object();
    switch (policy.elicitation) {
    case ElicitationPolicy::Off:
        break;
    case ElicitationPolicy::Ask:
        caps["elicitation"] = Json{{"form", Json::object()}, {"url", Json::object()}};
        break;
    default:
        caps["elicitation"] = Json{{"form", Json::object()}};
        break;
    }
    return caps;
}

// Returns the first problem found, worded to follow "Invalid sampling request: ", or nothing when
// the request can be shown. Messages are counted from 1 in the text, so index 0 is reported as
// "message 1".
std::optional<QString> samplingRequestProblem(const Json &params)
{
    if (!params.is_object())
        return QStringLiteral("params must be an object");
    const Json *messages = member(params, "messages");
    if (!messages || !messages->is_array())
        return QStringLiteral("\"messages\" must be an array");
    for (std::size_t i = 0; i < messages->size(); ++i) {
        const Json &m = (*messages)[i];
        const QString where = QStringLiteral("message %1").arg(i + 1);
        const auto role = stringMember(m, "role");
        if (!role || (*role != "user" && *role != "assistant"))
            return where + QStringLiteral(": \"role\" must be \"user\" or \"assistant\"");
        const Json *content = member(m, "content");
        // Content is either one block or a list of blocks. Only the "type" of a block is required,
        // so kinds unknown here pass and are later shown by their type.
        const bool single = content && content->is_object() && stringMember(*content, "type");
        const bool list = content && content->is_array()
            && std::all_of(content->begin(), content->end(), [](const Json &b) { return bool(stringMember(b, "type")); });
        if (!single && !list)
            return where + QStringLiteral(": \"content\" must be a content block or a list of them");
    }
    const Json *maxTokens = member(params, "maxTokens");
    // A float is refused even without a fraction: 100 passes, 100.0 does not.
    if (!maxTokens || !(maxTokens->is_number_integer() || maxTokens->is_number_unsigned()))
        return QStringLiteral("\"maxTokens\" must be an integer");
    if (const Json *system = member(params, "systemPrompt"); system && !system->is_string())
        return QStringLiteral("\"systemPrompt\" must be a string");
    if (const Json *prefs = member(params, "modelPreferences"); prefs && !prefs->is_object())
        return QStringLiteral("\"modelPreferences\" must be an object");
    return std::nullopt;
}

// Accepts only what a flat form can show: an object schema whose properties are strings, numbers,
// integers, booleans or arrays of string choices. A property of type "object" is refused, so
// nothing nested gets through. Returns the first problem, or nothing.
std::optional<QString> elicitationSchemaProblem(const Json &schema)
{
    if (!schema.is_object() || stringMember(schema, "type") != "object")
        return QStringLiteral("the requested schema must be an object schema");
    const Json *properties = member(schema, "properties");
    if (!properties || !properties->is_object())
        return QStringLiteral("the requested schema has no \"properties\" object");
    for (auto it = properties->begin(); it != properties->end(); ++it) {
        const Json &p = it.value();
        const auto type = stringMember(p, "type");
        const QString name = quoted(it.key());
        if (!type)
            return QStringLiteral(
                "property %1 has no type; only flat forms of string, number, integer, boolean and enum fields can be shown")
                .arg(name);
        if (*type == "string" || *type == "number" || *type == "integer" || *type == "boolean")
            continue;
        // The presence test must come first, since operator[] on a const Json needs the key to
        // exist.
        if (*type == "array" && member(p, "items") && isEnumList(p["items"]))
            continue;
        // Both values go into one arg() call, which fills the places in a single pass; a property
        // named "%2" would otherwise be taken for a placeholder.
        return QStringLiteral("property %1 is of type %2; only flat forms of string, number, integer, boolean and enum fields can be shown")
            .arg(name, toQString(*type));
    }
    return std::nullopt;
}

// Collects the defaults whose value fits the declared type and silently skips the others. With a
// as an integer defaulting to 3 and b as a string defaulting to 3, the result is {"a":3}.
Json elicitationDefaults(const Json &schema)
{
    Json values = Json::object();
    const Json *properties = member(schema, "properties");
    if (!properties || !properties->is_object())
        return values;
    for (auto it = properties->begin(); it != properties->end(); ++it) {
        const Json *value = member(it.value(), "default");
        const auto type = stringMember(it.value(), "type");
        if (value && type && defaultFits(*type, *value))
            values[it.key()] = *value;
    }
    return values;
}

// Reduces a message to plain text, one line break between blocks. A text block "Hi" followed by an
// image block gives "Hi" and then "[image]".
QString samplingMessageText(const Json &message)
{
    const Json *content = member(message, "content");
    if (!content)
        return {};
    QStringList parts;
    auto add = [&parts](const Json &block) {
        const std::string type = stringMember(block, "type").value_or(std::string());
        if (type == "text")
            parts << toQString(stringMember(block, "text").value_or(std::string()));
        else
            parts << QStringLiteral("[%1]").arg(toQString(type));
    };
    if (content->is_array()) {
        for (const Json &block : *content)
            add(block);
    } else {
        add(*content);
    }
    return parts.join(QLatin1Char('\n'));
}

std::optional<QString> rootFolderProblem(const QString &folder)
{
    if (folder.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(folder))
        return QStringLiteral("The folder's name is not valid UTF-8, so it cannot be shared as a root: ") + folder;
    return std::nullopt;
}

Json rootsResult(const QStringList &folders)
{
    Json roots = Json::array();
    for (const QString &folder : folders) {
        if (folder.trimmed().isEmpty() || rootFolderProblem(folder))
            continue;
        const QString name = QFileInfo(folder).fileName();
        Json root{{"uri", toStd(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded))}};
        if (!name.isEmpty())
            root["name"] = toStd(name);
        roots.push_back(std::move(root));
    }
    return Json{{"roots", std::move(roots)}};
}

void installServerRequestHandlers(mcp::McpClientSession &session, const std::shared_ptr<LiveConnection> &connection,
    const ServerRequestPolicy &policy, PendingRequests &pending, const FixedAnswers &fixed)
{
    QPointer<PendingRequests> requests(&pending);
    std::weak_ptr<LiveConnection> weak = connection;
    session.setRequestHandler("roots/list",
        recorded("roots/list", weak,
            [](std::shared_ptr<LiveConnection> c, Json, Json) -> QCoro::Task<Json> { co_return rootsResult(c->roots); }));
    if (policy.sampling) {
        Body ask = [answer = fixed.samplingAnswer, requests](std::shared_ptr<LiveConnection> c, Json params, Json requestId) {
            return sampling(answer, requests, std::move(c), std::move(params), std::move(requestId));
        };
        session.setRequestHandler("sampling/createMessage", recorded("sampling/createMessage", weak, std::move(ask)));
    }
    if (policy.elicitation != ElicitationPolicy::Off) {
        Body answer = [rule = policy.elicitation, content = fixed.elicitationContent, requests](
                          std::shared_ptr<LiveConnection> c, Json params, Json requestId) {
            return elicitation(rule, content, requests, std::move(c), std::move(params), std::move(requestId));
        };
        session.setRequestHandler("elicitation/create", recorded("elicitation/create", weak, std::move(answer)));
    }
    // A request the server withdraws stops waiting for the user.
    session.onservercancel = [weak, requests](const Json &requestId) {
        if (auto c = weak.lock(); c && requests)
            requests->withdraw(c->id, requestId);
    };
}

} // namespace corvanta
