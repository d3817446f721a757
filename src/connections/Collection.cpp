#include "connections/Collection.h"

#include <QFile>
#include <QSaveFile>

#include <array>
#include <utility>

namespace corvanta {

namespace {

constexpr std::array<std::pair<AssertionKind, std::string_view>, 8> kKindNames = {{
    {AssertionKind::Succeeds, "succeeds"},
    {AssertionKind::Fails, "fails"},
    {AssertionKind::Equals, "equals"},
    {AssertionKind::Matches, "matches"},
    {AssertionKind::Exists, "exists"},
    {AssertionKind::OutputSchema, "outputSchema"},
    {AssertionKind::Within, "within"},
    {AssertionKind::Contains, "contains"},
}};

// The member that holds an assertion's expected value, by kind; empty for none.
std::string_view expectedKey(AssertionKind kind)
{
    switch (kind) {
    case AssertionKind::Equals:
        return "value";
    case AssertionKind::Matches:
        return "pattern";
    case AssertionKind::Fails:
        return "code";
    case AssertionKind::Within:
        return "ms";
    case AssertionKind::Contains:
        return "text";
    default:
        return {};
    }
}

bool takesPath(AssertionKind kind)
{
    return kind == AssertionKind::Equals || kind == AssertionKind::Matches || kind == AssertionKind::Exists;
}

[[noreturn]] void bad(const QString &where, const QString &why) { throw CollectionError(where + QStringLiteral(": ") + why); }

// The members of `object` other than `known`, in their order; null when there are none.
Json unknownMembers(const Json &object, std::initializer_list<std::string_view> known)
{
    Json extra;
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool isKnown = false;
        for (std::string_view key : known)
            isKnown = isKnown || it.key() == key;
        if (!isKnown)
            extra[it.key()] = it.value();
    }
    return extra;
}

CollectionAssertion readAssertion(const Json &json, const QString &where)
{
    if (!json.is_object())
        bad(where, QStringLiteral("an assertion is an object"));
    const auto word = stringMember(json, "kind");
    if (!word)
        bad(where, QStringLiteral("an assertion needs a \"kind\""));
    const auto kind = assertionKindNamed(*word);
    if (!kind)
        bad(where, QStringLiteral("unknown assertion kind \"%1\"").arg(toQString(*word)));
    CollectionAssertion assertion;
    assertion.kind = *kind;
    const std::string_view key = expectedKey(*kind);
    if (takesPath(*kind)) {
        const Json *path = member(json, "path");
        if (!path || !path->is_string())
            bad(where, QStringLiteral("%1 needs a \"path\" (a JSON Pointer such as /content/0/text)").arg(toQString(*word)));
        assertion.path = path->get<std::string>();
        if (!assertion.path.empty() && assertion.path.front() != '/')
            bad(where, QStringLiteral("the path \"%1\" is no JSON Pointer: it starts with /").arg(toQString(assertion.path)));
    }
    if (!key.empty()) {
        const Json *value = member(json, key);
        const bool optional = *kind == AssertionKind::Fails;
        if (!value && !optional)
            bad(where, QStringLiteral("%1 needs \"%2\"").arg(toQString(*word), QLatin1String(key.data(), qsizetype(key.size()))));
        if (value)
            assertion.expected = *value;
        const bool wrongType = (*kind == AssertionKind::Matches || *kind == AssertionKind::Contains) ? !assertion.expected.is_string()
            : *kind == AssertionKind::Within                                                         ? !assertion.expected.is_number()
            : *kind == AssertionKind::Fails ? !(assertion.expected.is_null() || assertion.expected.is_number_integer())
                                            : false;
        if (wrongType)
            bad(where,
                QStringLiteral("\"%1\" of %2 has the wrong type").arg(QLatin1String(key.data(), qsizetype(key.size())), toQString(*word)));
    }
    assertion.extra = unknownMembers(json, {"kind", "path", key});
    return assertion;
}

} // namespace

Json assertionToJson(const CollectionAssertion &assertion)
{
    Json json = Json::object();
    json["kind"] = std::string(assertionKindName(assertion.kind));
    if (takesPath(assertion.kind))
        json["path"] = assertion.path;
    const std::string_view key = expectedKey(assertion.kind);
    if (!key.empty() && !(assertion.kind == AssertionKind::Fails && assertion.expected.is_null()))
        json[std::string(key)] = assertion.expected;
    for (auto it = assertion.extra.begin(); it != assertion.extra.end(); ++it)
        json[it.key()] = it.value();
    return json;
}

