#include "connections/AppBridge.h"

#include "connections/ConnectionRegistry.h"
#include "connections/Connector.h"
#include "connections/RequestGateway.h"
#include "core/Error.h"
#include "host/UrlOpener.h"
#include "mcp/McpMethods.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>

namespace corvanta {

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
// Refused by the host, not the server.
constexpr int kRefused = -32000;

const Json *uiMeta(const Json &object)
{
    const Json *meta = member(object, "_meta");
    const Json *ui = meta && meta->is_object() ? member(*meta, "ui") : nullptr;
    return ui && ui->is_object() ? ui : nullptr;
}

QString methodOf(const Json &message)
{
    const auto method = stringMember(message, "method");
    return method ? toQString(*method) : QString();
}

QString shown(const QString &text)
{
    return text.size() > AppLog::kShownBytes ? text.left(AppLog::kShownBytes) + QStringLiteral("…") : text;
}

} // namespace

std::optional<QString> appResourceUri(const Json &tool)
{
    std::optional<std::string> uri;
    if (const Json *ui = uiMeta(tool))
        uri = stringMember(*ui, "resourceUri");
    if (!uri)
        if (const Json *meta = member(tool, "_meta"); meta && meta->is_object())
            uri = stringMember(*meta, "ui/resourceUri"); // the older flat key
    if (!uri || uri->rfind("ui://", 0) != 0)
        return std::nullopt;
    return toQString(*uri);
}

bool toolOpenToApps(const Json &tool)
{
    const Json *ui = uiMeta(tool);
    const Json *visibility = ui ? member(*ui, "visibility") : nullptr;
    if (!visibility || !visibility->is_array())
        return true;
    return std::any_of(
        visibility->begin(), visibility->end(), [](const Json &v) { return v.is_string() && v.get<std::string>() == "app"; });
}

AppResource appResourceFrom(const Json &readResult, const QString &uri)
{
    const Json *contents = member(readResult, "contents");
    if (!contents || !contents->is_array())
        throw Error(QStringLiteral("The app's resource %1 came without contents.").arg(uri));
    for (const Json &item : *contents) {
        if (!item.is_object())
            continue;
        const auto itemUri = stringMember(item, "uri");
        const auto mime = stringMember(item, "mimeType");
        if (itemUri && toQString(*itemUri) != uri)
            continue;
        if (!mime || QString::fromStdString(*mime).remove(QLatin1Char(' ')).compare(QLatin1String(kAppMimeType), Qt::CaseInsensitive) != 0)
            continue;
        AppResource resource;
        if (const auto text = stringMember(item, "text"))
            resource.html = toQString(*text);
        else if (const auto blob = stringMember(item, "blob"))
            resource.html = QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(*blob)));
        else
            continue;
        if (const Json *ui = uiMeta(item))
            if (const Json *csp = member(*ui, "csp"); csp && csp->is_object())
                resource.csp = *csp;
        return resource;
    }
    throw Error(QStringLiteral("The resource %1 holds no document of type %2.").arg(uri, QLatin1String(kAppMimeType)));
}

QStringList declaredOrigins(const Json &csp, std::string_view key)
{
    // scheme://host[:port], the host possibly starting with "*." for its subdomains.
    static const QRegularExpression origin(QStringLiteral(R"(^(https?|wss?)://(\*\.)?[A-Za-z0-9.-]+(:[0-9]{1,5})?/?$)"));
    QStringList out;
    const Json *list = member(csp, key);
    if (!list || !list->is_array())
        return out;
    for (const Json &item : *list) {
        if (!item.is_string())
            continue;
        const QString text = toQString(item.get<std::string>());
        if (origin.match(text).hasMatch())
            out << (text.endsWith(QLatin1Char('/')) ? text.chopped(1) : text);
    }
    return out;
}

