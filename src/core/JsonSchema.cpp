#include "core/JsonSchema.h"

#include "core/SchemaFormats.h"
#include "core/SchemaRegex.h"
#include "core/SchemaUri.h"

#include <cfloat>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace corvanta::schema {

namespace {

// Schema evaluations allowed in one validation: a fixed allowance plus a share per value of
// the instance. Stops schemas that branch exponentially (anyOf of two refs to the next
// level, forty levels deep) well within a second, while big instances still validate.
constexpr uint64_t kBaseSteps = 1'000'000;
// An instance of 5,000 values may therefore use 1,000,000 + 100 * 5,000 = 1,500,000 evaluations;
// stepBudget does this sum.
constexpr uint64_t kStepsPerValue = 100;

// ---------------------------------------------------------------------------------------
// JSON values

enum TypeBit : unsigned {
    // One bit per type, so a "type" list folds into a single mask: ["string", "null"] is 32 | 1 =
    // 33, and one AND with typesOf gives the verdict.
    NullType = 1,
    BooleanType = 2,
    ObjectType = 4,
    ArrayType = 8,
    NumberType = 16,
    StringType = 32,
    // typesOf sets this bit together with NumberType, not alone: 3 gives 16 | 64 = 80 and passes
    // both "number" and "integer", while 3.5 gives 16 and fails "integer".
    IntegerType = 64,
};

// Names match exactly, case included. An unknown name gives nullopt, which the "type" compiler
// reports as a SchemaError.
std::optional<unsigned> typeBit(std::string_view name)
{
    if (name == "null")
        return NullType;
    if (name == "boolean")
        return BooleanType;
    if (name == "object")
        return ObjectType;
    if (name == "array")
        return ArrayType;
    if (name == "number")
        return NumberType;
    if (name == "string")
        return StringType;
    if (name == "integer")
        return IntegerType;
    return std::nullopt;
}

// Judges the value, not how it is stored: 1.0 and 1e300 count as integers, 1.5 does not. Infinity
// and NaN are ruled out by isfinite.
bool isIntegral(const Json &v)
{
    if (v.is_number_integer())
        return true;
    if (!v.is_number_float())
        return false;
    const double d = v.get<double>();
    return std::isfinite(d) && std::floor(d) == d;
}

// The set of schema types a value belongs to, as TypeBit flags. Whole numbers carry two flags; a
// kind of value that JSON text cannot express gets 0 and so matches no type.
unsigned typesOf(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::null:
        return NullType;
    case Json::value_t::boolean:
        return BooleanType;
    case Json::value_t::object:
        return ObjectType;
    case Json::value_t::array:
        return ArrayType;
    case Json::value_t::string:
        return StringType;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return isIntegral(v) ? NumberType | IntegerType : NumberType;
    default:
        return 0;
    }
}

// Every int64, uint64 and double is exact in x86's 64-bit-mantissa long double, so
// comparisons across the three number kinds are exact.
long double numberOf(const Json &v)
{
    // Must come before the next test, because nlohmann's is_number_integer is true for unsigned
    // values too. Read as int64_t, 2^64 - 1 would turn into -1.
    if (v.is_number_unsigned())
        return static_cast<long double>(v.get<uint64_t>());
    if (v.is_number_integer())
        return static_cast<long double>(v.get<int64_t>());
    return static_cast<long double>(v.get<double>());
}

// Deep equality where member order does not matter and 1 equals 1.0. Iterative, so a
// deeply nested instance cannot exhaust the stack.
bool jsonEqual(const Json &a, const Json &b)
{
    // Scalars are settled here without allocating a stack. If just one side is structured, the
    // types differ and the result is false.
    if (!a.is_structured() || !b.is_structured()) {
        if (a.is_number() && b.is_number())
            return numberOf(a) == numberOf(b);
        return a.type() == b.type() && a == b;
    }
    // Pairs still to be compared. The order in which they are taken does not matter, since one
    // unequal pair decides the result.
    std::vector<std::pair<const Json *, const Json *>> stack{{&a, &b}};
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        // Numbers have to be compared before the types are, because 1 and 1.0 are stored as
        // different nlohmann types and would fail the type check.
        if (x->is_number() && y->is_number()) {
            if (numberOf(*x) != numberOf(*y))
                return false;
            continue;
        }
        if (x->type() != y->type())
            return false;
        if (x->is_array()) {
            if (x->size() != y->size())
                return false;
            for (size_t i = 0; i < x->size(); ++i)
                stack.emplace_back(&(*x)[i], &(*y)[i]);
        } else if (x->is_object()) {
            // Keys are unique within an object, so equal sizes plus every key of x being found in
            // y mean that both have the same key set. No second pass from y to x is needed.
            if (x->size() != y->size())
                return false;
            // Small objects look each key up directly. Larger ones first build a hash index of y,
            // so the cost stays proportional to the member count even if a lookup in Json is a
            // scan.
            if (x->size() <= 16) {
                for (const auto &[key, value] : x->items()) {
                    const auto it = y->find(key);
                    if (it == y->end())
                        return false;
                    stack.emplace_back(&value, &*it);
                }
            } else {
                // The views and pointers refer to y's own members, which stay in place because
                // nothing here modifies the objects.
                std::unordered_map<std::string_view, const Json *> index;
                index.reserve(y->size());
                for (const auto &[key, value] : y->items())
                    index.emplace(key, &value);
                for (const auto &[key, value] : x->items()) {
                    const auto it = index.find(key);
                    if (it == index.end())
                        return false;
                    stack.emplace_back(&value, it->second);
                }
            }
        } else if (*x != *y) {
            return false;
        }
    }
    return true;
}

// Hash of a value that is neither array nor object. Numbers of the three kinds go through numberOf
// first, so that values jsonEqual calls equal, such as 1 and 1.0, also hash alike.
size_t scalarHash(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::null:
        return 0x9e3779b9;
    case Json::value_t::boolean:
        return v.get<bool>() ? 0x51 : 0x52;
    case Json::value_t::string:
        return std::hash<std::string>()(v.get_ref<const std::string &>());
    default: {
        const long double n = numberOf(v);
        return n == 0 ? 0x77 : std::hash<long double>()(n); // 0 and -0.0 alike
    }
    }
}

// A hash consistent with jsonEqual (member order ignored, 1 and 1.0 alike), computed over
// the whole value without recursion.
size_t deepHash(const Json &root)
{
    if (!root.is_structured())
        return scalarHash(root);
    // One open array or object: `it` is the next child to fold in and `acc` the hash of the
    // children before it. The vector of frames stands in for the call stack.
    struct Frame
    {
        const Json *value;
        Json::const_iterator it;
        size_t acc;
    };
    std::vector<Frame> stack{{&root, root.cbegin(), 0}};
    size_t finished = 0;
    while (true) {
        Frame &top = stack.back();
        // Every child has been folded in, so the container's own hash is ready. Arrays and objects
        // are mixed with different constants, which keeps [] and {} apart, and the size is added
        // in.
        if (top.it == top.value->cend()) {
            finished = (top.value->is_array() ? 0xa11a : 0x0b1e) ^ (top.acc * 31 + top.value->size());
            stack.pop_back();
            if (stack.empty())
                return finished;
        } else if (top.it->is_structured()) {
            // The child's address is taken before push_back, which may reallocate the vector and
            // leave `top` dangling. The parent's iterator stays on this child until the child's
            // hash is done.
            const Json *child = &*top.it;
            stack.push_back({child, child->cbegin(), 0});
            continue;
        } else {
            finished = scalarHash(*top.it);
        }
        // Fold the finished child into its parent, then move the parent on.
        Frame &parent = stack.back();
        // An array multiplies before each item, so [1,2] and [2,1] normally differ. An object sums
        // one term per member, and a sum does not depend on member order, as jsonEqual requires.
        // The key is part of the term, so swapping two values changes the hash.
        if (parent.value->is_array())
            parent.acc = parent.acc * 1000003 ^ finished;
        else
            parent.acc += (std::hash<std::string>()(parent.it.key()) * 0x100000001b3ULL) ^ finished;
        ++parent.it;
    }
}

