#include "connections/ServerSnapshot.h"

#include "connections/ConnectionRegistry.h"
#include "connections/RequestGateway.h"
#include "mcp/McpPaging.h"

#include <QFile>

#include <algorithm>
#include <map>
#include <set>

namespace corvanta {

namespace {

struct Listing
{
    mcp::MethodId method;
    const char *member; // in the snapshot and in the list result
    const char *key; // what names an entry
    const char *category;
    const char *capability;
};

constexpr Listing kListings[] = {
    {mcp::MethodId::ListTools, "tools", "name", "tool", "tools"},
    {mcp::MethodId::ListResources, "resources", "uri", "resource", "resources"},
    {mcp::MethodId::ListResourceTemplates, "resourceTemplates", "uriTemplate", "resource template", "resources"},
    {mcp::MethodId::ListPrompts, "prompts", "name", "prompt", "prompts"},
};

std::string keyOf(const Json &entry, const char *key) { return stringMember(entry, key).value_or(std::string()); }

void sortBy(Json &list, const char *key)
{
    if (!list.is_array())
        return;
    std::stable_sort(list.begin(), list.end(), [key](const Json &a, const Json &b) { return keyOf(a, key) < keyOf(b, key); });
}

QString pointerEscape(const std::string &token)
{
    QString out = toQString(token);
    out.replace(QLatin1Char('~'), QStringLiteral("~0"));
    out.replace(QLatin1Char('/'), QStringLiteral("~1"));
    return out;
}

// The paths at which two values differ; arrays of different lengths differ as a whole.
void changedPaths(const Json &a, const Json &b, const QString &path, QStringList &out)
{
    if (a == b || out.size() > 50)
        return;
    if (a.is_object() && b.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it) {
            const Json *other = member(b, it.key());
            const QString at = path + QLatin1Char('/') + pointerEscape(it.key());
            if (!other)
                out.append(at);
            else
                changedPaths(it.value(), *other, at, out);
        }
        for (auto it = b.begin(); it != b.end(); ++it)
            if (!member(a, it.key()))
                out.append(path + QLatin1Char('/') + pointerEscape(it.key()));
        return;
    }
    if (a.is_array() && b.is_array() && a.size() == b.size()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            changedPaths(a[i], b[i], path + QLatin1Char('/') + QString::number(i), out);
        return;
    }
    out.append(path.isEmpty() ? QStringLiteral("/") : path);
}

std::set<std::string> typesOf(const Json &schema)
{
    std::set<std::string> types;
    const Json *type = member(schema, "type");
    if (type && type->is_string())
        types.insert(type->get<std::string>());
    else if (type && type->is_array())
        for (const Json &t : *type)
            if (t.is_string())
                types.insert(t.get<std::string>());
    return types;
}

// Whether every value of a type in `wide` is still allowed by `narrow`'s types (none: any).
bool coversTypes(const std::set<std::string> &narrow, const std::set<std::string> &wide)
{
    if (narrow.empty())
        return true;
    if (wide.empty())
        return false;
    for (const std::string &type : wide)
        if (!narrow.count(type) && !(type == "integer" && narrow.count("number")))
            return false;
    return true;
}

std::set<std::string> requiredOf(const Json &schema)
{
    std::set<std::string> names;
    if (const Json *required = member(schema, "required"); required && required->is_array())
        for (const Json &name : *required)
            if (name.is_string())
                names.insert(name.get<std::string>());
    return names;
}

// What a value valid against `accepted` and sent to `accepting` may now meet: a new required member,
// a type or enum that no longer lets it through. `what` words it for inputs or outputs.
void tighterPaths(const Json &accepted, const Json &accepting, const QString &path, bool forOutput, QStringList &out)
{
    if (!accepted.is_object() || !accepting.is_object())
        return;
    const QString where = path.isEmpty() ? QString() : QStringLiteral(" at ") + path;
    for (const std::string &name : requiredOf(accepting))
        if (!requiredOf(accepted).count(name))
            out.append(forOutput ? QStringLiteral("\"%1\" is no longer always returned%2").arg(toQString(name), where)
                                 : QStringLiteral("new required argument \"%1\"%2").arg(toQString(name), where));
    if (!coversTypes(typesOf(accepting), typesOf(accepted)))
        out.append(forOutput ? QStringLiteral("type widened%1").arg(where.isEmpty() ? QStringLiteral(" at /") : where)
                             : QStringLiteral("type narrowed%1").arg(where.isEmpty() ? QStringLiteral(" at /") : where));
    const Json *newEnum = member(accepting, "enum");
    const Json *oldEnum = member(accepted, "enum");
    if (newEnum && newEnum->is_array()) {
        bool covered = oldEnum && oldEnum->is_array();
        if (covered)
            for (const Json &value : *oldEnum)
                covered = covered && std::find(newEnum->begin(), newEnum->end(), value) != newEnum->end();
        if (!covered)
            out.append(forOutput ? QStringLiteral("values added%1").arg(where) : QStringLiteral("values narrowed%1").arg(where));
    }
    const Json *acceptedProps = member(accepted, "properties");
    const Json *acceptingProps = member(accepting, "properties");
    if (acceptedProps && acceptingProps && acceptedProps->is_object() && acceptingProps->is_object())
        for (auto it = acceptedProps->begin(); it != acceptedProps->end(); ++it)
            if (const Json *other = member(*acceptingProps, it.key()))
                tighterPaths(it.value(), *other, path + QStringLiteral("/properties/") + pointerEscape(it.key()), forOutput, out);
    if (const Json *items = member(accepted, "items"))
        if (const Json *other = member(accepting, "items"))
            tighterPaths(*items, *other, path + QStringLiteral("/items"), forOutput, out);
}

void compareSchemas(
    const char *member, const Json &before, const Json &after, const QString &category, const QString &name, std::vector<ServerChange> &out)
{
    const Json *a = corvanta::member(before, member);
    const Json *b = corvanta::member(after, member);
    const Json none;
    if ((a ? *a : none) == (b ? *b : none))
        return;
    const QString field = QLatin1String(member);
    QStringList breaking;
    const bool forOutput = field == QLatin1String("outputSchema");
    if (forOutput && a && !b)
        breaking.append(QStringLiteral("the output schema was removed"));
    else if (a && b)
        forOutput ? tighterPaths(*b, *a, QString(), true, breaking) : tighterPaths(*a, *b, QString(), false, breaking);
    else if (!forOutput && b)
        tighterPaths(Json::object(), *b, QString(), false, breaking);
    QStringList paths;
    changedPaths(a ? *a : none, b ? *b : none, QString(), paths);
    ServerChange change{ServerChange::Changed, category, name, field + QStringLiteral(" changed at ") + paths.join(QStringLiteral(", ")),
        breaking.join(QStringLiteral("; "))};
    out.push_back(std::move(change));
}

void comparePromptArguments(const Json &before, const Json &after, const QString &name, std::vector<ServerChange> &out)
{
    auto byName = [](const Json &prompt) {
        std::map<std::string, Json> arguments;
        if (const Json *list = member(prompt, "arguments"); list && list->is_array())
            for (const Json &argument : *list)
                arguments[keyOf(argument, "name")] = argument;
        return arguments;
    };
    const auto a = byName(before);
    const auto b = byName(after);
    for (const auto &[argument, value] : b) {
        const bool required = value.value("required", false);
        auto old = a.find(argument);
        if (old == a.end()) {
            out.push_back(
                {ServerChange::Changed, QStringLiteral("prompt"), name, QStringLiteral("argument \"%1\" added").arg(toQString(argument)),
                    required ? QStringLiteral("new required argument \"%1\"").arg(toQString(argument)) : QString()});
        } else if (old->second != value) {
            const bool nowRequired = required && !old->second.value("required", false);
            out.push_back(
                {ServerChange::Changed, QStringLiteral("prompt"), name, QStringLiteral("argument \"%1\" changed").arg(toQString(argument)),
                    nowRequired ? QStringLiteral("argument \"%1\" is now required").arg(toQString(argument)) : QString()});
        }
    }
    for (const auto &[argument, value] : a)
        if (!b.count(argument))
            out.push_back({ServerChange::Changed, QStringLiteral("prompt"), name,
                QStringLiteral("argument \"%1\" removed").arg(toQString(argument)), {}});
}

void compareEntries(const Listing &listing, const Json &before, const Json &after, std::vector<ServerChange> &out)
{
    const QString category = QLatin1String(listing.category);
    const QString name = toQString(keyOf(after, listing.key));
    // Schemas, prompt arguments and annotations are compared closely; other members by name.
    for (auto it = after.begin(); it != after.end(); ++it) {
        const std::string &key = it.key();
        if (key == "inputSchema" || key == "outputSchema" || (key == "arguments" && category == QLatin1String("prompt")))
            continue;
        const Json *old = member(before, key);
        if (key == "annotations" && old && old->is_object() && it->is_object()) {
            QStringList paths;
            changedPaths(*old, *it, QStringLiteral("/annotations"), paths);
            if (!paths.isEmpty())
                out.push_back({ServerChange::Changed, category, name,
                    QStringLiteral("annotations changed at ") + paths.join(QStringLiteral(", ")), {}});
        } else if (!old) {
            out.push_back({ServerChange::Changed, category, name, toQString(key) + QStringLiteral(" added"), {}});
        } else if (*old != *it) {
            out.push_back({ServerChange::Changed, category, name, toQString(key) + QStringLiteral(" changed"), {}});
        }
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
        const std::string &key = it.key();
        if (key == "inputSchema" || key == "outputSchema" || (key == "arguments" && category == QLatin1String("prompt")))
            continue;
        if (!member(after, key))
            out.push_back({ServerChange::Changed, category, name, toQString(key) + QStringLiteral(" removed"), {}});
    }
    if (listing.method == mcp::MethodId::ListTools) {
        compareSchemas("inputSchema", before, after, category, name, out);
        compareSchemas("outputSchema", before, after, category, name, out);
    }
    if (listing.method == mcp::MethodId::ListPrompts)
        comparePromptArguments(before, after, name, out);
}

QCoro::Task<Json> listAll(const ConnectionRegistry &registry, QString liveId, mcp::MethodId id)
{
    mcp::PageFetcher fetch = [&registry, liveId, id](
                                 std::optional<Json> params) { return gatewayRequest(registry, liveId, id, std::move(params)); };
    auto paging = mcp::collectPages(mcp::mcpMethod(id), fetch);
    std::optional<Json> items = co_await paging;
    co_return items ? std::move(*items) : Json::array();
}

} // namespace

