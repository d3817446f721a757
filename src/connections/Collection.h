#pragma once

#include "core/Error.h"
#include "core/Json.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace corvanta {

// A file that cannot be read as a collection; the message says why.
class CollectionError : public Error
{
public:
    using Error::Error;
};

// What a saved call checks about its answer.
enum class AssertionKind {
    Succeeds, // a result (for a tool: without isError)
    Fails, // an error answer, with `code` when given (for a tool without code: isError too)
    Equals, // the value at `path` equals `value`
    Matches, // the text at `path` matches the regular expression `pattern`
    Exists, // something is at `path`
    OutputSchema, // structuredContent is valid against the tool's outputSchema
    Within, // the answer came within `ms` milliseconds
    Contains, // the answer's text holds `text`
};

// The kind's word in the file ("succeeds", "fails", "equals", ...); nullopt for an unknown word.
std::optional<AssertionKind> assertionKindNamed(std::string_view word);
std::string_view assertionKindName(AssertionKind kind);

struct CollectionAssertion
{
    AssertionKind kind = AssertionKind::Succeeds;
    // A JSON Pointer into the result ("" is the whole result), for equals, matches and exists.
    std::string path;
    // equals: the value; matches: the pattern; fails: the code (or null); within: the
    // milliseconds; contains: the text.
    Json expected;
    // Members this version does not know, kept as they were (null when there are none).
    Json extra;

    bool operator==(const CollectionAssertion &) const = default;
};

struct CollectionCall
{
    // "tools/call", "prompts/get" or "resources/read".
    std::string method;
    // The tool's or prompt's name; empty for a resource read.
    std::string name;
    // The resource's URI; empty otherwise.
    std::string uri;
    Json arguments = Json::object();
    std::vector<CollectionAssertion> assertions;
    Json extra;

    // A tool call or prompt get, and a resource read.
    static CollectionCall named(std::string method, std::string name, Json arguments);
    static CollectionCall resourceRead(std::string uri);

    // "tools/call echo", "resources/read file:///x": how messages name the call.
    QString title() const;
    bool operator==(const CollectionCall &) const = default;
};

// A collection of saved calls, as kept in a JSON file beside a server's code:
// {"corvanta": "collection", "version": 1, "calls": [...]}. Written with a fixed key order, so that it
// diffs well; members this version does not know are kept.
struct Collection
{
    static constexpr int kVersion = 1;
    int version = kVersion;
    std::vector<CollectionCall> calls;
    Json extra;
};

// One assertion as the file holds it, checked as a file's are; throws CollectionError saying
// what is wrong. An editor builds the object and reads it back through this.
CollectionAssertion assertionFromJson(const Json &json);
Json assertionToJson(const CollectionAssertion &assertion);

// Throws CollectionError for what is no collection, or one from a newer version.
Collection collectionFromJson(const Json &document);
Json collectionToJson(const Collection &collection);
// The file's text; throws CollectionError when it cannot be read or is no collection.
Collection loadCollection(const QString &path);
// Written whole or not at all (the old file stays on failure); throws CollectionError.
void saveCollection(const Collection &collection, const QString &path);

// The value a JSON Pointer (RFC 6901) names in `value`; null when it names nothing.
const Json *resolvePointer(const Json &value, std::string_view pointer);

} // namespace corvanta
