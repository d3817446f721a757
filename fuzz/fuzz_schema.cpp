// A JSON document as a schema: compiling either succeeds or throws SchemaError, and a compiled
// schema validates a few instances (the document itself included) without crashing.
#include "core/Json.h"
#include "core/JsonSchema.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<Json> document = parseJson(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!document)
        return 0;
    std::shared_ptr<const schema::Validator> validator;
    try {
        validator = schema::Validator::compile(*document);
    } catch (const schema::SchemaError &) {
        return 0;
    }
    for (const Json &instance : {*document, Json(), Json(0), Json(1.5), Json(""), Json::array(), Json::object()}) {
        try {
            const bool valid = validator->isValid(instance);
            // The two ways of asking agree.
            if (valid != validator->validate(instance).empty())
                __builtin_trap();
        } catch (const schema::SchemaError &) {
            // Evaluation budget or depth ran out: reported, not a crash.
        }
    }
    return 0;
}