QCoro::Task<Json> takeSnapshot(const ConnectionRegistry &registry, QString liveId)
{
    const auto connection = registry.find(liveId);
    if (!connection)
        throw SnapshotError(QStringLiteral("The server closed the connection."));
    const Json capabilities = connection->capabilities;
    Json snapshot = {{"corvanta", "snapshot"}, {"version", kSnapshotVersion},
        {"server", connection->serverInfo.is_null() ? Json::object() : connection->serverInfo}};
    for (const Listing &listing : kListings) {
        Json items = Json::array();
        if (member(capabilities, listing.capability)) {
            auto listed = listAll(registry, liveId, listing.method);
            items = co_await listed;
        }
        sortBy(items, listing.key);
        snapshot[listing.member] = std::move(items);
    }
    co_return snapshot;
}

Json checkSnapshot(const Json &document)
{
    if (!document.is_object() || stringMember(document, "corvanta") != "snapshot")
        throw SnapshotError(
            QStringLiteral("this is no server snapshot (it lacks \"corvanta\": \"snapshot\"; make one with corvanta-cli snapshot)"));
    const Json *version = member(document, "version");
    if (!version || !version->is_number_integer() || version->get<qint64>() < 1)
        throw SnapshotError(QStringLiteral("the snapshot has no valid \"version\""));
    if (version->get<qint64>() > kSnapshotVersion)
        throw SnapshotError(QStringLiteral("this snapshot is version %1, from a newer Corvanta; this one reads version %2: update Corvanta")
                                .arg(version->get<qint64>())
                                .arg(kSnapshotVersion));
    for (const Listing &listing : kListings)
        if (const Json *list = member(document, listing.member); list && !list->is_array())
            throw SnapshotError(QStringLiteral("the snapshot's \"%1\" is no array").arg(QLatin1String(listing.member)));
    return document;
}

