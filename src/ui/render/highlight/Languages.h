#pragma once

#include "ui/render/highlight/Token.h"

#include <QStringView>

#include <vector>

namespace corvanta::ui::highlight {

// One tokenizer per language; each appends to `out`.
void tokenizeJson(QStringView text, std::vector<Token> &out);
void tokenizeJavaScript(QStringView text, std::vector<Token> &out, bool typescript, bool jsx);
void tokenizeShell(QStringView text, std::vector<Token> &out);
void tokenizePython(QStringView text, std::vector<Token> &out);
void tokenizeYaml(QStringView text, std::vector<Token> &out);
void tokenizeMarkdown(QStringView text, std::vector<Token> &out);

} // namespace corvanta::ui::highlight