// Length in Unicode code points, as the length keywords need it: UTF-8 continuation bytes
// (10xxxxxx) are skipped and every other byte counts one. "é" takes two bytes but counts 1.
size_t codePoints(const std::string &s)
{
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// Needs m greater than 0, which the "multipleOf" compiler guarantees. Two integers are decided by
// exact remainder; otherwise the division is done in double, with an exact fallback when the
// quotient overflows.
bool isMultipleOf(const Json &x, const Json &m)
{
    if (x.is_number_integer() && m.is_number_integer()) {
        // __int128 holds the full range of both int64 and uint64, so a negative x and a divisor
        // above 2^63 can meet without wrapping.
        const __int128 a = x.is_number_unsigned() ? __int128(x.get<uint64_t>()) : __int128(x.get<int64_t>());
        const __int128 b = m.is_number_unsigned() ? __int128(m.get<uint64_t>()) : __int128(m.get<int64_t>());
        return a % b == 0;
    }
    const double xd = x.get<double>();
    const double md = m.get<double>();
    const double q = xd / md;
    if (std::isfinite(q)) {
        // Decimal multiples such as 0.0075 of 0.0001 are not exact in binary: allow the
        // rounding error of one division. Beyond 2^53 every double is a whole number.
        return std::fabs(q - std::nearbyint(q)) <= 4 * DBL_EPSILON * std::max(1.0, std::fabs(q));
    }
    // The quotient overflows: decide exactly on the binary values x = mx·2^ex and
    // m = mm·2^em with odd mantissas.
    if (xd == 0)
        return true;
    // Splits |v| into an odd whole mantissa and a power of two. For 6, frexp gives 0.75 and 3,
    // scaling gives 3 * 2^51 with exponent -50, and 51 shifts leave 3 and exponent 1: 3 * 2^1 = 6.
    auto decompose = [](double v, int &exponent) {
        const double fraction = std::frexp(std::fabs(v), &exponent);
        auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
        exponent -= 53;
        while (mantissa != 0 && (mantissa & 1) == 0) {
            mantissa >>= 1;
            ++exponent;
        }
        return mantissa;
    };
    int ex = 0, em = 0;
    const uint64_t mx = decompose(xd, ex);
    const uint64_t mm = decompose(md, em);
    // With both mantissas odd, the quotient is whole exactly when mm divides mx and no negative
    // power of two is left over. For m = 0.5 this is mm = 1 and em = -1.
    return mm != 0 && mx % mm == 0 && ex >= em;
}

// Escapes one name for use in a JSON Pointer, where "/" separates and "~" escapes: "a/b~c" is
// appended as "a~1b~0c".
void appendPointerToken(std::string &out, std::string_view token)
{
    for (char c : token) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
}

// Reverses appendPointerToken in a single pass, so the output of one replacement is not read
// again: "~01" becomes "~1", not "/". A "~" followed by anything but 0 or 1 is kept as it is.
std::string unescapePointerToken(std::string_view token)
{
    std::string out;
    out.reserve(token.size());
    for (size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1'))
            out += token[++i] == '0' ? '~' : '/';
        else
            out += token[i];
    }
    return out;
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// ---------------------------------------------------------------------------------------
// Compiled schema tree

struct Node;

// What the schemas that passed at one instance location evaluated there, for
// "unevaluatedProperties" and "unevaluatedItems". Kept only where one of those asks.
struct Annotations
{
    bool allProperties = false;
    bool allItems = false;
    size_t prefixItems = 0; // items [0, prefixItems) were evaluated
    std::vector<std::string_view> properties; // keys of the instance object
    std::vector<size_t> items; // indices "contains" matched

    void merge(Annotations &&other)
    {
        allProperties = allProperties || other.allProperties;
        allItems = allItems || other.allItems;
        prefixItems = std::max(prefixItems, other.prefixItems);
        if (properties.empty())
            properties = std::move(other.properties);
        else
            properties.insert(properties.end(), other.properties.begin(), other.properties.end());
        if (items.empty())
            items = std::move(other.items);
        else
            items.insert(items.end(), other.items.begin(), other.items.end());
    }
};

// A schema resource (the schemas under one base URI) and the "$dynamicAnchor"s it declares.
struct Resource
{
    std::string uri;
    std::vector<std::pair<std::string, const Node *>> dynamicAnchors; // few: searched in order

    const Node *dynamicAnchor(const std::string &name) const
    {
        for (const auto &[anchor, node] : dynamicAnchors)
            if (anchor == name)
                return node;
        return nullptr;
    }
};

struct Context
{
    std::vector<Violation> *out = nullptr; // null when only the verdict matters
    std::string path;
    int depth = 0;
    uint64_t steps = 0;
    uint64_t maxSteps = kBaseSteps;
    std::vector<std::pair<const Node *, const Json *>> activeRefs;
    Annotations *annotations = nullptr; // of the current instance location, when asked for
    bool trackScope = false; // the schema has a "$dynamicRef"
    std::vector<const Resource *> dynamicScope; // outermost first

    bool collecting() const { return out != nullptr; }
    void fail(const char *keyword, const char *message)
    {
        if (out)
            out->push_back({path, keyword, message});
    }
    // The message is only made when it is kept: failing branches that are only tested are common.
    template<typename Message> void fail(const char *keyword, Message &&message)
    {
        if (out)
            record(keyword, message);
    }
    template<typename Message> [[gnu::noinline, gnu::cold]] void record(const char *keyword, Message &message)
    {
        out->push_back({path, keyword, std::string(message())});
    }
};

struct Keyword
{
    virtual ~Keyword() = default;
    // Whether the instance satisfies the keyword; when collecting, every violation is recorded.
    virtual bool eval(const Json &instance, Context &ctx) const = 0;
};

struct Node
{
    enum class Kind { Accept, Reject, Ref, Keywords };
    Kind kind = Kind::Keywords;
    const Node *target = nullptr; // of a $ref
    std::string ref;
    std::vector<std::unique_ptr<Keyword>> keywords;
    const Resource *resource = nullptr; // 2020-12: the resource the schema belongs to
    bool collectsAnnotations = false; // has "unevaluatedProperties" or "unevaluatedItems"
};

bool evalNode(const Node &node, const Json &instance, Context &ctx);

[[noreturn, gnu::noinline, gnu::cold]] void refCycle(const std::string &ref)
{
    throw SchemaError("$ref \"" + ref + "\" refers back to itself without descending into the data");
}

// Follows a reference. Coming back to the same schema for the same value can only repeat for
// ever; the values on the stack only ever descend, so those of this value are at its end.
[[gnu::always_inline]] inline bool evalRef(const Node &target, const std::string &ref, const Json &instance, Context &ctx)
{
    for (auto it = ctx.activeRefs.rbegin(); it != ctx.activeRefs.rend() && it->second == &instance; ++it)
        if (it->first == &target)
            refCycle(ref);
    ctx.activeRefs.emplace_back(&target, &instance);
    const bool ok = evalNode(target, instance, ctx);
    ctx.activeRefs.pop_back();
    return ok;
}

bool evalKeywords(const Node &node, const Json &instance, Context &ctx)
{
    bool ok = true;
    for (const auto &keyword : node.keywords) {
        if (!keyword->eval(instance, ctx)) {
            ok = false;
            if (!ctx.collecting())
                break;
        }
    }
    return ok;
}

// evalKeywords where annotations are kept (2020-12 only).
[[gnu::noinline]] bool evalKeywordsAnnotated(const Node &node, const Json &instance, Context &ctx)
{
    // What a failing schema evaluated does not count. Except while violations are collected:
    // then the failure fails the whole already (branches that may fail are only tested), and
    // counting it spares reporting its members as unevaluated too.
    Annotations local;
    Annotations *outer = std::exchange(ctx.annotations, &local);
    const bool ok = evalKeywords(node, instance, ctx);
    ctx.annotations = outer;
    if (outer && (ok || ctx.collecting()))
        outer->merge(std::move(local));
    return ok;
}

// Whether evaluating the node enters another resource of the dynamic scope (2020-12 only).
bool entersResource(const Node &node, const Context &ctx)
{
    return ctx.trackScope && node.resource && (ctx.dynamicScope.empty() || ctx.dynamicScope.back() != node.resource);
}

bool evalNode(const Node &node, const Json &instance, Context &ctx)
{
    if (++ctx.steps > ctx.maxSteps)
        throw SchemaError("validation exceeded " + std::to_string(ctx.maxSteps) + " schema evaluations");
    if (ctx.depth >= Validator::kMaxEvaluationDepth)
        throw SchemaError("validation is nested more than " + std::to_string(Validator::kMaxEvaluationDepth) + " schemas deep");
    ++ctx.depth;
    bool ok = true;
    switch (node.kind) {
    case Node::Kind::Accept:
        break;
    case Node::Kind::Reject:
        ctx.fail("false schema", "boolean schema is false");
        ok = false;
        break;
    case Node::Kind::Ref: {
        const bool enters = entersResource(node, ctx);
        if (enters) [[unlikely]]
            ctx.dynamicScope.push_back(node.resource);
        ok = evalRef(*node.target, node.ref, instance, ctx);
        if (enters) [[unlikely]]
            ctx.dynamicScope.pop_back();
        break;
    }
    case Node::Kind::Keywords: {
        const bool enters = entersResource(node, ctx);
        if (enters) [[unlikely]]
            ctx.dynamicScope.push_back(node.resource);
        if (ctx.annotations || node.collectsAnnotations) [[unlikely]]
            ok = evalKeywordsAnnotated(node, instance, ctx);
        else
            ok = evalKeywords(node, instance, ctx);
        if (enters) [[unlikely]]
            ctx.dynamicScope.pop_back();
        break;
    }
    }
    --ctx.depth;
    return ok;
}

// Evaluates a member or item (another instance location, with annotations of its own),
// extending the instance path while collecting.
bool evalAt(const Node &node, const Json &instance, Context &ctx, std::string_view token)
{
    Annotations *outer = std::exchange(ctx.annotations, nullptr);
    bool ok = false;
    if (!ctx.collecting()) {
        ok = evalNode(node, instance, ctx);
    } else {
        const size_t length = ctx.path.size();
        ctx.path += '/';
        appendPointerToken(ctx.path, token);
        ok = evalNode(node, instance, ctx);
        ctx.path.resize(length);
    }
    ctx.annotations = outer;
    return ok;
}

bool evalAt(const Node &node, const Json &instance, Context &ctx, size_t index)
{
    if (!ctx.collecting()) {
        Annotations *outer = std::exchange(ctx.annotations, nullptr);
        const bool ok = evalNode(node, instance, ctx);
        ctx.annotations = outer;
        return ok;
    }
    return evalAt(node, instance, ctx, std::to_string(index));
}

// The verdict alone, recording no violation (annotations of a passing schema still count).
bool test(const Node &node, const Json &instance, Context &ctx)
{
    // Only the output is swapped out. Steps, depth and active references go on counting, so trial
    // evaluations inside anyOf or "not" use the same budget and cycle check.
    std::vector<Violation> *saved = ctx.out;
    ctx.out = nullptr;
    const bool ok = evalNode(node, instance, ctx);
    ctx.out = saved;
    return ok;
}

// The verdict alone, for a value that is not the current location or whose annotations never count.
bool testApart(const Node &node, const Json &instance, Context &ctx)
{
    Annotations *outer = std::exchange(ctx.annotations, nullptr);
    const bool ok = test(node, instance, ctx);
    ctx.annotations = outer;
    return ok;
}

// ---------------------------------------------------------------------------------------
// Keywords

struct TypeKeyword : Keyword
{
    unsigned mask = 0;
    std::string names;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (typesOf(v) & mask)
            return true;
        ctx.fail("type", [&] { return "must be " + names; });
        return false;
    }
};

// Passes when the value equals at least one listed value, by jsonEqual, so 1.0 matches a listed 1.
struct EnumKeyword : Keyword
{
    // Points into a document owned by Validator::Impl, like the `value` of ConstKeyword and the
    // `divisor` of MultipleOfKeyword.
    const Json *values = nullptr;
    // For long lists: the values by hash, so each check compares with few candidates.
    std::unordered_map<size_t, std::vector<const Json *>> byHash;

    // Must be called once `values` is set and before the first eval. Lists of up to 8 values leave
    // the map empty, which eval takes as the sign to compare one by one.
    void index()
    {
        if (values->size() > 8)
            for (const Json &allowed : *values)
                byHash[deepHash(allowed)].push_back(&allowed);
    }

    bool eval(const Json &v, Context &ctx) const override
    {
        if (byHash.empty()) {
            for (const Json &allowed : *values)
                if (jsonEqual(v, allowed))
                    return true;
        } else if (const auto it = byHash.find(deepHash(v)); it != byHash.end()) {
            // Different values can share a hash, so a hit only narrows the candidates and
            // jsonEqual still decides.
            for (const Json *allowed : it->second)
                if (jsonEqual(v, *allowed))
                    return true;
        }
        ctx.fail("enum", "must be equal to one of the allowed values");
        return false;
    }
};

struct ConstKeyword : Keyword
{
    const Json *value = nullptr;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (jsonEqual(v, *value))
            return true;
        ctx.fail("const", "must be equal to constant");
        return false;
    }
};