Json loadSnapshot(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SnapshotError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    const auto document = parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!document)
        throw SnapshotError(QStringLiteral("%1 is not JSON").arg(path));
    try {
        return checkSnapshot(*document);
    } catch (const SnapshotError &e) {
        throw SnapshotError(path + QStringLiteral(": ") + e.message());
    }
}

std::vector<ServerChange> diffSnapshots(const Json &before, const Json &after)
{
    std::vector<ServerChange> out;
    for (const Listing &listing : kListings) {
        std::map<std::string, const Json *> old;
        std::map<std::string, const Json *> now;
        if (const Json *list = member(before, listing.member); list && list->is_array())
            for (const Json &entry : *list)
                old[keyOf(entry, listing.key)] = &entry;
        if (const Json *list = member(after, listing.member); list && list->is_array())
            for (const Json &entry : *list)
                now[keyOf(entry, listing.key)] = &entry;
        const QString category = QLatin1String(listing.category);
        for (const auto &[key, entry] : old) {
            auto it = now.find(key);
            if (it == now.end())
                out.push_back({ServerChange::Removed, category, toQString(key), QStringLiteral("removed"),
                    QStringLiteral("clients that use it fail")});
            else
                compareEntries(listing, *entry, *it->second, out);
        }
        for (const auto &[key, entry] : now)
            if (!old.count(key))
                out.push_back({ServerChange::Added, category, toQString(key), QStringLiteral("added"), {}});
    }
    return out;
}

QString changeLine(const ServerChange &change)
{
    const char sign = change.kind == ServerChange::Added ? '+' : change.kind == ServerChange::Removed ? '-' : '~';
    QString line = QStringLiteral("%1 %2 \"%3\" %4").arg(QLatin1Char(sign)).arg(change.category, change.name, change.what);
    if (!change.breaking.isEmpty())
        line += QStringLiteral(" (breaking: ") + change.breaking + QLatin1Char(')');
    return line;
}

} // namespace corvanta