QString contentSecurityPolicy(const Json &csp)
{
    const QString resources = declaredOrigins(csp, "resourceDomains").join(QLatin1Char(' '));
    const QString connect = declaredOrigins(csp, "connectDomains").join(QLatin1Char(' '));
    const QString frames = declaredOrigins(csp, "frameDomains").join(QLatin1Char(' '));
    const QString bases = declaredOrigins(csp, "baseUriDomains").join(QLatin1Char(' '));
    const auto with = [](const QString &fixed, const QString &extra) { return extra.isEmpty() ? fixed : fixed + QLatin1Char(' ') + extra; };
    QStringList directives = {
        QStringLiteral("default-src 'none'"),
        with(QStringLiteral("script-src 'self' 'unsafe-inline' 'unsafe-eval' blob: data:"), resources),
        with(QStringLiteral("style-src 'self' 'unsafe-inline' blob: data:"), resources),
        with(QStringLiteral("img-src 'self' blob: data:"), resources),
        with(QStringLiteral("font-src 'self' blob: data:"), resources),
        with(QStringLiteral("media-src 'self' blob: data:"), resources),
        connect.isEmpty() ? QStringLiteral("connect-src 'none'") : QStringLiteral("connect-src ") + connect,
        frames.isEmpty() ? QStringLiteral("frame-src 'none'") : QStringLiteral("frame-src ") + frames,
        bases.isEmpty() ? QStringLiteral("base-uri 'self'") : QStringLiteral("base-uri 'self' ") + bases,
        QStringLiteral("object-src 'none'"),
        QStringLiteral("worker-src 'self' blob:"),
        QStringLiteral("form-action 'none'"),
    };
    return directives.join(QStringLiteral("; "));
}

QString withContentSecurityPolicy(const QString &html, const QString &policy)
{
    QString escaped = policy.toHtmlEscaped();
    const QString meta = QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"%1\">").arg(escaped);
    // After a leading doctype (so the page keeps its rendering mode), before everything else.
    static const QRegularExpression doctype(QStringLiteral(R"(^\s*<!doctype[^>]*>)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = doctype.match(html);
    const qsizetype at = m.hasMatch() ? m.capturedEnd() : 0;
    return html.left(at) + meta + html.mid(at);
}

bool originAllowed(const Json &csp, const QString &url, bool connect)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ws")
        && scheme != QLatin1String("wss"))
        return false;
    const QString host = u.host().toLower();
    const int port = u.port(scheme == QLatin1String("https") || scheme == QLatin1String("wss") ? 443 : 80);
    for (const QString &origin : declaredOrigins(csp, connect ? "connectDomains" : "resourceDomains")) {
        const QString pattern = origin.section(QStringLiteral("://"), 1).section(QLatin1Char(':'), 0, 0).toLower();
        const QString oScheme = origin.section(QStringLiteral("://"), 0, 0).toLower();
        const QString portText = origin.section(QStringLiteral("://"), 1).section(QLatin1Char(':'), 1);
        const int oPort =
            portText.isEmpty() ? (oScheme == QLatin1String("https") || oScheme == QLatin1String("wss") ? 443 : 80) : portText.toInt();
        if (oScheme != scheme || oPort != port)
            continue;
        if (pattern.startsWith(QLatin1String("*."))) {
            if (host.endsWith(pattern.mid(1)))
                return true;
        } else if (host == pattern) {
            return true;
        }
    }
    return false;
}

// ---- AppLog ----

AppLog::AppLog(QObject *parent) : QAbstractListModel(parent) { }

int AppLog::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_entries.size()); }

QString AppLog::kindText(Kind kind)
{
    switch (kind) {
    case Kind::ToApp:
        return QStringLiteral("→ app");
    case Kind::FromApp:
        return QStringLiteral("← app");
    case Kind::Refused:
        return QStringLiteral("refused");
    case Kind::Page:
        return QStringLiteral("page");
    }
    return {};
}

QVariant AppLog::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_entries.size()))
        return {};
    const Entry &e = m_entries[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: {
        QString line = kindText(e.kind) + QStringLiteral("  ") + e.method;
        if (e.repeats > 1)
            line += QStringLiteral("  ×%1").arg(e.repeats);
        if (e.bytes > 0)
            line += QStringLiteral("  ") + QLocale::system().formattedDataSize(e.bytes, 1, QLocale::DataSizeTraditionalFormat);
        if (e.kind == Kind::Refused || e.kind == Kind::Page)
            line += QStringLiteral("  ") + e.text.left(200);
        return line;
    }
    case Qt::ToolTipRole:
    case TextRole:
        return e.text;
    case KindRole:
        return int(e.kind);
    case MethodRole:
        return e.method;
    default:
        return {};
    }
}