struct LimitKeyword : Keyword
{
    enum Op { Maximum, ExclusiveMaximum, Minimum, ExclusiveMinimum };
    Op op = Maximum;
    const char *name = "";
    long double limit = 0;
    std::string limitText;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_number())
            return true;
        const long double n = numberOf(v);
        bool ok = false;
        const char *relation = "";
        switch (op) {
        case Maximum:
            ok = n <= limit;
            relation = "<=";
            break;
        case ExclusiveMaximum:
            ok = n < limit;
            relation = "<";
            break;
        case Minimum:
            ok = n >= limit;
            relation = ">=";
            break;
        case ExclusiveMinimum:
            ok = n > limit;
            relation = ">";
            break;
        }
        if (!ok)
            ctx.fail(name, [&] { return std::string("must be ") + relation + " " + limitText; });
        return ok;
    }
};

struct MultipleOfKeyword : Keyword
{
    const Json *divisor = nullptr;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_number() || isMultipleOf(v, *divisor))
            return true;
        ctx.fail("multipleOf", [&] { return "must be multiple of " + divisor->dump(); });
        return false;
    }
};

// maxLength, minLength, maxItems, minItems, maxProperties, minProperties.
struct CountKeyword : Keyword
{
    enum What { Characters, Items, Properties };
    What what = Items;
    bool isMax = true;
    const char *name = "";
    uint64_t limit = 0;
    bool eval(const Json &v, Context &ctx) const override
    {
        uint64_t count = 0;
        const char *noun = "";
        switch (what) {
        case Characters:
            if (!v.is_string())
                return true;
            count = codePoints(v.get_ref<const std::string &>());
            noun = "characters";
            break;
        case Items:
            if (!v.is_array())
                return true;
            count = v.size();
            noun = "items";
            break;
        case Properties:
            if (!v.is_object())
                return true;
            count = v.size();
            noun = "properties";
            break;
        }
        if (isMax ? count <= limit : count >= limit)
            return true;
        ctx.fail(name,
            [&] { return std::string("must NOT have ") + (isMax ? "more" : "fewer") + " than " + std::to_string(limit) + " " + noun; });
        return false;
    }
};

struct PatternKeyword : Keyword
{
    std::shared_ptr<const Regex> regex;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_string() || regex->search(v.get_ref<const std::string &>()))
            return true;
        ctx.fail("pattern", [&] { return "must match pattern \"" + regex->pattern() + "\""; });
        return false;
    }
};

struct FormatKeyword : Keyword
{
    std::string format;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_string() || formats::check(format, v.get_ref<const std::string &>()).value_or(true))
            return true;
        ctx.fail("format", [&] { return "must match format \"" + format + "\""; });
        return false;
    }
};

// "items" (one schema for every item from `start` on, or draft-07's list of item schemas) and
// 2020-12's "prefixItems" (a list).
struct ItemsKeyword : Keyword
{
    const Node *all = nullptr; // "items" as one schema
    size_t start = 0; // 2020-12: the items "prefixItems" covers
    std::vector<const Node *> tuple; // "items" as an array, "prefixItems"
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_array())
            return true;
        bool ok = true;
        const size_t n = all ? v.size() : std::min(v.size(), tuple.size());
        for (size_t i = all ? start : 0; i < n; ++i) {
            if (!evalAt(all ? *all : *tuple[i], v[i], ctx, i)) {
                ok = false;
                if (!ctx.collecting())
                    return false;
            }
        }
        if (ctx.annotations) {
            if (all)
                ctx.annotations->allItems = true;
            else
                ctx.annotations->prefixItems = std::max(ctx.annotations->prefixItems, n);
        }
        return ok;
    }
};

struct AdditionalItemsKeyword : Keyword
{
    size_t tupleSize = 0;
    const Node *schema = nullptr;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_array() || v.size() <= tupleSize)
            return true;
        if (schema->kind == Node::Kind::Reject) {
            ctx.fail("additionalItems", [&] { return "must NOT have more than " + std::to_string(tupleSize) + " items"; });
            return false;
        }
        bool ok = true;
        for (size_t i = tupleSize; i < v.size(); ++i) {
            if (!evalAt(*schema, v[i], ctx, i)) {
                ok = false;
                if (!ctx.collecting())
                    return false;
            }
        }
        return ok;
    }
};

struct UniqueItemsKeyword : Keyword
{
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_array() || v.size() < 2)
            return true;
        std::unordered_map<size_t, std::vector<size_t>> buckets;
        buckets.reserve(v.size());
        for (size_t j = 0; j < v.size(); ++j) {
            auto &bucket = buckets[deepHash(v[j])];
            for (size_t i : bucket) {
                if (jsonEqual(v[i], v[j])) {
                    ctx.fail("uniqueItems", [&] {
                        return "must NOT have duplicate items (items ## " + std::to_string(j) + " and " + std::to_string(i)
                            + " are identical)";
                    });
                    return false;
                }
            }
            bucket.push_back(j);
        }
        return true;
    }
};

struct ContainsKeyword : Keyword
{
    const Node *schema = nullptr;
    uint64_t min = 1; // 2020-12 "minContains"
    std::optional<uint64_t> max; // 2020-12 "maxContains"
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_array())
            return true;
        // Every item counts once a maximum or "unevaluatedItems" asks; else the first enough.
        const bool countAll = max || ctx.annotations;
        uint64_t matches = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            if (!testApart(*schema, v[i], ctx))
                continue;
            ++matches;
            if (ctx.annotations)
                ctx.annotations->items.push_back(i);
            if (!countAll && matches >= min)
                return true;
        }
        if (matches < min) {
            ctx.fail(
                min == 1 ? "contains" : "minContains", [&] { return "must contain at least " + std::to_string(min) + " valid item(s)"; });
            return false;
        }
        if (max && matches > *max) {
            ctx.fail("maxContains", [&] { return "must contain at most " + std::to_string(*max) + " valid item(s)"; });
            return false;
        }
        return true;
    }
};

struct RequiredKeyword : Keyword
{
    std::vector<std::string> names;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_object())
            return true;
        std::unordered_set<std::string_view> present;
        const bool indexed = v.size() > 16 && names.size() > 4;
        if (indexed)
            for (auto member = v.cbegin(); member != v.cend(); ++member) {
                const std::string &key = member.key();
                present.insert(key);
            }
        bool ok = true;
        for (const std::string &name : names) {
            const bool has = indexed ? present.contains(name) : v.contains(name);
            if (!has) {
                ctx.fail("required", [&] { return "must have required property " + quoted(name); });
                ok = false;
                if (!ctx.collecting())
                    return false;
            }
        }
        return ok;
    }
};

