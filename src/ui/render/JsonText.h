#pragma once

#include "core/Json.h"
#include "ui/render/CodeText.h"

#include <QString>

#include <optional>
#include <string_view>

namespace corvanta::ui {

// What a JSON viewer shows for a value (UTF-8): the value as JSON indented by two spaces. A value that
// cannot be serialised strictly (text that is not valid UTF-8) shows its plain-text form, with the
// bad bytes replaced. Values nested too deeply for the recursive serialiser are written iteratively,
// and values whose indentation alone would run to tens of megabytes (hostile nesting) are shown compact.
std::string jsonDisplayText(const Json &value);

// The display text of the value that `text` holds, when `text` is a JSON document; nullopt otherwise.
// Same result as jsonDisplayText(parse(text)) and the same acceptance as the parser, but done in one
// pass over the text without building the value, so megabytes of tool output display quickly.
// With `index`, also gives the result's line index: its lines are counted and measured while
// they are written, so only one quick scan for their starts is left.
std::optional<CodeText> prettyJsonText(std::string_view text, std::optional<LineIndex> *index = nullptr);

// Nesting depth of a value (scalars 0), computed without recursion.
int jsonDepth(const Json &value);

} // namespace corvanta::ui
