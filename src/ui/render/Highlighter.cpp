#include "ui/render/Highlighter.h"

#include "ui/render/highlight/Languages.h"

#include <array>

namespace corvanta::ui {

QColor CodeScheme::color(TokenKind kind)
{
    switch (kind) {
    case TokenKind::Keyword:
        return QColor(0x56, 0x9c, 0xd6);
    case TokenKind::Property:
        return QColor(0x9c, 0xdc, 0xfe);
    case TokenKind::String:
        return QColor(0xce, 0x91, 0x78);
    case TokenKind::Number:
        return QColor(0xb5, 0xce, 0xa8);
    case TokenKind::Comment:
        return QColor(0x6a, 0x99, 0x55);
    case TokenKind::Function:
        return QColor(0xdc, 0xdc, 0xaa);
    case TokenKind::ClassName:
        return QColor(0x4e, 0xc9, 0xb0);
    case TokenKind::Regex:
        return QColor(0xd1, 0x69, 0x69);
    case TokenKind::Control:
        return QColor(0xc5, 0x86, 0xc0);
    case TokenKind::Plain:
        break;
    }
    return text();
}

std::optional<CodeLanguage> languageForName(QStringView name)
{
    struct Entry
    {
        const char *name;
        CodeLanguage language;
    };
    static constexpr std::array<Entry, 16> kNames{{
        {"json", CodeLanguage::Json},
        {"bash", CodeLanguage::Shell},
        {"sh", CodeLanguage::Shell},
        {"shell", CodeLanguage::Shell},
        {"javascript", CodeLanguage::JavaScript},
        {"js", CodeLanguage::JavaScript},
        {"typescript", CodeLanguage::TypeScript},
        {"ts", CodeLanguage::TypeScript},
        {"jsx", CodeLanguage::Jsx},
        {"tsx", CodeLanguage::Tsx},
        {"python", CodeLanguage::Python},
        {"py", CodeLanguage::Python},
        {"yaml", CodeLanguage::Yaml},
        {"yml", CodeLanguage::Yaml},
        {"markdown", CodeLanguage::Markdown},
        {"md", CodeLanguage::Markdown},
    }};
    for (const Entry &e : kNames) {
        if (name == QLatin1String(e.name))
            return e.language;
    }
    return std::nullopt;
}

QString languageNameFromInfo(QStringView info)
{
    qsizetype n = 0;
    while (n < info.size()) {
        const char16_t c = info[n].unicode();
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word)
            break;
        ++n;
    }
    return info.left(n).toString();
}

QString htmlEscape(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

void tokenizeJsonLine(QStringView line, std::vector<Token> &out) { highlight::tokenizeJson(line, out); }

std::vector<Token> tokenize(CodeLanguage language, QStringView text)
{
    std::vector<Token> out;
    switch (language) {
    case CodeLanguage::Json:
        highlight::tokenizeJson(text, out);
        break;
    case CodeLanguage::Shell:
        highlight::tokenizeShell(text, out);
        break;
    case CodeLanguage::JavaScript:
        highlight::tokenizeJavaScript(text, out, false, false);
        break;
    case CodeLanguage::TypeScript:
        highlight::tokenizeJavaScript(text, out, true, false);
        break;
    case CodeLanguage::Jsx:
        highlight::tokenizeJavaScript(text, out, false, true);
        break;
    case CodeLanguage::Tsx:
        highlight::tokenizeJavaScript(text, out, true, true);
        break;
    case CodeLanguage::Python:
        highlight::tokenizePython(text, out);
        break;
    case CodeLanguage::Yaml:
        highlight::tokenizeYaml(text, out);
        break;
    case CodeLanguage::Markdown:
        highlight::tokenizeMarkdown(text, out);
        break;
    }
    return out;
}

QString highlightedHtml(CodeLanguage language, QStringView code)
{
    const std::vector<Token> tokens = tokenize(language, code);
    QString html;
    html.reserve(code.size() * 2);
    qsizetype pos = 0;
    for (const Token &t : tokens) {
        if (t.start > pos)
            html += htmlEscape(code.mid(pos, t.start - pos));
        html += QStringLiteral("<span style=\"color:%1\">").arg(CodeScheme::color(t.kind).name());
        html += htmlEscape(code.mid(t.start, t.length));
        html += QLatin1String("</span>");
        pos = t.start + t.length;
    }
    if (pos < code.size())
        html += htmlEscape(code.mid(pos));
    return html;
}

} // namespace corvanta::ui