struct PropertiesKeyword : Keyword
{
    std::unordered_map<std::string, const Node *> schemas;
    [[gnu::noinline]] void annotate(const Json &v, Annotations &annotations) const
    {
        for (auto member = v.cbegin(); member != v.cend(); ++member) {
            const std::string &key = member.key();
            if (schemas.contains(key))
                annotations.properties.push_back(key);
        }
    }
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_object())
            return true;
        if (ctx.annotations)
            annotate(v, *ctx.annotations);
        bool ok = true;
        for (auto member = v.cbegin(); member != v.cend(); ++member) {
            const std::string &key = member.key();
            const Json &value = member.value();
            const auto it = schemas.find(key);
            if (it != schemas.end() && !evalAt(*it->second, value, ctx, key)) {
                ok = false;
                if (!ctx.collecting())
                    return false;
            }
        }
        return ok;
    }
};

struct PatternPropertiesKeyword : Keyword
{
    std::vector<std::pair<std::shared_ptr<const Regex>, const Node *>> schemas;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_object())
            return true;
        bool ok = true;
        for (auto member = v.cbegin(); member != v.cend(); ++member) {
            const std::string &key = member.key();
            const Json &value = member.value();
            for (const auto &[regex, schema] : schemas) {
                if (!regex->search(key))
                    continue;
                if (ctx.annotations)
                    ctx.annotations->properties.push_back(key);
                if (!evalAt(*schema, value, ctx, key)) {
                    ok = false;
                    if (!ctx.collecting())
                        return false;
                }
            }
        }
        return ok;
    }
};

struct AdditionalPropertiesKeyword : Keyword
{
    std::unordered_set<std::string> named;
    std::vector<std::shared_ptr<const Regex>> patterns;
    const Node *schema = nullptr;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_object())
            return true;
        bool ok = true;
        for (auto member = v.cbegin(); member != v.cend(); ++member) {
            const std::string &key = member.key();
            const Json &value = member.value();
            if (named.contains(key))
                continue;
            bool matched = false;
            for (const auto &regex : patterns) {
                if (regex->search(key)) {
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
            if (schema->kind == Node::Kind::Reject) {
                ctx.fail("additionalProperties", "must NOT have additional properties");
                ok = false;
            } else if (!evalAt(*schema, value, ctx, key)) {
                ok = false;
            }
            if (!ok && !ctx.collecting())
                return false;
        }
        // With "properties" and "patternProperties" beside it, every member is evaluated.
        if (ctx.annotations)
            ctx.annotations->allProperties = true;
        return ok;
    }
};

// "unevaluatedProperties": members no passing schema at this location evaluated.
struct UnevaluatedPropertiesKeyword : Keyword
{
    const Node *schema = nullptr;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_object() || ctx.annotations->allProperties)
            return true;
        const std::vector<std::string_view> &seen = ctx.annotations->properties;
        std::unordered_set<std::string_view> index;
        if (seen.size() > 16)
            index.insert(seen.begin(), seen.end());
        bool ok = true;
        for (auto member = v.cbegin(); member != v.cend(); ++member) {
            const std::string &key = member.key();
            const Json &value = member.value();
            const bool evaluated =
                seen.size() > 16 ? index.contains(key) : std::find(seen.begin(), seen.end(), std::string_view(key)) != seen.end();
            if (evaluated)
                continue;
            if (schema->kind == Node::Kind::Reject) {
                ctx.fail("unevaluatedProperties", [&] { return "must NOT have unevaluated property " + quoted(key); });
                ok = false;
            } else if (!evalAt(*schema, value, ctx, key)) {
                ok = false;
            }
            if (!ok && !ctx.collecting())
                return false;
        }
        ctx.annotations->allProperties = true;
        return ok;
    }
};

// "unevaluatedItems": items no passing schema at this location evaluated.
struct UnevaluatedItemsKeyword : Keyword
{
    const Node *schema = nullptr;
    bool eval(const Json &v, Context &ctx) const override
    {
        Annotations &a = *ctx.annotations;
        if (!v.is_array() || a.allItems || v.size() <= a.prefixItems)
            return true;
        std::vector<bool> matched(v.size(), false);
        for (size_t i : a.items)
            matched[i] = true;
        bool ok = true;
        for (size_t i = a.prefixItems; i < v.size(); ++i) {
            if (matched[i])
                continue;
            if (schema->kind == Node::Kind::Reject) {
                ctx.fail("unevaluatedItems", [&] { return "must NOT have unevaluated item " + std::to_string(i); });
                ok = false;
            } else if (!evalAt(*schema, v[i], ctx, i)) {
                ok = false;
            }
            if (!ok && !ctx.collecting())
                return false;
        }
        a.allItems = true;
        return ok;
    }
};

// 2020-12 "$ref", a keyword beside the others.
struct RefKeyword : Keyword
{
    const Node *target = nullptr;
    std::string ref;
    bool eval(const Json &v, Context &ctx) const override { return evalRef(*target, ref, v, ctx); }
};

// "$dynamicRef": when its target is a "$dynamicAnchor", the outermost resource in the dynamic
// scope that declares the same anchor wins; otherwise it is a "$ref".
struct DynamicRefKeyword : Keyword
{
    const Node *target = nullptr;
    std::string ref;
    std::string anchor;
    bool dynamic = false;
    bool eval(const Json &v, Context &ctx) const override
    {
        const Node *chosen = target;
        if (dynamic) {
            for (const Resource *resource : ctx.dynamicScope) {
                if (const Node *node = resource->dynamicAnchor(anchor)) {
                    chosen = node;
                    break;
                }
            }
        }
        return evalRef(*chosen, ref, v, ctx);
    }
};

struct DependenciesKeyword : Keyword
{
    struct Dependency
    {
        // For each entry the compiler fills either `required` or `schema`; the other stays empty
        // or null.
        std::string property;
        std::vector<std::string> required;
        const Node *schema = nullptr;
    };
    std::vector<Dependency> dependencies;
    const char *keyword = "dependencies"; // or 2020-12's "dependentRequired", "dependentSchemas"
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_object())
            return true;
        bool ok = true;
        for (const Dependency &dep : dependencies) {
            if (!v.contains(dep.property))
                continue;
            for (const std::string &name : dep.required) {
                if (!v.contains(name)) {
                    ctx.fail(keyword,
                        [&] { return "must have property " + quoted(name) + " when property " + quoted(dep.property) + " is present"; });
                    ok = false;
                }
            }
            if (dep.schema && !evalNode(*dep.schema, v, ctx))
                ok = false;
            if (!ok && !ctx.collecting())
                return false;
        }
        return ok;
    }
};

struct PropertyNamesKeyword : Keyword
{
    const Node *schema = nullptr;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!v.is_object())
            return true;
        bool ok = true;
        for (auto member = v.cbegin(); member != v.cend(); ++member) {
            const std::string &key = member.key();
            const Json name(key);
            if (!ctx.collecting()) {
                if (!testApart(*schema, name, ctx))
                    return false;
                continue;
            }
            // A name is not a location in the data: report on the object, naming the name.
            std::vector<Violation> inner;
            std::vector<Violation> *savedOut = std::exchange(ctx.out, &inner);
            std::string savedPath = std::exchange(ctx.path, std::string());
            Annotations *savedAnnotations = std::exchange(ctx.annotations, nullptr);
            const bool nameOk = evalNode(*schema, name, ctx);
            ctx.annotations = savedAnnotations;
            ctx.out = savedOut;
            ctx.path = std::move(savedPath);
            if (nameOk)
                continue;
            ok = false;
            if (schema->kind == Node::Kind::Reject || inner.empty())
                ctx.fail("propertyNames", [&] { return "property name " + quoted(key) + " is invalid"; });
            for (const Violation &violation : inner)
                ctx.fail("propertyNames", [&] { return "property name " + quoted(key) + " " + violation.message; });
        }
        return ok;
    }
};

struct NotKeyword : Keyword
{
    const Node *schema = nullptr;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!testApart(*schema, v, ctx))
            return true;
        ctx.fail("not", "must NOT be valid");
        return false;
    }
};

// Evaluates each branch with evalNode, so the violations of every failing branch appear in the
// report; unlike anyOf and oneOf it adds none of its own.
struct AllOfKeyword : Keyword
{
    std::vector<const Node *> schemas;
    bool eval(const Json &v, Context &ctx) const override
    {
        bool ok = true;
        for (const Node *schema : schemas) {
            if (!evalNode(*schema, v, ctx)) {
                ok = false;
                if (!ctx.collecting())
                    return false;
            }
        }
        return ok;
    }
};

struct AnyOfKeyword : Keyword
{
    std::vector<const Node *> schemas;
    bool eval(const Json &v, Context &ctx) const override
    {
        // Where annotations count, every passing branch adds its own.
        bool passed = false;
        for (const Node *schema : schemas) {
            if (test(*schema, v, ctx)) {
                passed = true;
                if (!ctx.annotations)
                    return true;
            }
        }
        if (passed)
            return true;
        ctx.fail("anyOf", "must match a schema in anyOf");
        return false;
    }
};

