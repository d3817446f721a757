#include "connections/ConnectionConfig.h"

#include "connections/AppBridge.h"
#include "mcp/TaskState.h"

#include <algorithm>
#include <array>

namespace corvanta {

namespace {

// A static object gives stdio() and http() something to refer to after they return; a local one
// would leave a dangling reference.
const Json &emptyObject()
{
    static const Json empty = Json::object();
    return empty;
}

QString stringAt(const Json &object, std::string_view key, const QString &fallback = {})
{
    const auto value = stringMember(object, key);
    return value ? toQString(*value) : fallback;
}

// Values that are not strings are skipped, not converted: {"A": "1", "B": 2} yields only A.
QMap<QString, QString> stringMap(const Json &object, std::string_view key)
{
    QMap<QString, QString> out;
    const Json *map = member(object, key);
    if (!map || !map->is_object())
        return out;
    for (auto it = map->begin(); it != map->end(); ++it)
        if (it.value().is_string())
            out.insert(toQString(it.key()), toQString(it.value().get<std::string>()));
    return out;
}

} // namespace

QString ConnectionConfig::id() const { return stringAt(json, "id"); }
QString ConnectionConfig::name() const { return stringAt(json, "name"); }
QString ConnectionConfig::displayName() const
{
    const QString n = name();
    return n.isEmpty() ? QStringLiteral("Untitled") : n;
}
QString transportKindText(TransportKind kind)
{
    switch (kind) {
    case TransportKind::Stdio:
        return QStringLiteral("stdio");
    case TransportKind::Sse:
        return QStringLiteral("sse");
    case TransportKind::StreamableHttp:
        break;
    }
    return QStringLiteral("streamable-http");
}

QString authModeText(AuthMode mode)
{
    switch (mode) {
    case AuthMode::Bearer:
        return QStringLiteral("bearer");
    case AuthMode::OAuth:
        return QStringLiteral("oauth");
    case AuthMode::OAuthDpop:
        return QStringLiteral("oauth-dpop");
    case AuthMode::ClientCredentials:
        return QStringLiteral("client-credentials");
    case AuthMode::PrivateKeyJwt:
        return QStringLiteral("private-key-jwt");
    case AuthMode::WorkloadIdentity:
        return QStringLiteral("workload-identity");
    case AuthMode::Enterprise:
        return QStringLiteral("enterprise");
    case AuthMode::None:
        break;
    }
    return QStringLiteral("none");
}

QString ConnectionConfig::transport() const { return stringAt(json, "transport"); }
TransportKind ConnectionConfig::transportKind() const
{
    const QString text = transport();
    if (text == QLatin1String("stdio"))
        return TransportKind::Stdio;
    if (text == QLatin1String("sse"))
        return TransportKind::Sse;
    return TransportKind::StreamableHttp;
}

const Json &ConnectionConfig::stdio() const
{
    const Json *s = member(json, "stdio");
    return s && s->is_object() ? *s : emptyObject();
}
QString ConnectionConfig::command() const { return stringAt(stdio(), "command"); }
QString ConnectionConfig::args() const { return stringAt(stdio(), "args"); }
QMap<QString, QString> ConnectionConfig::env() const { return stringMap(stdio(), "env"); }
// Absent and empty stay distinct here; openLiveConnection treats both as no working directory.
std::optional<QString> ConnectionConfig::cwd() const
{
    const auto v = stringMember(stdio(), "cwd");
    return v ? std::optional<QString>(toQString(*v)) : std::nullopt;
}

const Json &ConnectionConfig::http() const
{
    const Json *h = member(json, "http");
    return h && h->is_object() ? *h : emptyObject();
}
QString ConnectionConfig::url() const { return stringAt(http(), "url"); }
QMap<QString, QString> ConnectionConfig::headers() const { return stringMap(http(), "headers"); }
AuthMode ConnectionConfig::authMode() const
{
    const QString text = stringAt(http(), "authMode", QStringLiteral("none"));
    if (text == QLatin1String("bearer"))
        return AuthMode::Bearer;
    for (const AuthMode mode : {AuthMode::OAuth, AuthMode::OAuthDpop, AuthMode::ClientCredentials, AuthMode::PrivateKeyJwt,
             AuthMode::WorkloadIdentity, AuthMode::Enterprise})
        if (text == authModeText(mode))
            return mode;
    return AuthMode::None;
}
bool isMachineMode(AuthMode mode)
{
    return mode == AuthMode::ClientCredentials || mode == AuthMode::PrivateKeyJwt || mode == AuthMode::WorkloadIdentity
        || mode == AuthMode::Enterprise;
}
const Json *ConnectionConfig::machine() const
{
    const Json *m = member(http(), "machine");
    return m && m->is_object() ? m : nullptr;
}
std::optional<QString> ConnectionConfig::bearerToken() const
{
    const auto v = stringMember(http(), "bearerToken");
    return v ? std::optional<QString>(toQString(*v)) : std::nullopt;
}
std::optional<QString> ConnectionConfig::scope() const
{
    const auto v = stringMember(http(), "scope");
    return v ? std::optional<QString>(toQString(*v)) : std::nullopt;
}
bool ConnectionConfig::forceConsent() const
{
    const Json *v = member(http(), "forceConsent");
    return !(v && v->is_boolean()) || v->get<bool>();
}
const Json *ConnectionConfig::oauth() const { return member(http(), "oauth"); }
const Json *ConnectionConfig::clientRegistration() const
{
    const Json *v = member(http(), "clientRegistration");
    return v && v->is_object() ? v : nullptr;
}
const Json *ConnectionConfig::info() const { return member(json, "info"); }

// Order and duplicates are kept, which matters because setConnectionRoots compares whole lists.
QStringList ConnectionConfig::roots() const
{
    QStringList out;
    const Json *list = member(json, "roots");
    if (list && list->is_array())
        for (const Json &folder : *list)
            if (folder.is_string() && !folder.get<std::string>().empty())
                out << toQString(folder.get<std::string>());
    return out;
}

namespace {
// A positive whole number of milliseconds; anything else counts as absent.
std::optional<qint64> millisAt(const Json &object, std::string_view key)
{
    const Json *v = member(object, key);
    if (!v || !v->is_number())
        return std::nullopt;
    const double ms = v->get<double>();
    // The negated range also rejects NaN, and the upper bound keeps the conversion within qint64.
    // Fractions are cut off: 1500.7 gives 1500, while 0.5 is refused.
    if (!(ms >= 1 && ms <= 1e12))
        return std::nullopt;
    return qint64(ms);
}
} // namespace

qint64 ConnectionConfig::requestTimeout() const { return millisAt(json, kRequestTimeoutKey).value_or(kDefaultRequestTimeoutMs); }
bool ConnectionConfig::resetTimeoutOnProgress() const
{
    const Json *v = member(json, kResetTimeoutOnProgressKey);
    return !(v && v->is_boolean()) || v->get<bool>();
}
qint64 ConnectionConfig::maxTotalTimeout() const
{
    return millisAt(json, kMaxTotalTimeoutKey).value_or(std::max(kDefaultMaxTotalTimeoutMs, requestTimeout()));
}

mcp::EraChoice ConnectionConfig::protocolEra() const
{
    const auto text = stringMember(json, kProtocolKey);
    const auto choice = text ? mcp::parseEraChoice(*text) : std::nullopt;
    return choice.value_or(kDefaultProtocolEra);
}

const std::vector<KnownExtension> &knownExtensions()
{
    // The extensions this version speaks.
    static const std::vector<KnownExtension> table = {
        {mcp::kTasksExtension, "Tasks"}, {kAppsExtension, "Apps", R"({"mimeTypes":["text/html;profile=mcp-app"]})"}};
    return table;
}

QString ConnectionConfig::collectionPath() const
{
    const auto text = stringMember(json, kCollectionPathKey);
    return text ? toQString(*text) : QString();
}

bool ConnectionConfig::extensionEnabled(std::string_view name) const
{
    const Json *switches = member(json, kExtensionsKey);
    const Json *value = switches && switches->is_object() ? member(*switches, name) : nullptr;
    if (value && value->is_boolean())
        return value->get<bool>();
    const auto &known = knownExtensions();
    return std::any_of(known.begin(), known.end(), [name](const KnownExtension &e) { return e.name == name; });
}

Json ConnectionConfig::declaredExtensions() const
{
    Json declared = Json::object();
    for (const KnownExtension &e : knownExtensions())
        if (extensionEnabled(e.name))
            declared[std::string(e.name)] = parseJson(e.settings).value_or(Json::object());
    if (const Json *switches = member(json, kExtensionsKey); switches && switches->is_object())
        for (auto it = switches->begin(); it != switches->end(); ++it)
            if (it.value().is_boolean() && it.value().get<bool>() && !declared.contains(it.key()))
                declared[it.key()] = Json::object();
    return declared;
}

ConnectionConfig defaultConnectionConfig(const QString &id, const QString &name)
{
    ConnectionConfig config;
    // Both sections are filled whatever the transport, so switching to HTTP finds a URL and an
    // auth mode in place.
    config.json = Json{
        {"id", toStd(id)},
        {"name", toStd(name)},
        {"transport", "stdio"},
        {"stdio", {{"command", "npx"}, {"args", "-y @modelcontextprotocol/server-everything"}, {"env", Json::object()}}},
        {"http", {{"url", kDefaultHttpUrl}, {"headers", Json::object()}, {"authMode", "none"}}},
    };
    return config;
}

} // namespace corvanta