void AppLog::add(Kind kind, QString method, QString text, qint64 bytes)
{
    // A run of the same refusal stays one entry that counts.
    // A refusal like one of the last few entries adds to its count (a flood's refusals are
    // interleaved with the few messages that still pass).
    if (kind == Kind::Refused) {
        const int last = int(m_entries.size()) - 1;
        for (int i = last; i >= 0 && i > last - 8; --i) {
            Entry &e = m_entries[std::size_t(i)];
            if (e.kind == kind && e.method == method && e.text == text) {
                ++e.repeats;
                e.ts = QDateTime::currentMSecsSinceEpoch();
                emit dataChanged(index(i), index(i));
                return;
            }
        }
    }
    if (int(m_entries.size()) >= kCapacity) {
        beginRemoveRows({}, 0, 0);
        m_entries.pop_front();
        endRemoveRows();
    }
    beginInsertRows({}, int(m_entries.size()), int(m_entries.size()));
    m_entries.push_back({QDateTime::currentMSecsSinceEpoch(), kind, std::move(method), shown(text), bytes, 1});
    endInsertRows();
}

int AppLog::count(Kind kind, const QString &needle) const
{
    int n = 0;
    for (const Entry &e : m_entries)
        if (e.kind == kind && (needle.isEmpty() || e.method == needle || e.text.contains(needle)))
            n += e.repeats;
    return n;
}

// ---- AppBridge ----

AppBridge::AppBridge(ActiveRequester *requester, Json tool, QObject *parent)
    : QObject(parent), m_requester(requester), m_tool(std::move(tool)), m_log(this)
{
    // The app stays with the connection it was opened on, whichever is active later.
    if (requester)
        m_liveId = requester->connectionId();
    m_open = [](QString url) { return host::UrlOpener::open(std::move(url)); };
    m_clock.start();
}

AppBridge::~AppBridge() = default;

bool AppBridge::admit(Bucket &bucket)
{
    const qint64 now = m_clock.elapsed();
    bucket.tokens = std::min<double>(kBurst, bucket.tokens + double(now - bucket.lastRefill) * kRatePerSecond / 1000.0);
    bucket.lastRefill = now;
    if (bucket.tokens < 1)
        return false;
    bucket.tokens -= 1;
    return true;
}

void AppBridge::post(const Json &message)
{
    const QString text = toQString(dumpJson(message));
    const qint64 bytes = text.toUtf8().size();
    if (bytes > kMaxMessageBytes) {
        m_log.add(
            AppLog::Kind::Refused, methodOf(message), QStringLiteral("Not sent to the app: the message is larger than 4 MiB."), bytes);
        if (const Json *id = member(message, "id"))
            replyError(*id, kRefused, QStringLiteral("The answer is larger than 4 MiB."));
        return;
    }
    QString label = methodOf(message);
    if (label.isEmpty())
        label = member(message, "error") ? QStringLiteral("error") : QStringLiteral("result");
    m_log.add(AppLog::Kind::ToApp, label, text, bytes);
    emit send(text);
}

void AppBridge::reply(const Json &id, Json result) { post({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}); }