struct OneOfKeyword : Keyword
{
    std::vector<const Node *> schemas;
    bool eval(const Json &v, Context &ctx) const override
    {
        int passing = 0;
        // Stops at the second passing branch, because the result is then settled. Zero and two
        // passes end in the same message.
        for (const Node *schema : schemas)
            if (test(*schema, v, ctx) && ++passing > 1)
                break;
        if (passing == 1)
            return true;
        ctx.fail("oneOf", "must match exactly one schema in oneOf");
        return false;
    }
};

struct IfKeyword : Keyword
{
    const Node *condition = nullptr;
    const Node *thenSchema = nullptr;
    const Node *elseSchema = nullptr;
    bool eval(const Json &v, Context &ctx) const override
    {
        if (!thenSchema && !elseSchema && !ctx.annotations) // 2020-12: only "if" evaluated counts
            return true;
        const bool matched = test(*condition, v, ctx);
        const Node *branch = matched ? thenSchema : elseSchema;
        if (!branch || evalNode(*branch, v, ctx))
            return true;
        ctx.fail("if", matched ? "must match \"then\" schema" : "must match \"else\" schema");
        return false;
    }
};

// ---------------------------------------------------------------------------------------
// Compilation

// Depth of a JSON value, counted without recursion; stops counting past `limit`.
int nestingDepth(const Json &root, int limit)
{
    int deepest = 0;
    // The root counts as level 1, so {"a": [1]} has depth 3: object, array, number.
    std::vector<std::pair<const Json *, int>> stack{{&root, 1}};
    while (!stack.empty()) {
        const auto [value, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        // Returning early keeps the work small on an oversized document. The result is then just
        // some value above `limit`, not the true depth.
        if (deepest > limit)
            return deepest;
        if (value->is_structured())
            for (const Json &child : *value)
                stack.emplace_back(&child, depth + 1);
    }
    return deepest;
}

// Has to run on every document before scan or compile sees it, since both recurse once or more per
// level.
void checkDepth(const Json &document)
{
    if (nestingDepth(document, Validator::kMaxSchemaDepth) > Validator::kMaxSchemaDepth)
        throw SchemaError("schema is nested more than " + std::to_string(Validator::kMaxSchemaDepth) + " levels deep");
}

// Null when the member is missing or is not a string. The pointer refers into `object` and is
// valid while that lives unchanged.
const std::string *stringMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string &>() : nullptr;
}

// The "$id" of a schema object that changes the base URI, null when none does.
const std::string *baseChangingId(const Json &schema, Dialect dialect)
{
    if (!schema.is_object())
        return nullptr;
    if (dialect == Dialect::Draft07 && schema.contains("$ref")) // in draft-07 "$ref" hides its siblings, "$id" too
        return nullptr;
    const std::string *id = stringMember(schema, "$id");
    if (!id || id->empty() || (*id)[0] == '#')
        return nullptr;
    // A 2020-12 "$id" names a resource, never an anchor: with a fragment it is not an identifier.
    if (dialect == Dialect::Draft2020_12 && !uri::fragmentOf(*id).empty())
        return nullptr;
    return id;
}

// The base URI inside a schema object, given the base around it.
std::string baseWithin(const Json &schema, const std::string &outerBase, Dialect dialect)
{
    const std::string *id = baseChangingId(schema, dialect);
    return id ? uri::withoutFragment(uri::resolve(outerBase, *id)) : outerBase;
}

// Calls f(child) for each subschema of a schema object that may hold identifiers.
template<typename F> void forEachSubschema(const Json &schema, Dialect dialect, F &&f)
{
    struct Keys
    {
        std::vector<const char *> single, lists, maps;
    };
    static const Keys draft07{{"additionalItems", "contains", "additionalProperties", "propertyNames", "not", "if", "then", "else"},
        {"allOf", "anyOf", "oneOf"}, {"definitions", "properties", "patternProperties", "dependencies"}};
    static const Keys draft2020{{"items", "contains", "additionalProperties", "propertyNames", "not", "if", "then", "else",
                                    "unevaluatedItems", "unevaluatedProperties"},
        {"allOf", "anyOf", "oneOf", "prefixItems"}, {"$defs", "properties", "patternProperties", "dependentSchemas"}};
    const Keys &keys = dialect == Dialect::Draft07 ? draft07 : draft2020;
    for (const char *key : keys.single)
        if (auto it = schema.find(key); it != schema.end())
            f(*it);
    if (dialect == Dialect::Draft07) {
        if (auto it = schema.find("items"); it != schema.end()) {
            if (it->is_array())
                for (const Json &child : *it)
                    f(child);
            else
                f(*it);
        }
    }
    for (const char *key : keys.lists)
        if (auto it = schema.find(key); it != schema.end() && it->is_array())
            for (const Json &child : *it)
                f(child);
    for (const char *key : keys.maps)
        if (auto it = schema.find(key); it != schema.end() && it->is_object())
            for (const auto &[name, child] : it->items())
                f(child);
}

struct Location
{
    const Json *value = nullptr;
    std::string outerBase; // the base URI around the value
    Dialect dialect = Dialect::Draft07; // of the document holding it
};

// The dialect a document is read in: the one its "$schema" names, else the fallback.
Dialect dialectOf(const Json &document, Dialect fallback, bool rejectUnknown)
{
    const std::string *declared = document.is_object() ? stringMember(document, "$schema") : nullptr;
    if (!declared)
        return fallback;
    if (const std::optional<Dialect> known = dialectNamed(*declared))
        return *known;
    if (rejectUnknown)
        throw SchemaError("unsupported JSON Schema dialect \"" + *declared + "\" (supported: draft-07, 2020-12)");
    return fallback;
}

} // namespace

std::optional<Dialect> dialectNamed(std::string_view uri)
{
    if (uri.ends_with('#'))
        uri.remove_suffix(1);
    if (uri.starts_with("https://"))
        uri.remove_prefix(8);
    else if (uri.starts_with("http://"))
        uri.remove_prefix(7);
    else
        return std::nullopt;
    if (uri == "json-schema.org/draft-07/schema")
        return Dialect::Draft07;
    if (uri == "json-schema.org/draft/2020-12/schema")
        return Dialect::Draft2020_12;
    return std::nullopt;
}

struct Validator::Impl
{
    std::vector<std::unique_ptr<Json>> documents; // [0] is the root schema
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<Resource>> resources;
    const Node *root = nullptr;
    std::string id;
    Dialect dialect = Dialect::Draft07;
    bool dynamicRefs = false; // evaluation tracks the dynamic scope
    bool refs = false; // the schema follows references

    // A validation's context, its stacks sized once rather than grown step by step.
    Context context() const
    {
        Context ctx;
        ctx.trackScope = dynamicRefs;
        if (refs)
            ctx.activeRefs.reserve(32);
        if (dynamicRefs)
            ctx.dynamicScope.reserve(16);
        return ctx;
    }
};

namespace {

class Compiler
{
public:
    Compiler(Validator::Impl &impl, const CompileOptions &options) : m(impl), m_options(options) { }

    void run()
    {
        const Json &root = *m.documents.front();
        m.dialect = dialectOf(root, m_options.defaultDialect, m_options.rejectUnknownDialect);
        addDocument(root, "", m.dialect);
        m.root = compile(root, "", "#", m.dialect);
        // References are linked after the tree that names them, so compilation recursion is
        // bounded by document depth, not by the length of a chain of references. The
        // "$dynamicAnchor"s a "$dynamicRef" may pick are compiled too, until nothing new appears.
        do {
            while (!m_pending.empty()) {
                const Pending pending = std::move(m_pending.back());
                m_pending.pop_back();
                const Location location = locate(pending.uri);
                *pending.slot = compile(*location.value, location.outerBase, pending.uri, location.dialect);
                if (pending.dynamic)
                    pending.dynamic->dynamic = m_dynamicAnchorUris.contains(pending.uri);
            }
        } while (compileDynamicAnchors());
        // A 2020-12 schema that is a "$ref" alone needs no node of its own keywords: evaluate it
        // as a draft-07 reference (that still enters its resource).
        for (const auto &node : m.nodes) {
            if (node->kind != Node::Kind::Keywords || node->keywords.size() != 1 || node->collectsAnnotations)
                continue;
            if (const auto *ref = dynamic_cast<const RefKeyword *>(node->keywords.front().get())) {
                node->kind = Node::Kind::Ref;
                node->target = ref->target;
                node->ref = ref->ref;
                node->keywords.clear();
            }
        }
    }

private:
    struct Pending
    {
        const Node **slot;
        std::string uri;
        DynamicRefKeyword *dynamic = nullptr;
    };

    struct DynamicAnchor
    {
        std::string resource;
        std::string name;
        Location location;
        bool compiled = false;
    };

    Validator::Impl &m;
    const CompileOptions &m_options;
    std::unordered_map<std::string, Location> m_resources; // absolute URI without fragment
    std::unordered_map<std::string, Location> m_anchors; // URI with "#name"
    std::vector<DynamicAnchor> m_dynamicAnchors;
    std::unordered_set<std::string> m_dynamicAnchorUris; // URI with "#name"
    std::unordered_set<std::string> m_dynamicNames; // the anchors "$dynamicRef"s name
    std::unordered_map<std::string, Resource *> m_resourceInfo;
    std::unordered_set<std::string> m_requested;
    std::unordered_map<const Json *, Node *> m_compiled;
    std::unordered_map<const Json *, std::unordered_map<std::string_view, const Json *>> m_memberIndex;
    std::vector<Pending> m_pending;

