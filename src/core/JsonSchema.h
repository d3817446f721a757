#pragma once

#include "core/Error.h"
#include "core/Json.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::schema {

// One violated rule: where in the instance (a JSON Pointer, "" for the whole value) and why.
struct Violation
{
    std::string instancePath;
    std::string keyword;
    std::string message; // short description, e.g. "must be number"

    bool operator==(const Violation &) const = default;
};

// A schema that cannot be compiled, or a validation that cannot finish (limits reached).
class SchemaError : public Error
{
public:
    using Error::Error;
};

// Supplies the schema document behind an absolute URI (without fragment) that a "$ref"
// names but the schema does not contain; nullopt when unknown. Nothing is fetched otherwise.
using DocumentLoader = std::function<std::optional<Json>(const std::string &uri)>;

// The JSON Schema dialects the validator knows.
enum class Dialect { Draft07, Draft2020_12 };

// The dialect a "$schema" URI names (with or without the trailing '#', http or https); nullopt for others.
std::optional<Dialect> dialectNamed(std::string_view uri);

struct CompileOptions
{
    // The dialect of a document whose "$schema" names none.
    Dialect defaultDialect = Dialect::Draft07;
    // Whether a "$schema" naming a dialect the validator does not know stops compilation; when
    // false such a document is read in the default dialect.
    bool rejectUnknownDialect = false;
    // Whether "format" is checked; unset: as the dialect says (draft-07 checks it, in 2020-12
    // it is only an annotation).
    std::optional<bool> assertFormat;
    // Supplies the documents a "$ref" names outside the schema. Without one, nothing outside
    // the schema is resolved: such a reference is a compile error, never a fetch.
    DocumentLoader loader;
};

// Draft-07 and 2020-12 validator compiled once and reused; immutable after compilation. Safe on
// hostile schemas: bounded depth and subschema count, $ref cycles detected, an evaluation budget
// per validation, regexes run with match and depth limits.
class Validator
{
public:
    // Nesting limit of a schema document, in JSON levels.
    static constexpr int kMaxSchemaDepth = 1000;
    // Nesting limit of schema evaluations within one validation.
    static constexpr int kMaxEvaluationDepth = 1000;
    // Distinct subschemas one compilation may hold.
    static constexpr size_t kMaxSubschemas = 100'000;

    // Throws SchemaError when the schema cannot be compiled. The dialect is the one the root's
    // "$schema" names, else draft-07 unless the options say otherwise.
    static std::shared_ptr<const Validator> compile(const Json &schema);
    static std::shared_ptr<const Validator> compile(const Json &schema, const DocumentLoader &loader);
    static std::shared_ptr<const Validator> compile(const Json &schema, const CompileOptions &options);

    // All violations, in the order of the schema's keywords and the instance's members;
    // empty when the instance is valid. Throws SchemaError when validation cannot finish.
    std::vector<Violation> validate(const Json &instance) const;
    bool isValid(const Json &instance) const;

    // The root schema's $id, empty when it has none.
    const std::string &id() const;
    // The dialect the root schema was read in.
    Dialect dialect() const;

    ~Validator();

    struct Impl;

private:
    Validator();
    std::unique_ptr<Impl> d;
};

// "data/count must be number, data must have required property 'name'"
std::string formatViolations(const std::vector<Violation> &violations);

} // namespace corvanta::schema