namespace {

CollectionCall callFromJson(const Json &json, std::size_t index)
{
    const QString where = QStringLiteral("call %1").arg(index + 1);
    if (!json.is_object())
        bad(where, QStringLiteral("a call is an object"));
    CollectionCall call;
    call.method = stringMember(json, "method").value_or(std::string());
    if (call.method == "tools/call" || call.method == "prompts/get") {
        const auto name = stringMember(json, "name");
        if (!name || name->empty())
            bad(where, QStringLiteral("%1 needs a \"name\"").arg(toQString(call.method)));
        call.name = *name;
        if (const Json *arguments = member(json, "arguments")) {
            if (!arguments->is_object())
                bad(where, QStringLiteral("\"arguments\" is an object"));
            call.arguments = *arguments;
        }
    } else if (call.method == "resources/read") {
        const auto uri = stringMember(json, "uri");
        if (!uri || uri->empty())
            bad(where, QStringLiteral("resources/read needs a \"uri\""));
        call.uri = *uri;
    } else {
        bad(where, QStringLiteral("\"method\" is tools/call, prompts/get or resources/read, not \"%1\"").arg(toQString(call.method)));
    }
    if (const Json *assertions = member(json, "assertions")) {
        if (!assertions->is_array())
            bad(where, QStringLiteral("\"assertions\" is an array"));
        for (std::size_t i = 0; i < assertions->size(); ++i)
            call.assertions.push_back(readAssertion((*assertions)[i], where + QStringLiteral(", assertion %1").arg(i + 1)));
    }
    call.extra = unknownMembers(json, {"method", "name", "uri", "arguments", "assertions"});
    return call;
}

Json callToJson(const CollectionCall &call)
{
    Json json = Json::object();
    json["method"] = call.method;
    if (call.method == "resources/read") {
        json["uri"] = call.uri;
    } else {
        json["name"] = call.name;
        json["arguments"] = call.arguments;
    }
    Json assertions = Json::array();
    for (const CollectionAssertion &assertion : call.assertions)
        assertions.push_back(assertionToJson(assertion));
    json["assertions"] = std::move(assertions);
    for (auto it = call.extra.begin(); it != call.extra.end(); ++it)
        json[it.key()] = it.value();
    return json;
}

} // namespace

CollectionAssertion assertionFromJson(const Json &json) { return readAssertion(json, QStringLiteral("the assertion")); }

std::optional<AssertionKind> assertionKindNamed(std::string_view word)
{
    for (const auto &[kind, name] : kKindNames)
        if (name == word)
            return kind;
    return std::nullopt;
}

std::string_view assertionKindName(AssertionKind kind)
{
    for (const auto &[k, name] : kKindNames)
        if (k == kind)
            return name;
    return {};
}

CollectionCall CollectionCall::named(std::string method, std::string name, Json arguments)
{
    CollectionCall call;
    call.method = std::move(method);
    call.name = std::move(name);
    call.arguments = std::move(arguments);
    return call;
}

CollectionCall CollectionCall::resourceRead(std::string uri)
{
    CollectionCall call;
    call.method = "resources/read";
    call.uri = std::move(uri);
    return call;
}

QString CollectionCall::title() const { return toQString(method) + QLatin1Char(' ') + toQString(method == "resources/read" ? uri : name); }

Collection collectionFromJson(const Json &document)
{
    if (!document.is_object() || stringMember(document, "corvanta") != "collection")
        throw CollectionError(QStringLiteral("this is no Corvanta collection (it lacks \"corvanta\": \"collection\")"));
    const Json *version = member(document, "version");
    if (!version || !version->is_number_integer() || version->get<qint64>() < 1)
        throw CollectionError(QStringLiteral("the collection has no valid \"version\""));
    if (version->get<qint64>() > Collection::kVersion)
        throw CollectionError(
            QStringLiteral("this collection is version %1, from a newer Corvanta; this one reads version %2: update Corvanta to run it")
                .arg(version->get<qint64>())
                .arg(Collection::kVersion));
    const Json *calls = member(document, "calls");
    if (!calls || !calls->is_array())
        throw CollectionError(QStringLiteral("the collection has no \"calls\" array"));
    Collection collection;
    collection.version = int(version->get<qint64>());
    collection.calls.reserve(calls->size());
    for (std::size_t i = 0; i < calls->size(); ++i)
        collection.calls.push_back(callFromJson((*calls)[i], i));
    collection.extra = unknownMembers(document, {"corvanta", "version", "calls"});
    return collection;
}

Json collectionToJson(const Collection &collection)
{
    Json json = Json::object();
    json["corvanta"] = "collection";
    json["version"] = Collection::kVersion;
    for (auto it = collection.extra.begin(); it != collection.extra.end(); ++it)
        json[it.key()] = it.value();
    Json calls = Json::array();
    for (const CollectionCall &call : collection.calls)
        calls.push_back(callToJson(call));
    json["calls"] = std::move(calls);
    return json;
}

Collection loadCollection(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CollectionError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    const auto document = parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!document)
        throw CollectionError(QStringLiteral("%1 is not JSON").arg(path));
    try {
        return collectionFromJson(*document);
    } catch (const CollectionError &e) {
        throw CollectionError(path + QStringLiteral(": ") + e.message());
    }
}

void saveCollection(const Collection &collection, const QString &path)
{
    std::string text = dumpJson(collectionToJson(collection), 2);
    text += '\n';
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        throw CollectionError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

const Json *resolvePointer(const Json &value, std::string_view pointer)
{
    const Json *current = &value;
    if (pointer.empty())
        return current;
    if (pointer.front() != '/')
        return nullptr;
    std::size_t start = 1;
    while (true) {
        const std::size_t end = pointer.find('/', start);
        const std::string_view raw = pointer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // "~1" is "/" and "~0" is "~".
        std::string token;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1'))
                token += raw[++i] == '0' ? '~' : '/';
            else
                token += raw[i];
        }
        if (current->is_object()) {
            current = member(*current, token);
        } else if (current->is_array()) {
            const bool digits =
                !token.empty() && token.find_first_not_of("0123456789") == std::string::npos && (token.size() == 1 || token.front() != '0');
            if (!digits || token.size() > 9 || std::stoul(token) >= current->size())
                return nullptr;
            current = &(*current)[std::stoul(token)];
        } else {
            return nullptr;
        }
        if (!current || end == std::string_view::npos)
            return current;
        start = end + 1;
    }
}

} // namespace corvanta
