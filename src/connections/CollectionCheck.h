#pragma once

#include "connections/Collection.h"

#include <QString>

#include <optional>
#include <vector>

namespace corvanta::schema {
class Validator;
}

namespace corvanta {

// How the server answered one saved call.
struct CallAnswer
{
    // The result, when it answered with one.
    std::optional<Json> result;
    // The error answer's code and message, when it answered with an error.
    std::optional<qint64> errorCode;
    QString errorMessage;
    qint64 elapsedMs = 0;
    // Set when the call was not sent at all (the server lacks the tool): why.
    QString notSent;
};

// One assertion judged: what was expected beside what came, in words a list can show.
struct AssertionResult
{
    QString label; // "succeeds", "/content/0/text equals \"hi\"", ...
    bool passed = false;
    QString expected;
    QString actual;
};

// Judges each assertion of the call against the answer; a call without assertions is checked for
// success. `outputSchema` is the tool's compiled output schema, null when it declares none.
std::vector<AssertionResult> checkAnswer(const CollectionCall &call, const CallAnswer &answer, const schema::Validator *outputSchema);

// The text of an answer: its text content blocks, prompt messages or resource contents, one per line.
std::string answerText(const Json &result);

} // namespace corvanta
