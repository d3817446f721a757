#pragma once

#include "core/Error.h"
#include "core/Json.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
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

// Draft-07 validator compiled once and reused; immutable after compilation. Safe on hostile
// schemas: bounded depth, $ref cycles detected, regexes run with match and depth limits.
class Validator
{
public:
    // Nesting limit of a schema document, in JSON levels.
    static constexpr int kMaxSchemaDepth = 1000;
    // Nesting limit of schema evaluations within one validation.
    static constexpr int kMaxEvaluationDepth = 1000;

    // Throws SchemaError when the schema cannot be compiled.
    static std::shared_ptr<const Validator> compile(const Json &schema);
    static std::shared_ptr<const Validator> compile(const Json &schema, const DocumentLoader &loader);

    // All violations, in the order of the schema's keywords and the instance's members;
    // empty when the instance is valid. Throws SchemaError when validation cannot finish.
    std::vector<Violation> validate(const Json &instance) const;
    bool isValid(const Json &instance) const;

    // The root schema's $id, empty when it has none.
    const std::string &id() const;

    ~Validator();

    struct Impl;

private:
    Validator();
    std::unique_ptr<Impl> d;
};

// "data/count must be number, data must have required property 'name'"
std::string formatViolations(const std::vector<Violation> &violations);

} // namespace corvanta::schema
