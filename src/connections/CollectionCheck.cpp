#include "connections/CollectionCheck.h"

#include "core/JsonSchema.h"
#include "core/SchemaRegex.h"

#include <QStringBuilder>

#include <map>
#include <memory>

namespace corvanta {

namespace {

constexpr std::size_t kShown = 200;

QString quoted(const std::string &text)
{
    QString q = toQString(text.size() > kShown * 4 ? text.substr(0, kShown * 4) : text);
    if (q.size() > int(kShown))
        q = q.left(int(kShown)) + QStringLiteral("…");
    return QLatin1Char('"') % q % QLatin1Char('"');
}

// A value as JSON text, cut when long. Every call judges a few of these: plain short text and
// numbers take the short way.
QString shown(const Json &value)
{
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        bool plain = text.size() <= kShown;
        for (std::size_t i = 0; plain && i < text.size(); ++i)
            plain = text[i] != '"' && text[i] != '\\' && static_cast<unsigned char>(text[i]) >= 0x20;
        if (plain)
            return quoted(text);
    } else if (value.is_number_integer()) {
        return QString::number(value.get<qint64>());
    } else if (value.is_boolean()) {
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    } else if (value.is_null()) {
        return QStringLiteral("null");
    }
    return toQString(previewJson(value, kShown));
}

QString pathName(const std::string &path) { return path.empty() ? QStringLiteral("the result") : toQString(path); }

// A collection repeats its patterns call after call: each is compiled once.
const schema::Regex &compiledRegex(const std::string &pattern)
{
    thread_local std::map<std::string, std::unique_ptr<schema::Regex>> cache;
    auto it = cache.find(pattern);
    if (it != cache.end())
        return *it->second;
    if (cache.size() >= 256)
        cache.clear();
    auto regex = std::make_unique<schema::Regex>(pattern);
    return *cache.emplace(pattern, std::move(regex)).first->second;
}

bool isToolError(const Json &result)
{
    const Json *isError = member(result, "isError");
    return isError && isError->is_boolean() && isError->get<bool>();
}

// What came back, in words: "a result", "error -32602: ...", "a tool error: ...".
QString answerWords(const CollectionCall &call, const CallAnswer &answer)
{
    if (!answer.notSent.isEmpty())
        return QStringLiteral("not sent: ") + answer.notSent;
    if (!answer.result) {
        const QString code = answer.errorCode ? QStringLiteral("error %1").arg(*answer.errorCode) : QStringLiteral("an error");
        return code + QStringLiteral(": ") + answer.errorMessage;
    }
    if (call.method == "tools/call" && isToolError(*answer.result)) {
        QString text = toQString(answerText(*answer.result)).simplified();
        return QStringLiteral("a tool error (isError)") + (text.isEmpty() ? QString() : QStringLiteral(": ") + text.left(int(kShown)));
    }
    return QStringLiteral("a result");
}

AssertionResult judge(
    const CollectionCall &call, const CollectionAssertion &assertion, const CallAnswer &answer, const schema::Validator *outputSchema)
{
    AssertionResult out;
    const bool answered = answer.notSent.isEmpty() && answer.result.has_value();
    const Json empty;
    const Json &result = answered ? *answer.result : empty;
    switch (assertion.kind) {
    case AssertionKind::Succeeds: {
        out.label = QStringLiteral("succeeds");
        out.expected = QStringLiteral("a result");
        out.actual = answerWords(call, answer);
        out.passed = answered && !(call.method == "tools/call" && isToolError(result));
        return out;
    }
    case AssertionKind::Fails: {
        const bool withCode = assertion.expected.is_number_integer();
        out.label = withCode ? QStringLiteral("fails with %1").arg(assertion.expected.get<qint64>()) : QStringLiteral("fails");
        out.expected = withCode ? QStringLiteral("error %1").arg(assertion.expected.get<qint64>()) : QStringLiteral("an error");
        out.actual = answerWords(call, answer);
        if (!answer.notSent.isEmpty())
            return out;
        if (withCode)
            out.passed = !answered && answer.errorCode == assertion.expected.get<qint64>();
        else
            out.passed = !answered || (call.method == "tools/call" && isToolError(result));
        return out;
    }
    case AssertionKind::Equals:
    case AssertionKind::Matches:
    case AssertionKind::Exists: {
        const QString where = pathName(assertion.path);
        const Json *found = answered ? resolvePointer(result, assertion.path) : nullptr;
        if (assertion.kind == AssertionKind::Equals) {
            out.expected = shown(assertion.expected);
            out.label = where % QLatin1String(" equals ") % out.expected;
            out.passed = found && *found == assertion.expected;
        } else if (assertion.kind == AssertionKind::Matches) {
            const std::string &pattern = assertion.expected.get_ref<const std::string &>();
            const QString text = toQString(pattern);
            out.label = where % QLatin1String(" matches ") % text;
            out.expected = QLatin1String("text matching ") % text;
            try {
                out.passed = found && found->is_string() && compiledRegex(pattern).search(found->get_ref<const std::string &>());
            } catch (const std::exception &e) {
                out.actual = QStringLiteral("the pattern does not work: ") + QString::fromUtf8(e.what());
                return out;
            }
        } else {
            out.label = where % QLatin1String(" exists");
            out.expected = QStringLiteral("a value");
            out.passed = found != nullptr;
        }
        if (out.passed && assertion.kind == AssertionKind::Equals)
            out.actual = out.expected; // the same value, and no second text of it
        else
            out.actual = !answered ? answerWords(call, answer) : found ? shown(*found) : QStringLiteral("nothing at ") + where;
        return out;
    }
    case AssertionKind::OutputSchema: {
        out.label = QStringLiteral("valid against the output schema");
        out.expected = QStringLiteral("structuredContent valid against the tool's outputSchema");
        if (!answered) {
            out.actual = answerWords(call, answer);
            return out;
        }
        if (!outputSchema) {
            out.actual = QStringLiteral("the tool declares no output schema");
            return out;
        }
        const Json *structured = member(result, "structuredContent");
        if (!structured) {
            out.actual = QStringLiteral("no structuredContent");
            return out;
        }
        try {
            const auto violations = outputSchema->validate(*structured);
            out.passed = violations.empty();
            out.actual = out.passed ? QStringLiteral("valid") : toQString(schema::formatViolations(violations));
        } catch (const std::exception &e) {
            out.actual = QStringLiteral("cannot validate: ") + QString::fromUtf8(e.what());
        }
        return out;
    }
    case AssertionKind::Within: {
        const Json &ms = assertion.expected;
        const QString limit = shown(ms);
        out.label = QLatin1String("within ") % limit % QLatin1String(" ms");
        out.expected = QLatin1String("at most ") % limit % QLatin1String(" ms");
        if (!answer.notSent.isEmpty()) {
            out.actual = answerWords(call, answer);
            return out;
        }
        out.actual = QString::number(answer.elapsedMs) + QStringLiteral(" ms");
        out.passed = double(answer.elapsedMs) <= ms.get<double>();
        return out;
    }
    case AssertionKind::Contains: {
        const std::string &needle = assertion.expected.get_ref<const std::string &>();
        out.expected = quoted(needle);
        out.label = QLatin1String("text contains ") % out.expected;
        if (!answered) {
            out.actual = answerWords(call, answer);
            return out;
        }
        const std::string text = answerText(result);
        out.passed = text.find(needle) != std::string::npos;
        out.actual = quoted(text);
        return out;
    }
    }
    return out;
}

void addText(std::string &out, const Json &block)
{
    if (const auto text = stringMember(block, "text")) {
        if (!out.empty())
            out += '\n';
        out += *text;
    }
}

} // namespace

std::string answerText(const Json &result)
{
    std::string out;
    if (const Json *content = member(result, "content"); content && content->is_array())
        for (const Json &block : *content)
            addText(out, block);
    if (const Json *messages = member(result, "messages"); messages && messages->is_array()) {
        for (const Json &message : *messages) {
            const Json *content = member(message, "content");
            if (content && content->is_array()) {
                for (const Json &block : *content)
                    addText(out, block);
            } else if (content) {
                addText(out, *content);
            }
        }
    }
    if (const Json *contents = member(result, "contents"); contents && contents->is_array())
        for (const Json &block : *contents)
            addText(out, block);
    return out;
}

std::vector<AssertionResult> checkAnswer(const CollectionCall &call, const CallAnswer &answer, const schema::Validator *outputSchema)
{
    std::vector<AssertionResult> results;
    if (call.assertions.empty()) {
        results.push_back(judge(call, CollectionAssertion{}, answer, outputSchema));
        return results;
    }
    results.reserve(call.assertions.size());
    for (const CollectionAssertion &assertion : call.assertions)
        results.push_back(judge(call, assertion, answer, outputSchema));
    return results;
}

} // namespace corvanta
