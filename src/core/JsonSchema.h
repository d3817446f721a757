#pragma once

#include "core/Error.h"
#include "core/Json.h"

#include <memory>
#include <string>
#include <vector>

namespace corvanta::schema {

// One violated rule: where in the instance (a JSON Pointer, "" for the whole value) and why.
struct Violation
{
    std::string instancePath;
    std::string keyword;
    std::string message; // short description, e.g. "must be number"
};

// A schema that cannot be compiled, or a validation that cannot finish (limits reached).
class SchemaError : public Error
{
public:
    using Error::Error;
};

// Draft-07 validator compiled once and reused. Safe on hostile schemas: bounded depth,
// $ref cycles detected, regexes run with match and depth limits.
class Validator
{
public:
    // Throws SchemaError when the schema cannot be compiled.
    static std::shared_ptr<const Validator> compile(const Json &schema);

    // All violations, in document order; empty when the instance is valid.
    // Throws SchemaError when validation cannot finish.
    std::vector<Violation> validate(const Json &instance) const;
    bool isValid(const Json &instance) const { return validate(instance).empty(); }

    // The root schema's $id, empty when it has none.
    const std::string &id() const;

    ~Validator();

private:
    Validator();
    struct Impl;
    std::unique_ptr<Impl> d;
};

// "data/count must be number, data must have required property 'name'"
std::string formatViolations(const std::vector<Violation> &violations);

} // namespace corvanta::schema