    void addDocument(const Json &document, const std::string &retrievalUri, Dialect dialect)
    {
        m_resources.emplace(retrievalUri, Location{&document, retrievalUri, dialect});
        scan(document, retrievalUri, dialect, 0);
    }

    // Registers every identifier and anchor of the document's schemas.
    void scan(const Json &schema, const std::string &outerBase, Dialect dialect, int depth)
    {
        if (!schema.is_object() || depth > Validator::kMaxSchemaDepth)
            return;
        std::string base = outerBase;
        if (dialect == Dialect::Draft07) {
            // Next to "$ref" an "$id" means nothing, but the subschemas around it may still
            // hold identified schemas that a reference can reach.
            const std::string *id = schema.contains("$ref") ? nullptr : stringMember(schema, "$id");
            if (id && !id->empty()) {
                const std::string full = uri::resolve(outerBase, *id);
                if (!uri::fragmentOf(full).empty())
                    m_anchors.emplace(full, Location{&schema, outerBase, dialect});
                if ((*id)[0] != '#') {
                    base = uri::withoutFragment(full);
                    m_resources.emplace(base, Location{&schema, outerBase, dialect});
                }
            }
        } else {
            if (const std::string *id = baseChangingId(schema, dialect)) {
                base = uri::withoutFragment(uri::resolve(outerBase, *id));
                m_resources.emplace(base, Location{&schema, outerBase, dialect});
            }
            if (const std::string *anchor = stringMember(schema, "$anchor"))
                m_anchors.emplace(base + "#" + *anchor, Location{&schema, outerBase, dialect});
            if (const std::string *anchor = stringMember(schema, "$dynamicAnchor")) {
                const std::string full = base + "#" + *anchor;
                m_anchors.emplace(full, Location{&schema, outerBase, dialect});
                m_dynamicAnchorUris.insert(full);
                m_dynamicAnchors.push_back({base, *anchor, Location{&schema, outerBase, dialect}});
            }
        }
        forEachSubschema(schema, dialect, [&](const Json &child) { scan(child, base, dialect, depth + 1); });
    }

    // Compiles the dynamic anchors a "$dynamicRef" may choose; whether any was new.
    bool compileDynamicAnchors()
    {
        bool added = false;
        for (size_t i = 0; i < m_dynamicAnchors.size(); ++i) {
            DynamicAnchor &anchor = m_dynamicAnchors[i];
            if (anchor.compiled || !m_dynamicNames.contains(anchor.name))
                continue;
            anchor.compiled = true;
            const Location location = anchor.location;
            const std::string resource = anchor.resource, name = anchor.name; // compiling may grow the list
            const Node *node = compile(*location.value, location.outerBase, resource + "#" + name, location.dialect);
            Resource *info = resourceNamed(resource);
            if (!info->dynamicAnchor(name))
                info->dynamicAnchors.emplace_back(name, node);
            added = true;
        }
        return added;
    }

    Resource *resourceNamed(const std::string &uri)
    {
        Resource *&resource = m_resourceInfo[uri];
        if (!resource) {
            m.resources.push_back(std::make_unique<Resource>());
            resource = m.resources.back().get();
            resource->uri = uri;
        }
        return resource;
    }

    void load(const std::string &resource)
    {
        if (!m_options.loader || !m_requested.insert(resource).second)
            return;
        std::optional<Json> document = m_options.loader(resource);
        if (!document)
            return;
        checkDepth(*document);
        m.documents.push_back(std::make_unique<Json>(std::move(*document)));
        const Json &loaded = *m.documents.back();
        addDocument(loaded, resource, dialectOf(loaded, m.dialect, m_options.rejectUnknownDialect));
    }

    // Looks the key up and, if it is missing, loads the resource and tries once more. Known
    // identifiers are thus resolved without asking the loader, even for absolute URIs.
    const Location *find(const std::unordered_map<std::string, Location> &map, const std::string &key, const std::string &resource)
    {
        auto it = map.find(key);
        if (it == map.end()) {
            load(resource);
            // A new search is needed: loading may have inserted entries and rehashed the map,
            // which invalidates the iterator.
            it = map.find(key);
        }
        return it == map.end() ? nullptr : &it->second;
    }

    // A member by name. Objects keep their members in order and find them by linear search:
    // large ones (ten thousand "$defs" that refer to each other) get an index, once.
    const Json *memberOf(const Json &object, const std::string &name)
    {
        if (object.size() <= 32) {
            const auto it = object.find(name);
            return it == object.end() ? nullptr : &*it;
        }
        auto &index = m_memberIndex[&object];
        if (index.empty())
            for (auto member = object.cbegin(); member != object.cend(); ++member)
                index.emplace(member.key(), &member.value());
        const auto it = index.find(name);
        return it == index.end() ? nullptr : it->second;
    }

    [[noreturn]] void unresolved(const std::string &reference, const std::string &resource) const
    {
        if (!m_resources.contains(resource))
            throw SchemaError(
                "can't resolve reference \"" + reference + "\": it points outside the schema, and nothing outside is fetched");
        throw SchemaError("can't resolve reference \"" + reference + "\"");
    }

