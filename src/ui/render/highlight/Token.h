#pragma once

namespace corvanta::ui {

// What the tokenizers find and the highlighter colours.
enum class TokenKind {
    Plain,
    Keyword, // keywords, booleans, tags
    Property, // property and attribute names, variables, parameters
    String,
    Number,
    Comment,
    Function,
    ClassName,
    Regex,
    Control, // module and control-flow keywords
};

struct Token
{
    int start = 0;
    int length = 0;
    TokenKind kind = TokenKind::Plain;
    bool operator==(const Token &) const = default;
};

} // namespace corvanta::ui
