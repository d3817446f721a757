// A JSON document as a schema, optionally followed by a NUL byte and an instance, both read by
// the parser that reads what servers send (a tool's input schema arrives that way), in draft-07
// and in 2020-12. Compiling either succeeds or throws SchemaError; a compiled schema then validates the instance, the
// document itself and the values the schema names (const, enum, default, examples). The two
// ways of asking agree, and every violation points at a place the instance has.
#include "core/Json.h"
#include "core/JsonParse.h"
#include "core/JsonSchema.h"

#include <string_view>
#include <vector>

using namespace corvanta;

namespace {

constexpr std::size_t kMaxInstances = 24;

// Values a schema names for its instances, depth first, a bounded number of them.
void collectNamed(const Json &schema, std::vector<Json> &out, int depth = 0)
{
    if (depth > 64 || out.size() >= kMaxInstances)
        return;
    if (schema.is_array()) {
        for (const Json &item : schema)
            collectNamed(item, out, depth + 1);
        return;
    }
    if (!schema.is_object())
        return;
    for (const auto &[key, value] : schema.items()) {
        if (out.size() >= kMaxInstances)
            return;
        if (key == "const" || key == "default") {
            out.push_back(value);
        } else if ((key == "enum" || key == "examples") && value.is_array()) {
            for (const Json &item : value)
                if (out.size() < kMaxInstances)
                    out.push_back(item);
        } else {
            collectNamed(value, out, depth + 1);
        }
    }
}

void check(const schema::Validator &validator, const Json &instance)
{
    try {
        const bool valid = validator.isValid(instance);
        const std::vector<schema::Violation> violations = validator.validate(instance);
        if (valid != violations.empty())
            __builtin_trap();
        for (const schema::Violation &v : violations) {
            if (v.message.empty() || v.keyword.empty())
                __builtin_trap();
            // The location is a JSON Pointer into the instance.
            if (!instance.contains(Json::json_pointer(v.instancePath)))
                __builtin_trap();
        }
    } catch (const schema::SchemaError &) {
        // Evaluation budget or depth ran out: reported, not a crash.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t nul = input.find('\0');
    const std::optional<Json> document = parseJsonText(input.substr(0, nul));
    if (!document)
        return 0;
    // What the parser reads back is what was written.
    if (parseJsonText(dumpJson(*document)) != document)
        __builtin_trap();
    std::vector<Json> instances{*document, Json(), Json(0), Json(1.5), Json(""), Json::array(), Json::object()};
    if (nul != std::string_view::npos)
        if (std::optional<Json> instance = parseJsonText(input.substr(nul + 1)))
            instances.push_back(std::move(*instance));
    collectNamed(*document, instances);
    // Read in either dialect when "$schema" names none.
    for (const schema::Dialect dialect : {schema::Dialect::Draft07, schema::Dialect::Draft2020_12}) {
        schema::CompileOptions options;
        options.defaultDialect = dialect;
        std::shared_ptr<const schema::Validator> validator;
        try {
            validator = schema::Validator::compile(*document, options);
        } catch (const schema::SchemaError &) {
            continue;
        }
        for (const Json &instance : instances)
            check(*validator, instance);
    }
    return 0;
}