void AppBridge::replyError(const Json &id, int code, const QString &message)
{
    post({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", toStd(message)}}}});
}

void AppBridge::receive(const QString &text)
{
    const qint64 bytes = qint64(text.size()); // a lower bound of the UTF-8 size, enough to refuse early
    if (!admit(m_messages)) {
        // The reply costs little; parsing a flood of large messages would not.
        std::optional<Json> head = text.size() < 4096 ? parseJson(toStd(text)) : std::nullopt;
        // One log entry counts the refusals and the errors they were answered with.
        m_log.add(AppLog::Kind::Refused, head ? methodOf(*head) : QString(), QStringLiteral("Too many messages from the app."), bytes);
        if (head && head->is_object() && member(*head, "id") && member(*head, "method")) {
            const Json answer = {{"jsonrpc", "2.0"}, {"id", (*head)["id"]},
                {"error", {{"code", kRefused}, {"message", "Too many messages from the app; slow down."}}}};
            emit send(toQString(dumpJson(answer)));
        }
        return;
    }
    if (bytes > kMaxMessageBytes) {
        m_log.add(AppLog::Kind::Refused, QString(), QStringLiteral("The message is larger than 4 MiB."), bytes);
        return;
    }
    std::optional<Json> message = parseJson(toStd(text));
    if (!message || !message->is_object()) {
        m_log.add(AppLog::Kind::Refused, QString(), QStringLiteral("Not a JSON-RPC message: ") + text.left(200), bytes);
        if (!message)
            post({{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", kParseError}, {"message", "Parse error"}}}});
        return;
    }
    const QString method = methodOf(*message);
    m_log.add(AppLog::Kind::FromApp, method.isEmpty() ? QStringLiteral("response") : method, text, bytes);
    if (stringMember(*message, "jsonrpc") != std::optional<std::string>("2.0")) {
        if (const Json *id = member(*message, "id"))
            replyError(*id, kInvalidRequest, QStringLiteral("Invalid request"));
        return;
    }
    if (method.isEmpty()) {
        handleResponse(*message);
        return;
    }
    if (member(*message, "id"))
        handleRequest(*message);
    else
        handleNotification(*message);
}

void AppBridge::refuseOversize(const QString &method, const Json &id, qint64 bytes)
{
    // The page may claim this as often as it likes: it counts as a message.
    if (!admit(m_messages)) {
        m_log.add(AppLog::Kind::Refused, method, QStringLiteral("Too many messages from the app."), bytes);
        return;
    }
    m_log.add(AppLog::Kind::Refused, method, QStringLiteral("The message is larger than 4 MiB."), bytes);
    if (!id.is_null())
        replyError(id, kRefused, QStringLiteral("Message too large: %1 bytes, at most %2.").arg(bytes).arg(kMaxMessageBytes));
}

void AppBridge::notePage(const QString &what, const QString &text)
{
    // What the page reports costs the app's budget too, so a console flood cannot swamp the log.
    if (!admit(m_reports)) {
        m_log.add(AppLog::Kind::Refused, what, QStringLiteral("Too many reports from the page."));
        return;
    }
    m_log.add(AppLog::Kind::Page, what, text);
}

Json AppBridge::hostContextJson() const
{
    Json context = {
        {"theme", m_context.dark ? "dark" : "light"},
        {"displayMode", "inline"},
        {"availableDisplayModes", Json::array({"inline"})},
        {"platform", "desktop"},
        {"locale", toStd(QLocale::system().bcp47Name())},
        {"timeZone", QTimeZone::systemTimeZoneId().toStdString()},
        {"userAgent", std::string("Corvanta/") + kClientVersion},
        {"deviceCapabilities", {{"touch", false}, {"hover", true}}},
    };
    if (!m_context.styles.empty())
        context["styles"] = {{"variables", m_context.styles}};
    if (m_context.width > 0)
        context["containerDimensions"] = {{"width", m_context.width}, {"maxHeight", m_context.maxHeight}};
    return context;
}

void AppBridge::setHostContext(const HostContext &context)
{
    const bool themeChanged = context.dark != m_context.dark || context.styles != m_context.styles;
    const bool sizeChanged = context.width != m_context.width || context.maxHeight != m_context.maxHeight;
    m_context = context;
    if (!m_initialized || (!themeChanged && !sizeChanged))
        return;
    Json changed = Json::object();
    if (themeChanged) {
        changed["theme"] = m_context.dark ? "dark" : "light";
        changed["styles"] = {{"variables", m_context.styles}};
    }
    if (sizeChanged)
        changed["containerDimensions"] = {{"width", m_context.width}, {"maxHeight", m_context.maxHeight}};
    post({{"jsonrpc", "2.0"}, {"method", "ui/notifications/host-context-changed"}, {"params", std::move(changed)}});
}

void AppBridge::setToolCall(Json arguments, SharedJson result)
{
    startToolCall(std::move(arguments));
    if (result)
        setToolResult(std::move(result));
}

void AppBridge::startToolCall(Json arguments)
{
    m_arguments = arguments.is_object() ? std::move(arguments) : Json::object();
    m_result.reset();
    m_cancelReason.reset();
    m_hasCall = true;
    m_inputSent = false;
    m_callOpen = true;
    if (m_initialized)
        postInput();
}

void AppBridge::setToolResult(SharedJson result)
{
    if (!result || (m_result && *m_result == *result))
        return;
    m_result = std::move(result);
    m_hasCall = true;
    m_cancelReason.reset();
    m_callOpen = false;
    if (!m_initialized)
        return;
    if (!m_inputSent)
        postInput();
    post({{"jsonrpc", "2.0"}, {"method", "ui/notifications/tool-result"}, {"params", *m_result}});
}

void AppBridge::cancelToolCall(const QString &reason)
{
    if (!m_callOpen)
        return;
    m_callOpen = false;
    m_cancelReason = reason;
    if (!m_initialized)
        return;
    if (!m_inputSent)
        postInput();
    post({{"jsonrpc", "2.0"}, {"method", "ui/notifications/tool-cancelled"}, {"params", {{"reason", toStd(reason)}}}});
}

void AppBridge::postInput()
{
    m_inputSent = true;
    post({{"jsonrpc", "2.0"}, {"method", "ui/notifications/tool-input"}, {"params", {{"arguments", m_arguments}}}});
}

void AppBridge::deliverCall()
{
    if (!m_hasCall)
        return;
    postInput();
    if (m_result)
        post({{"jsonrpc", "2.0"}, {"method", "ui/notifications/tool-result"}, {"params", *m_result}});
    else if (m_cancelReason)
        post({{"jsonrpc", "2.0"}, {"method", "ui/notifications/tool-cancelled"}, {"params", {{"reason", toStd(*m_cancelReason)}}}});
}

void AppBridge::tearDown(int waitMs)
{
    if (m_tearingDown)
        return;
    m_tearingDown = true;
    if (!m_initialized) {
        finishTeardown(false);
        return;
    }
    m_teardownId = m_nextRequestId++;
    m_teardownWait.setSingleShot(true);
    connect(&m_teardownWait, &QTimer::timeout, this, [this] {
        m_log.add(AppLog::Kind::Page, QStringLiteral("ui/resource-teardown"),
            QStringLiteral("No answer in %1 ms; the view closes anyway.").arg(m_teardownWait.interval()));
        finishTeardown(false);
    });
    m_teardownWait.start(std::max(waitMs, 0));
    post({{"jsonrpc", "2.0"}, {"id", *m_teardownId}, {"method", "ui/resource-teardown"}, {"params", Json::object()}});
}

void AppBridge::finishTeardown(bool answered)
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    m_teardownWait.stop();
    emit tornDown(answered);
}

void AppBridge::handleResponse(const Json &message)
{
    // Corvanta asks the app one thing that it waits for: to wind down. An error answers it too.
    const Json *id = member(message, "id");
    if (m_teardownId && id && id->is_number_integer() && id->get<int>() == *m_teardownId)
        finishTeardown(true);
}

void AppBridge::handleRequest(const Json &message)
{
    const Json id = message["id"];
    const QString method = methodOf(message);
    const Json params = message.contains("params") && message["params"].is_object() ? message["params"] : Json::object();
    if (method == QLatin1String("ui/initialize")) {
        Json result = {
            {"protocolVersion", kAppProtocolVersion},
            {"hostInfo", {{"name", "Corvanta"}, {"version", kClientVersion}}},
            {"hostCapabilities",
                {{"openLinks", Json::object()}, {"serverTools", Json::object()}, {"serverResources", Json::object()},
                    {"logging", Json::object()}, {"message", {{"text", Json::object()}}},
                    {"updateModelContext", {{"text", Json::object()}, {"structuredContent", Json::object()}}}}},
            {"hostContext", hostContextJson()},
        };
        result["hostContext"]["toolInfo"] = {{"tool", m_tool}};
        reply(id, std::move(result));
        return;
    }
    if (method == QLatin1String("ping")) {
        reply(id, Json::object());
        return;
    }
    if (method == QLatin1String("tools/call") || method == QLatin1String("resources/read") || method == QLatin1String("resources/list")
        || method == QLatin1String("resources/templates/list")) {
        auto task = forward(id, method, params);
        Q_UNUSED(task);
        return;
    }
    if (method == QLatin1String("ui/open-link")) {
        const auto url = stringMember(params, "url");
        if (!url) {
            replyError(id, kInvalidParams, QStringLiteral("ui/open-link needs a url."));
            return;
        }
        auto task = openLink(id, toQString(*url));
        Q_UNUSED(task);
        return;
    }
    if (method == QLatin1String("ui/message") || method == QLatin1String("ui/update-model-context")) {
        // Corvanta has no conversation to add it to: the App log shows it, and that is all.
        reply(id, Json::object());
        return;
    }
    if (method == QLatin1String("ui/request-display-mode")) {
        reply(id, {{"mode", "inline"}});
        return;
    }
    replyError(id, kMethodNotFound, QStringLiteral("Method not found: ") + method);
}

void AppBridge::handleNotification(const Json &message)
{
    const QString method = methodOf(message);
    if (method == QLatin1String("ui/notifications/initialized")) {
        if (m_initialized)
            return;
        m_initialized = true;
        emit initialized();
        deliverCall();
    } else if (method == QLatin1String("ui/notifications/size-changed")) {
        const Json *params = member(message, "params");
        const Json *height = params ? member(*params, "height") : nullptr;
        if (height && height->is_number())
            emit heightRequested(int(std::clamp(height->get<double>(), 0.0, 100000.0)));
    }
    // Log messages, teardown requests and the rest: the App log has shown them.
}

QCoro::Task<> AppBridge::forward(Json id, QString method, Json params)
{
    QPointer<AppBridge> self(this);
    try {
        if (method == QLatin1String("tools/call")) {
            const auto name = stringMember(params, "name");
            if (!name)
                throw Error(QStringLiteral("tools/call needs a tool name."));
            std::optional<Json> listed = m_lookup ? m_lookup(*name) : std::nullopt;
            if (!listed && stringMember(m_tool, "name") == name)
                listed = m_tool;
            if (listed && !toolOpenToApps(*listed))
                throw Error(QStringLiteral("The server keeps the tool %1 from apps.").arg(toQString(*name)));
        }
        if (!m_requester || !m_liveId || !m_requester->connector())
            throw Error(QStringLiteral("Not connected to a server."));
        const mcp::MethodId known = method == QLatin1String("tools/call") ? mcp::MethodId::CallTool
            : method == QLatin1String("resources/read")                   ? mcp::MethodId::ReadResource
            : method == QLatin1String("resources/list")                   ? mcp::MethodId::ListResources
                                                                          : mcp::MethodId::ListResourceTemplates;
        mcp::RequestOptions options;
        options.origin = "app";
        auto task = gatewayRequestShared(m_requester->connector()->registry(), *m_liveId, known, params, std::move(options));
        SharedJson result = co_await task;
        if (self)
            self->reply(id, result ? *result : Json::object());
    } catch (const std::exception &e) {
        if (self)
            self->replyError(id, kInternalError, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> AppBridge::openLink(Json id, QString url)
{
    QPointer<AppBridge> self(this);
    try {
        auto task = m_open(url);
        co_await task;
        if (self)
            self->reply(id, Json::object());
    } catch (const std::exception &e) {
        if (self) {
            self->m_log.add(AppLog::Kind::Refused, QStringLiteral("ui/open-link"), QString::fromUtf8(e.what()));
            self->reply(id, {{"isError", true}});
        }
    }
}

} // namespace corvanta