    Location locate(const std::string &reference)
    {
        const std::string resource = uri::withoutFragment(reference);
        const std::string fragment = uri::fragmentOf(reference);
        const std::optional<std::string> decoded = uri::percentDecode(fragment);
        if (!decoded)
            throw SchemaError("$ref \"" + reference + "\" has a malformed escape");
        if (!decoded->empty() && (*decoded)[0] != '/') {
            if (const Location *anchor = find(m_anchors, resource + "#" + fragment, resource))
                return *anchor;
            unresolved(reference, resource);
        }
        const Location *start = find(m_resources, resource, resource);
        if (!start)
            unresolved(reference, resource);
        Location at = *start;
        if (decoded->empty())
            return at;
        // Walk the JSON Pointer, following base changes of the schemas passed on the way.
        size_t pos = 1;
        while (true) {
            const size_t slash = decoded->find('/', pos);
            const std::string token =
                unescapePointerToken(std::string_view(*decoded).substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
            // A large object on the way is seldom a schema ("$defs" itself), and is indexed.
            if (at.value->is_object() && at.value->size() > 32) {
                const Json *id = memberOf(*at.value, "$id");
                if (id && id->is_string() && !(at.dialect == Dialect::Draft07 && memberOf(*at.value, "$ref")))
                    at.outerBase = baseWithin(Json{{"$id", *id}}, at.outerBase, at.dialect);
            } else {
                at.outerBase = baseWithin(*at.value, at.outerBase, at.dialect);
            }
            const Json *next = nullptr;
            if (at.value->is_object()) {
                next = memberOf(*at.value, token);
            } else if (at.value->is_array() && !token.empty() && token.size() < 10
                && token.find_first_not_of("0123456789") == std::string::npos && (token == "0" || token[0] != '0')) {
                const size_t index = std::stoul(token);
                if (index < at.value->size())
                    next = &(*at.value)[index];
            }
            if (!next)
                unresolved(reference, resource);
            at.value = next;
            if (slash == std::string::npos)
                return at;
            pos = slash + 1;
        }
    }

    [[noreturn]] static void invalid(const std::string &where, const std::string &keyword, const std::string &what)
    {
        throw SchemaError("keyword \"" + keyword + "\" at " + where + " " + what);
    }

    // Reads a limit such as maxLength. Whole floats are accepted, so 2.0 gives 2; negative,
    // fractional and non-numeric values throw.
    static uint64_t countValue(const Json &v, const std::string &where, const std::string &keyword)
    {
        if (v.is_number_unsigned())
            return v.get<uint64_t>();
        // Converting a float beyond the uint64_t range would be undefined behaviour, so large
        // values are capped first: 1e30 becomes UINT64_MAX, a limit no real count reaches.
        if (isIntegral(v) && numberOf(v) >= 0)
            return numberOf(v) >= 1.8e19L ? UINT64_MAX : static_cast<uint64_t>(numberOf(v));
        invalid(where, keyword, "must be a non-negative integer");
    }

    Node *newNode()
    {
        if (m.nodes.size() >= Validator::kMaxSubschemas)
            throw SchemaError("schema has more than " + std::to_string(Validator::kMaxSubschemas) + " subschemas");
        m.nodes.push_back(std::make_unique<Node>());
        return m.nodes.back().get();
    }

    Node *compile(const Json &schema, const std::string &outerBase, const std::string &where, Dialect dialect)
    {
        if (const auto it = m_compiled.find(&schema); it != m_compiled.end())
            return it->second;
        Node *node = newNode();
        m_compiled.emplace(&schema, node);
        if (schema.is_boolean()) {
            node->kind = schema.get<bool>() ? Node::Kind::Accept : Node::Kind::Reject;
            return node;
        }
        if (!schema.is_object())
            throw SchemaError("schema at " + where + " must be an object or a boolean");
        if (dialect == Dialect::Draft07) {
            if (const auto ref = schema.find("$ref"); ref != schema.end()) {
                if (!ref->is_string())
                    invalid(where, "$ref", "must be a string");
                node->kind = Node::Kind::Ref;
                node->ref = ref->get<std::string>();
                m_pending.push_back({&node->target, uri::resolve(outerBase, node->ref)});
                m.refs = true;
                return node;
            }
        }
        Scope scope{*this, schema, baseWithin(schema, outerBase, dialect), where, dialect, {}};
        if (dialect == Dialect::Draft2020_12)
            node->resource = resourceNamed(scope.base);
        if (const auto patterns = schema.find("patternProperties"); patterns != schema.end()) {
            if (!patterns->is_object())
                invalid(where, "patternProperties", "must be an object of schemas");
            for (const auto &[pattern, child] : patterns->items())
                scope.patternRegexes.push_back(std::make_shared<const Regex>(pattern));
        }
        // Keywords keep the schema's member order, except that the unevaluated ones come last:
        // they depend on what all the others evaluated. Anything not in the table is an
        // annotation or unknown, and ignored; definitions are compiled when a "$ref" reaches them.
        const auto &table = keywordTable(dialect);
        std::vector<std::unique_ptr<Keyword>> last;
        for (const auto &[key, v] : schema.items()) {
            const auto entry = table.find(key);
            if (entry == table.end())
                continue;
            std::unique_ptr<Keyword> keyword = entry->second(scope, key, v);
            if (!keyword)
                continue;
            if (dialect == Dialect::Draft2020_12 && (key == "unevaluatedProperties" || key == "unevaluatedItems")) {
                node->collectsAnnotations = true;
                last.push_back(std::move(keyword));
            } else {
                node->keywords.push_back(std::move(keyword));
            }
        }
        for (auto &keyword : last)
            node->keywords.push_back(std::move(keyword));
        return node;
    }

    // What a keyword's compiler sees of the schema object it belongs to.
    struct Scope
    {
        Compiler &compiler;
        const Json &schema;
        std::string base;
        const std::string &where;
        Dialect dialect;
        std::vector<std::shared_ptr<const Regex>> patternRegexes; // shared by patternProperties and additionalProperties

        [[noreturn]] void invalid(const std::string &keyword, const std::string &what) const { Compiler::invalid(where, keyword, what); }
        // `path` is already a JSON Pointer piece, such as "properties/a~1b".
        const Node *sub(const Json &child, const std::string &path) const
        {
            return compiler.compile(child, base, where + "/" + path, dialect);
        }
        std::vector<const Node *> subList(const Json &list, const std::string &keyword) const
        {
            if (!list.is_array())
                invalid(keyword, "must be an array of schemas");
            std::vector<const Node *> nodes;
            for (size_t i = 0; i < list.size(); ++i)
                nodes.push_back(sub(list[i], keyword + "/" + std::to_string(i)));
            return nodes;
        }
        // Links `slot` to the schema `ref` names, once everything in reach is compiled.
        void link(const Node **slot, const std::string &ref, DynamicRefKeyword *dynamic = nullptr) const
        {
            compiler.m_pending.push_back({slot, uri::resolve(base, ref), dynamic});
            compiler.m.refs = true;
        }
        uint64_t count(const Json &v, const std::string &keyword) const { return countValue(v, where, keyword); }
    };

    // Compiles one keyword; null when it adds no check (a form that means nothing here).
    using KeywordCompiler = std::unique_ptr<Keyword> (*)(const Scope &scope, const std::string &key, const Json &value);
    using Table = std::unordered_map<std::string_view, KeywordCompiler>;
    static const Table &keywordTable(Dialect dialect);

    // The operator is a template argument so that each instantiation is a plain function pointer
    // that fits the keyword table.
    template<LimitKeyword::Op Op> static std::unique_ptr<Keyword> limit(const Scope &s, const std::string &key, const Json &v)
    {
        // Draft-04's boolean exclusiveMaximum/exclusiveMinimum mean nothing in draft-07.
        if (v.is_boolean() && (Op == LimitKeyword::ExclusiveMaximum || Op == LimitKeyword::ExclusiveMinimum))
            return nullptr;
        if (!v.is_number())
            s.invalid(key, "must be a number");
        auto k = std::make_unique<LimitKeyword>();
        k->op = Op;
        k->name = Op == LimitKeyword::Maximum      ? "maximum"
            : Op == LimitKeyword::ExclusiveMaximum ? "exclusiveMaximum"
            : Op == LimitKeyword::Minimum          ? "minimum"
                                                   : "exclusiveMinimum";
        k->limit = numberOf(v);
        k->limitText = v.dump();
        return k;
    }

    // Serves six keywords from two template arguments: what is counted, and whether the limit is
    // an upper one.
    template<CountKeyword::What What, bool IsMax>
    static std::unique_ptr<Keyword> count(const Scope &s, const std::string &key, const Json &v)
    {
        auto k = std::make_unique<CountKeyword>();
        k->what = What;
        k->isMax = IsMax;
        k->name = What == CountKeyword::Characters ? (IsMax ? "maxLength" : "minLength")
            : What == CountKeyword::Items          ? (IsMax ? "maxItems" : "minItems")
                                                   : (IsMax ? "maxProperties" : "minProperties");
        // Throws if the limit is not a whole number of at least 0, so a bad schema fails at
        // compile time and not during validation.
        k->limit = countValue(v, s.where, key);
        return k;
    }

    // Keywords that apply one subschema.
    template<typename T> static std::unique_ptr<Keyword> applicator(const Scope &s, const std::string &key, const Json &v)
    {
        auto k = std::make_unique<T>();
        k->schema = s.sub(v, key);
        return k;
    }

    // Keywords that apply a list of subschemas.
    template<typename T> static std::unique_ptr<Keyword> listApplicator(const Scope &s, const std::string &key, const Json &v)
    {
        auto k = std::make_unique<T>();
        k->schemas = s.subList(v, key);
        return k;
    }
};

// Needed where a subschema's path contains a name from the schema: property "a/b" is located at
// "properties/a~1b".
std::string escapedToken(const std::string &name)
{
    std::string out;
    appendPointerToken(out, name);
    return out;
}

const Compiler::Table &Compiler::keywordTable(Dialect dialect)
{
    using K = std::unique_ptr<Keyword>;
    static const Table draft07 = {
        {"type",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                auto k = std::make_unique<TypeKeyword>();
                auto add = [&](const Json &name) {
                    const std::optional<unsigned> bit = name.is_string() ? typeBit(name.get<std::string>()) : std::nullopt;
                    if (!bit)
                        s.invalid(key, "names an unknown type " + name.dump());
                    k->mask |= *bit;
                    if (!k->names.empty())
                        k->names += ',';
                    k->names += name.get_ref<const std::string &>();
                };
                if (v.is_array())
                    for (const Json &name : v)
                        add(name);
                else
                    add(v);
                return k;
            }},
        {"enum",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                if (!v.is_array())
                    s.invalid(key, "must be an array");
                auto k = std::make_unique<EnumKeyword>();
                k->values = &v;
                k->index();
                return k;
            }},
        {"const",
            [](const Scope &, const std::string &, const Json &v) -> K {
                auto k = std::make_unique<ConstKeyword>();
                k->value = &v;
                return k;
            }},
        {"maximum", &limit<LimitKeyword::Maximum>},
        {"exclusiveMaximum", &limit<LimitKeyword::ExclusiveMaximum>},
        {"minimum", &limit<LimitKeyword::Minimum>},
        {"exclusiveMinimum", &limit<LimitKeyword::ExclusiveMinimum>},
        {"multipleOf",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                if (!v.is_number() || numberOf(v) <= 0)
                    s.invalid(key, "must be a number greater than 0");
                auto k = std::make_unique<MultipleOfKeyword>();
                k->divisor = &v;
                return k;
            }},
        {"maxLength", &count<CountKeyword::Characters, true>},
        {"minLength", &count<CountKeyword::Characters, false>},
        {"maxItems", &count<CountKeyword::Items, true>},
        {"minItems", &count<CountKeyword::Items, false>},
        {"maxProperties", &count<CountKeyword::Properties, true>},
        {"minProperties", &count<CountKeyword::Properties, false>},
        {"pattern",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                if (!v.is_string())
                    s.invalid(key, "must be a string");
                auto k = std::make_unique<PatternKeyword>();
                k->regex = std::make_shared<const Regex>(v.get<std::string>());
                return k;
            }},
        {"format",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                if (!v.is_string())
                    s.invalid(key, "must be a string");
                if (!formats::isChecked(v.get<std::string>()))
                    return nullptr;
                if (!s.compiler.m_options.assertFormat.value_or(s.dialect == Dialect::Draft07))
                    return nullptr;
                auto k = std::make_unique<FormatKeyword>();
                k->format = v.get<std::string>();
                return k;
            }},
        {"items",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                auto k = std::make_unique<ItemsKeyword>();
                if (v.is_array())
                    k->tuple = s.subList(v, key);
                else
                    k->all = s.sub(v, key);
                return k;
            }},
        {"additionalItems",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                const auto items = s.schema.find("items");
                if (items == s.schema.end() || !items->is_array())
                    return nullptr; // only meaningful after a list of item schemas
                auto k = std::make_unique<AdditionalItemsKeyword>();
                k->tupleSize = items->size();
                k->schema = s.sub(v, key);
                return k;
            }},
        {"uniqueItems",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                if (!v.is_boolean())
                    s.invalid(key, "must be a boolean");
                return v.get<bool>() ? std::make_unique<UniqueItemsKeyword>() : nullptr;
            }},
        {"contains",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                auto k = std::make_unique<ContainsKeyword>();
                k->schema = s.sub(v, key);
                return k;
            }},
        {"required",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                if (!v.is_array())
                    s.invalid(key, "must be an array of strings");
                auto k = std::make_unique<RequiredKeyword>();
                for (const Json &name : v) {
                    if (!name.is_string())
                        s.invalid(key, "must be an array of strings");
                    k->names.push_back(name.get<std::string>());
                }
                return k;
            }},
        {"properties",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                if (!v.is_object())
                    s.invalid(key, "must be an object of schemas");
                auto k = std::make_unique<PropertiesKeyword>();
                for (const auto &[name, child] : v.items())
                    k->schemas.emplace(name, s.sub(child, "properties/" + escapedToken(name)));
                return k;
            }},
        {"patternProperties",
            [](const Scope &s, const std::string &, const Json &v) -> K {
                auto k = std::make_unique<PatternPropertiesKeyword>();
                size_t i = 0;
                for (const auto &[pattern, child] : v.items())
                    k->schemas.emplace_back(s.patternRegexes[i++], s.sub(child, "patternProperties/" + escapedToken(pattern)));
                return k;
            }},
        {"additionalProperties",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                auto k = std::make_unique<AdditionalPropertiesKeyword>();
                if (const auto properties = s.schema.find("properties"); properties != s.schema.end() && properties->is_object())
                    for (const auto &[name, child] : properties->items())
                        k->named.insert(name);
                k->patterns = s.patternRegexes;
                k->schema = s.sub(v, key);
                return k;
            }},
        {"dependencies",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                if (!v.is_object())
                    s.invalid(key, "must be an object");
                auto k = std::make_unique<DependenciesKeyword>();
                for (const auto &[name, dependency] : v.items()) {
                    DependenciesKeyword::Dependency dep;
                    dep.property = name;
                    if (dependency.is_array()) {
                        for (const Json &required : dependency) {
                            if (!required.is_string())
                                s.invalid(key, "must list property names as strings");
                            dep.required.push_back(required.get<std::string>());
                        }
                    } else {
                        dep.schema = s.sub(dependency, "dependencies/" + escapedToken(name));
                    }
                    k->dependencies.push_back(std::move(dep));
                }
                return k;
            }},
        {"propertyNames", &applicator<PropertyNamesKeyword>},
        {"not", &applicator<NotKeyword>},
        {"allOf", &listApplicator<AllOfKeyword>},
        {"anyOf", &listApplicator<AnyOfKeyword>},
        {"oneOf", &listApplicator<OneOfKeyword>},
        {"if",
            [](const Scope &s, const std::string &key, const Json &v) -> K {
                auto k = std::make_unique<IfKeyword>();
                k->condition = s.sub(v, key);
                if (const auto then = s.schema.find("then"); then != s.schema.end())
                    k->thenSchema = s.sub(*then, "then");
                if (const auto otherwise = s.schema.find("else"); otherwise != s.schema.end())
                    k->elseSchema = s.sub(*otherwise, "else");
                if (!k->thenSchema && !k->elseSchema && s.dialect == Dialect::Draft07)
                    return nullptr;
                return k;
            }},
    };
    static const Table draft2020 = [] {
        Table t = draft07;
        t.erase("additionalItems");
        t.erase("dependencies");
        t["$ref"] = [](const Scope &s, const std::string &key, const Json &v) -> K {
            if (!v.is_string())
                s.invalid(key, "must be a string");
            auto k = std::make_unique<RefKeyword>();
            k->ref = v.get<std::string>();
            s.link(&k->target, k->ref);
            return k;
        };
        t["$dynamicRef"] = [](const Scope &s, const std::string &key, const Json &v) -> K {
            if (!v.is_string())
                s.invalid(key, "must be a string");
            auto k = std::make_unique<DynamicRefKeyword>();
            k->ref = v.get<std::string>();
            k->anchor = uri::fragmentOf(k->ref);
            s.link(&k->target, k->ref, k.get());
            s.compiler.m_dynamicNames.insert(k->anchor);
            s.compiler.m.dynamicRefs = true;
            return k;
        };
        t["prefixItems"] = [](const Scope &s, const std::string &key, const Json &v) -> K {
            auto k = std::make_unique<ItemsKeyword>();
            k->tuple = s.subList(v, key);
            return k;
        };
        t["items"] = [](const Scope &s, const std::string &key, const Json &v) -> K {
            if (v.is_array())
                s.invalid(key, "must be a schema (a list of item schemas is \"prefixItems\")");
            auto k = std::make_unique<ItemsKeyword>();
            k->all = s.sub(v, key);
            if (const auto prefix = s.schema.find("prefixItems"); prefix != s.schema.end() && prefix->is_array())
                k->start = prefix->size();
            return k;
        };
        t["contains"] = [](const Scope &s, const std::string &key, const Json &v) -> K {
            auto k = std::make_unique<ContainsKeyword>();
            k->schema = s.sub(v, key);
            if (const auto min = s.schema.find("minContains"); min != s.schema.end())
                k->min = s.count(*min, "minContains");
            if (const auto max = s.schema.find("maxContains"); max != s.schema.end())
                k->max = s.count(*max, "maxContains");
            return k;
        };
        t["dependentRequired"] = [](const Scope &s, const std::string &key, const Json &v) -> K {
            if (!v.is_object())
                s.invalid(key, "must be an object");
            auto k = std::make_unique<DependenciesKeyword>();
            k->keyword = "dependentRequired";
            for (const auto &[name, required] : v.items()) {
                DependenciesKeyword::Dependency dep;
                dep.property = name;
                if (!required.is_array())
                    s.invalid(key, "must list property names as strings");
                for (const Json &other : required) {
                    if (!other.is_string())
                        s.invalid(key, "must list property names as strings");
                    dep.required.push_back(other.get<std::string>());
                }
                k->dependencies.push_back(std::move(dep));
            }
            return k;
        };
        t["dependentSchemas"] = [](const Scope &s, const std::string &key, const Json &v) -> K {
            if (!v.is_object())
                s.invalid(key, "must be an object of schemas");
            auto k = std::make_unique<DependenciesKeyword>();
            k->keyword = "dependentSchemas";
            for (const auto &[name, schema] : v.items()) {
                DependenciesKeyword::Dependency dep;
                dep.property = name;
                dep.schema = s.sub(schema, "dependentSchemas/" + escapedToken(name));
                k->dependencies.push_back(std::move(dep));
            }
            return k;
        };
        t["unevaluatedProperties"] = &applicator<UnevaluatedPropertiesKeyword>;
        t["unevaluatedItems"] = &applicator<UnevaluatedItemsKeyword>;
        return t;
    }();
    return dialect == Dialect::Draft07 ? draft07 : draft2020;
}

} // namespace

