#pragma once

#include "ui/render/highlight/Token.h"

#include <QColor>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace corvanta::ui {

// The languages the highlighter knows; nothing else is highlighted.
enum class CodeLanguage { Json, Shell, JavaScript, TypeScript, Jsx, Tsx, Python, Yaml, Markdown };

// The fixed dark scheme used for every highlighted code, in both themes.
struct CodeScheme
{
    static QColor background() { return QColor(0x1e, 0x1e, 0x1e); }
    static QColor text() { return QColor(0xd4, 0xd4, 0xd4); }
    static QColor color(TokenKind kind);
    static constexpr int fontPx = 13;
    static constexpr qreal lineHeight = 1.5;
    static constexpr int tabWidth = 4;
};

// "py" -> Python, "yml" -> YAML...; exact names only.
std::optional<CodeLanguage> languageForName(QStringView name);

// The leading run of ASCII letters, digits and underscores of a fence's info string ("c++" -> "c").
QString languageNameFromInfo(QStringView info);

// Tokens in order, non-overlapping; text between tokens is plain.
std::vector<Token> tokenize(CodeLanguage language, QStringView text);

// One line of JSON (as pretty-printed): keys, strings, numbers, literals.
void tokenizeJsonLine(QStringView line, std::vector<Token> &out);

// Rich-text HTML of highlighted code: escaped text in coloured spans, line breaks kept.
QString highlightedHtml(CodeLanguage language, QStringView code);

// Escapes &, <, > and " for HTML text and attributes.
QString htmlEscape(QStringView text);

} // namespace corvanta::ui