Validator::Validator() : d(std::make_unique<Impl>()) { }
Validator::~Validator() = default;

std::shared_ptr<const Validator> Validator::compile(const Json &schema) { return compile(schema, CompileOptions()); }

std::shared_ptr<const Validator> Validator::compile(const Json &schema, const DocumentLoader &loader)
{
    CompileOptions options;
    options.loader = loader;
    return compile(schema, options);
}

std::shared_ptr<const Validator> Validator::compile(const Json &schema, const CompileOptions &options)
{
    checkDepth(schema); // before copying: nlohmann copies recursively
    std::shared_ptr<Validator> validator(new Validator());
    Impl &impl = *validator->d;
    impl.documents.push_back(std::make_unique<Json>(schema));
    if (schema.is_object())
        if (const std::string *id = stringMember(schema, "$id"))
            impl.id = *id;
    Compiler(impl, options).run();
    return validator;
}

namespace {

// Counts every value in the instance, containers included, without recursion: {"a": [1, 2]} holds
// 4 values and gets 1,000,000 + 400 steps.
uint64_t stepBudget(const Json &instance)
{
    uint64_t values = 0;
    std::vector<const Json *> stack{&instance};
    while (!stack.empty()) {
        const Json *value = stack.back();
        stack.pop_back();
        ++values;
        if (value->is_structured())
            for (const Json &child : *value)
                stack.push_back(&child);
    }
    return kBaseSteps + kStepsPerValue * values;
}

} // namespace

std::vector<Violation> Validator::validate(const Json &instance) const
{
    std::vector<Violation> violations;
    Context ctx = d->context();
    ctx.out = &violations;
    ctx.maxSteps = stepBudget(instance);
    const bool ok = evalNode(*d->root, instance, ctx);
    if (!ok && violations.empty())
        violations.push_back({"", "", "must match the schema"});
    return violations;
}

bool Validator::isValid(const Json &instance) const
{
    Context ctx = d->context();
    ctx.maxSteps = stepBudget(instance);
    return evalNode(*d->root, instance, ctx);
}

const std::string &Validator::id() const { return d->id; }

Dialect Validator::dialect() const { return d->dialect; }

// Joins the violations into one line, for example "data/a/0 must be string, data must have
// required property 'b'". The root's empty path leaves just "data", and an empty list gives an
// empty string.
std::string formatViolations(const std::vector<Violation> &violations)
{
    std::string text;
    for (const Violation &violation : violations) {
        if (!text.empty())
            text += ", ";
        text += "data" + violation.instancePath + " " + violation.message;
    }
    return text;
}

} // namespace corvanta::schema
