#include "ui/views/Highlighter.h"

#include <array>
#include <string_view>

namespace corvanta::ui {

QColor CodeScheme::color(TokenKind kind)
{
    switch (kind) {
    case TokenKind::Keyword: return QColor(0x56, 0x9c, 0xd6);
    case TokenKind::Property: return QColor(0x9c, 0xdc, 0xfe);
    case TokenKind::String: return QColor(0xce, 0x91, 0x78);
    case TokenKind::Number: return QColor(0xb5, 0xce, 0xa8);
    case TokenKind::Comment: return QColor(0x6a, 0x99, 0x55);
    case TokenKind::Function: return QColor(0xdc, 0xdc, 0xaa);
    case TokenKind::ClassName: return QColor(0x4e, 0xc9, 0xb0);
    case TokenKind::Regex: return QColor(0xd1, 0x69, 0x69);
    case TokenKind::Control: return QColor(0xc5, 0x86, 0xc0);
    case TokenKind::Plain: break;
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
    // The count must equal the number of rows: an extra row does not compile, while a missing one
    // leaves a null name that an empty `name` would match, giving Json.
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
        // Case matters: "JSON" matches no row and gives nullopt.
        if (name == QLatin1String(e.name))
            return e.language;
    }
    return std::nullopt;
}

QString languageNameFromInfo(QStringView info)
{
    // "js title=x" gives "js"; an info string that starts with a space gives an empty name.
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
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

namespace {

bool isDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }
bool isAsciiAlpha(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}
bool isIdentStart(QChar c) { return c.isLetter() || c == u'_' || c == u'$'; }
bool isIdentPart(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

template<size_t N>
bool inList(QStringView word, const char *const (&list)[N])
{
    for (const char *w : list) {
        if (word == QLatin1String(w))
            return true;
    }
    return false;
}

// Shared scanning state for the hand-written tokenizers below.
class Scanner
{
public:
    Scanner(QStringView text, std::vector<Token> &out) : t(text), tokens(out) {}

    QStringView t;
    std::vector<Token> &tokens;
    qsizetype i = 0;

    bool atEnd() const { return i >= t.size(); }
    QChar at(qsizetype k) const { return k < t.size() && k >= 0 ? t[k] : QChar(); }
    QChar cur() const { return at(i); }
    QChar next(qsizetype d = 1) const { return at(i + d); }
    void mark(qsizetype start, qsizetype end, TokenKind kind)
    {
        if (end <= start || kind == TokenKind::Plain)
            return;
        if (!tokens.empty()) {
            Token &last = tokens.back();
            if (last.kind == kind && last.start + last.length == start) {
                last.length += int(end - start);
                return;
            }
        }
        tokens.push_back(Token{int(start), int(end - start), kind});
    }
    qsizetype lineEnd(qsizetype from) const
    {
        qsizetype k = from;
        while (k < t.size() && t[k] != u'\n')
            ++k;
        return k;
    }
    // A quoted string starting at i; stops at the closing quote or, unless multiline, the line's end.
    qsizetype quoted(qsizetype from, QChar quote, bool escapes, bool multiline) const
    {
        qsizetype k = from + 1;
        while (k < t.size()) {
            const QChar c = t[k];
            if (escapes && c == u'\\') {
                k += 2;
                continue;
            }
            if (c == quote)
                return k + 1;
            if (c == u'\n' && !multiline)
                return k;
            ++k;
        }
        return t.size();
    }
    qsizetype identEnd(qsizetype from) const
    {
        qsizetype k = from;
        while (k < t.size() && isIdentPart(t[k]))
            ++k;
        return k;
    }
    qsizetype skipSpaces(qsizetype from) const
    {
        qsizetype k = from;
        while (k < t.size() && (t[k] == u' ' || t[k] == u'\t'))
            ++k;
        return k;
    }
    // A number in JavaScript / Python syntax starting at `from`.
    qsizetype number(qsizetype from) const
    {
        qsizetype k = from;
        if (at(k) == u'0' && (at(k + 1) == u'x' || at(k + 1) == u'X' || at(k + 1) == u'b' || at(k + 1) == u'B'
                              || at(k + 1) == u'o' || at(k + 1) == u'O')) {
            k += 2;
            while (k < t.size() && (t[k].isLetterOrNumber() || t[k] == u'_'))
                ++k;
            return k;
        }
        while (k < t.size() && (isDigit(t[k]) || t[k] == u'_'))
            ++k;
        if (at(k) == u'.' && isDigit(at(k + 1))) {
            ++k;
            while (k < t.size() && (isDigit(t[k]) || t[k] == u'_'))
                ++k;
        } else if (at(k) == u'.' && k > from) {
            ++k;
        }
        if ((at(k) == u'e' || at(k) == u'E')
            && (isDigit(at(k + 1)) || ((at(k + 1) == u'+' || at(k + 1) == u'-') && isDigit(at(k + 2))))) {
            k += 2;
            while (k < t.size() && isDigit(t[k]))
                ++k;
        }
        if (at(k) == u'n' || at(k) == u'j' || at(k) == u'J' || at(k) == u'L')
            ++k;
        return k;
    }
};

// ---- JSON -------------------------------------------------------------------------------------

void tokenizeJson(QStringView text, std::vector<Token> &out)
{
    Scanner s(text, out);
    while (!s.atEnd()) {
        const QChar c = s.cur();
        if (c == u'"') {
            const qsizetype end = s.quoted(s.i, u'"', true, false);
            const qsizetype after = s.skipSpaces(end);
            s.mark(s.i, end, s.at(after) == u':' ? TokenKind::Property : TokenKind::String);
            s.i = end;
        } else if (isDigit(c) || (c == u'-' && isDigit(s.next()))) {
            const qsizetype end = s.number(c == u'-' ? s.i + 1 : s.i);
            s.mark(s.i, end, TokenKind::Number);
            s.i = end;
        } else if (isAsciiAlpha(c)) {
            qsizetype end = s.i;
            while (end < text.size() && isAsciiAlpha(text[end]))
                ++end;
            const QStringView word = text.mid(s.i, end - s.i);
            if (word == u"true" || word == u"false" || word == u"null")
                s.mark(s.i, end, TokenKind::Keyword);
            s.i = end;
        } else {
            ++s.i;
        }
    }
}

// ---- JavaScript family -----------------------------------------------------------------------

constexpr const char *kJsControl[] = {
    "if",     "else",  "for",    "while",   "do",      "switch", "case",  "break",  "continue", "return", "throw", "try",
    "catch",  "finally", "import", "export", "from",   "default", "await", "yield", "as",       "with",   "goto"};
constexpr const char *kJsKeywords[] = {
    "const", "let",  "var",   "function", "class", "extends", "new",   "this",   "typeof", "instanceof", "in",  "of",
    "delete", "void", "async", "static",  "get",   "set",     "super", "debugger", "enum",     "null", "undefined"};
constexpr const char *kJsBooleans[] = {"true", "false"};
constexpr const char *kTsKeywords[] = {
    "interface", "type",    "implements", "private", "public", "protected", "readonly", "namespace", "declare",
    "abstract",  "keyof",   "infer",      "is",      "satisfies", "module", "any",     "string",    "number",
    "boolean",   "never",   "unknown",    "object",  "symbol",  "bigint",   "asserts", "override"};
// After these words an expression starts, so "/" begins a regular expression and "<" a JSX tag.
constexpr const char *kExpressionWords[] = {
    "return", "typeof", "case", "do", "else", "in", "of", "new", "delete", "void", "throw", "yield"};

class JsTokenizer
{
public:
    JsTokenizer(QStringView text, std::vector<Token> &out, bool typescript, bool jsx)
        : s(text, out), ts(typescript), jsx(jsx)
    {
    }

    void run() { code(-1, 0); }

private:
    Scanner s;
    bool ts;
    bool jsx;
    bool exprStart = true; // whether an operand may start here
    QString prevWord;

    static constexpr int kMaxDepth = 48;

    // Scans code until the brace that closes depth 0 (when `stopAtBrace`), or the end.
    void code(int stopAtBrace, int depth)
    {
        int braces = 0;
        while (!s.atEnd()) {
            const QChar c = s.cur();
            if (c == u'/' && s.next() == u'/') {
                const qsizetype end = s.lineEnd(s.i);
                s.mark(s.i, end, TokenKind::Comment);
                s.i = end;
                continue;
            }
            if (c == u'/' && s.next() == u'*') {
                const qsizetype close = s.t.indexOf(u"*/", s.i + 2);
                const qsizetype end = close < 0 ? s.t.size() : close + 2;
                s.mark(s.i, end, TokenKind::Comment);
                s.i = end;
                continue;
            }
            if (c == u'"' || c == u'\'') {
                const qsizetype end = s.quoted(s.i, c, true, false);
                const qsizetype after = s.skipSpaces(end);
                s.mark(s.i, end, s.at(after) == u':' && isKeyPosition() ? TokenKind::Property : TokenKind::String);
                s.i = end;
                exprStart = false;
                continue;
            }
            if (c == u'`') {
                const qsizetype end = s.quoted(s.i, c, true, true);
                s.mark(s.i, end, TokenKind::String);
                s.i = end;
                exprStart = false;
                continue;
            }
            if (c == u'/' && exprStart) {
                const qsizetype end = regexEnd(s.i);
                if (end > 0) {
                    s.mark(s.i, end, TokenKind::Regex);
                    s.i = end;
                    exprStart = false;
                    continue;
                }
            }
            if (jsx && c == u'<' && exprStart && depth < kMaxDepth
                && (isIdentStart(s.next()) || s.next() == u'>')) {
                element(depth + 1);
                exprStart = false;
                continue;
            }
            if (isDigit(c) || (c == u'.' && isDigit(s.next()))) {
                const qsizetype end = s.number(s.i);
                s.mark(s.i, end, TokenKind::Number);
                s.i = end;
                exprStart = false;
                continue;
            }
            if (isIdentStart(c)) {
                identifier();
                continue;
            }
            if (c == u'{') {
                ++braces;
            } else if (c == u'}') {
                if (stopAtBrace >= 0 && braces == 0)
                    return; // caller consumes the brace
                --braces;
            }
            if (!c.isSpace()) {
                exprStart = !(c == u')' || c == u']' || c == u'}');
                prevWord.clear();
            }
            ++s.i;
        }
    }

    bool isKeyPosition() const
    {
        // A quoted key directly after "{" or ",".
        qsizetype k = s.i - 1;
        while (k >= 0 && s.t[k].isSpace())
            --k;
        return k >= 0 && (s.t[k] == u'{' || s.t[k] == u',');
    }

    qsizetype regexEnd(qsizetype from) const
    {
        if (s.at(from + 1) == u'/' || s.at(from + 1) == u'*')
            return -1;
        bool inClass = false;
        for (qsizetype k = from + 1; k < s.t.size(); ++k) {
            const QChar c = s.t[k];
            if (c == u'\n')
                return -1;
            if (c == u'\\') {
                ++k;
                continue;
            }
            if (c == u'[')
                inClass = true;
            else if (c == u']')
                inClass = false;
            else if (c == u'/' && !inClass) {
                ++k;
                while (k < s.t.size() && isAsciiAlpha(s.t[k]))
                    ++k;
                return k;
            }
        }
        return -1;
    }

    void identifier()
    {
        const qsizetype start = s.i;
        const qsizetype end = s.identEnd(start);
        const QStringView word = s.t.mid(start, end - start);
        const qsizetype after = s.skipSpaces(end);
        const bool afterDot = start > 0 && s.t[start - 1] == u'.';
        TokenKind kind = TokenKind::Plain;
        if (!afterDot && inList(word, kJsControl))
            kind = TokenKind::Control;
        else if (!afterDot && (inList(word, kJsKeywords) || inList(word, kJsBooleans) || (ts && inList(word, kTsKeywords))))
            kind = TokenKind::Keyword;
        else if (prevWord == u"class" || prevWord == u"extends" || prevWord == u"new" || prevWord == u"implements"
                 || prevWord == u"interface" || prevWord == u"instanceof" || (ts && prevWord == u"type"))
            kind = TokenKind::ClassName;
        else if (s.at(after) == u'(')
            kind = TokenKind::Function;
        else if (afterDot)
            kind = TokenKind::Property;
        else if (s.at(after) == u':' && s.at(after + 1) != u':' && isKeyPosition())
            kind = TokenKind::Property;
        else if (word.front().isUpper() && word.size() > 1 && word.toString() != word.toString().toUpper())
            kind = TokenKind::ClassName;
        s.mark(start, end, kind);
        s.i = end;
        prevWord = word.toString();
        exprStart = inList(word, kExpressionWords) || (kind == TokenKind::Control && word != u"default");
    }

    // A JSX element starting at "<"; consumes up to its end.
    void element(int depth)
    {
        int open = 0; // elements opened and not yet closed
        while (!s.atEnd()) {
            // A tag: <name ...>, </name>, <>, </>
            if (s.cur() == u'<') {
                const bool closing = s.next() == u'/';
                s.i += closing ? 2 : 1;
                const qsizetype nameStart = s.i;
                while (!s.atEnd() && (isIdentPart(s.cur()) || s.cur() == u'.' || s.cur() == u'-' || s.cur() == u':'))
                    ++s.i;
                if (s.i > nameStart)
                    s.mark(nameStart, s.i, s.t[nameStart].isUpper() ? TokenKind::ClassName : TokenKind::Keyword);
                const bool selfClosing = attributes(depth);
                if (closing)
                    --open;
                else if (!selfClosing)
                    ++open;
                if (open <= 0)
                    return;
                continue;
            }
            // Children: text up to the next tag or expression.
            if (s.cur() == u'{') {
                ++s.i;
                exprStart = true;
                code(0, depth);
                if (!s.atEnd())
                    ++s.i; // the closing brace
                continue;
            }
            ++s.i;
        }
    }

    // Attributes up to ">" or "/>"; true when the tag closed itself.
    bool attributes(int depth)
    {
        while (!s.atEnd()) {
            const QChar c = s.cur();
            if (c == u'>') {
                ++s.i;
                return false;
            }
            if (c == u'/' && s.next() == u'>') {
                s.i += 2;
                return true;
            }
            if (c == u'"' || c == u'\'') {
                const qsizetype end = s.quoted(s.i, c, false, true);
                s.mark(s.i, end, TokenKind::String);
                s.i = end;
                continue;
            }
            if (c == u'{') {
                ++s.i;
                exprStart = true;
                code(0, depth);
                if (!s.atEnd())
                    ++s.i;
                continue;
            }
            if (isIdentStart(c)) {
                qsizetype end = s.i;
                while (end < s.t.size() && (isIdentPart(s.t[end]) || s.t[end] == u'-' || s.t[end] == u':'))
                    ++end;
                s.mark(s.i, end, TokenKind::Property);
                s.i = end;
                continue;
            }
            ++s.i;
        }
        return false;
    }
};

// ---- Shell ------------------------------------------------------------------------------------

constexpr const char *kShellControl[] = {"if",   "then",  "else", "elif", "fi",     "for",   "while",
                                                         "until", "do",  "done", "case", "esac",   "in",    "function",
                                                         "select", "return", "exit", "break", "continue", "time"};
constexpr const char *kShellBooleans[] = {"true", "false"};

void tokenizeShell(QStringView text, std::vector<Token> &out)
{
    Scanner s(text, out);
    bool commandStart = true;
    auto variable = [&](qsizetype from) -> qsizetype {
        qsizetype k = from + 1;
        if (s.at(k) == u'{') {
            const qsizetype end = s.lineEnd(k);
            const qsizetype close = text.left(end).indexOf(u'}', k);
            return close < 0 ? end : close + 1;
        }
        if (s.at(k) == u'(')
            return k + 1; // command substitution: only "$(" is marked
        if (isDigit(s.at(k)) || s.at(k) == u'?' || s.at(k) == u'@' || s.at(k) == u'#' || s.at(k) == u'*'
            || s.at(k) == u'$' || s.at(k) == u'!')
            return k + 1;
        while (k < text.size() && (text[k].isLetterOrNumber() || text[k] == u'_'))
            ++k;
        return k;
    };
    while (!s.atEnd()) {
        const QChar c = s.cur();
        if (c == u'#' && (s.i == 0 || s.at(s.i - 1).isSpace())) {
            const qsizetype end = s.lineEnd(s.i);
            s.mark(s.i, end, TokenKind::Comment);
            s.i = end;
            continue;
        }
        if (c == u'\'') {
            const qsizetype end = s.quoted(s.i, c, false, true);
            s.mark(s.i, end, TokenKind::String);
            s.i = end;
            commandStart = false;
            continue;
        }
        if (c == u'"') {
            // Variables inside double quotes keep their own colour.
            const qsizetype end = s.quoted(s.i, c, true, true);
            qsizetype k = s.i;
            qsizetype runStart = k;
            while (k < end) {
                if (text[k] == u'\\') {
                    k += 2;
                    continue;
                }
                if (text[k] == u'$' && k + 1 < end && text[k + 1] != u'"') {
                    s.mark(runStart, k, TokenKind::String);
                    const qsizetype v = qMin(variable(k), end);
                    s.mark(k, v, TokenKind::Property);
                    k = runStart = v;
                    continue;
                }
                ++k;
            }
            s.mark(runStart, end, TokenKind::String);
            s.i = end;
            commandStart = false;
            continue;
        }
        if (c == u'$') {
            const qsizetype end = variable(s.i);
            s.mark(s.i, end, TokenKind::Property);
            s.i = end;
            commandStart = text.mid(s.i - 1, 1) == u"(";
            continue;
        }
        if (c == u'\n' || c == u';' || c == u'|' || c == u'&' || c == u'(' || c == u'`') {
            commandStart = true;
            ++s.i;
            continue;
        }
        if (c.isSpace()) {
            ++s.i;
            continue;
        }
        if (c == u'-' && (s.i == 0 || s.at(s.i - 1).isSpace()) && !commandStart) {
            qsizetype end = s.i;
            while (end < text.size() && !text[end].isSpace() && text[end] != u'=' && text[end] != u';')
                ++end;
            s.mark(s.i, end, TokenKind::Property);
            s.i = end;
            continue;
        }
        // A word.
        qsizetype end = s.i;
        while (end < text.size() && !text[end].isSpace() && QStringView(u";|&()'\"`$").indexOf(text[end]) < 0)
            ++end;
        if (end == s.i)
            end = s.i + 1;
        const QStringView word = text.mid(s.i, end - s.i);
        const qsizetype eq = word.indexOf(u'=');
        TokenKind kind = TokenKind::Plain;
        if (inList(word, kShellControl)) {
            kind = TokenKind::Control;
        } else if (inList(word, kShellBooleans)) {
            kind = TokenKind::Keyword;
        } else if (commandStart && eq > 0) {
            s.mark(s.i, s.i + eq, TokenKind::Property); // NAME=value
            s.i += eq + 1;
            continue;
        } else if (commandStart) {
            kind = TokenKind::Function;
        } else {
            bool numeric = true;
            for (QChar ch : word)
                numeric = numeric && (isDigit(ch) || ch == u'.');
            if (numeric && isDigit(word.front()))
                kind = TokenKind::Number;
        }
        s.mark(s.i, end, kind);
        s.i = end;
        commandStart = kind == TokenKind::Control && word != u"in";
    }
}

// ---- Python -----------------------------------------------------------------------------------

constexpr const char *kPyControl[] = {"if",    "elif",   "else",  "for",     "while",  "try",   "except",
                                                      "finally", "with", "return", "yield",  "import", "from",  "as",
                                                      "raise", "break",  "continue", "pass", "await",  "match"};
constexpr const char *kPyKeywords[] = {"def",    "class", "and",  "or",     "not",    "in",    "is",   "lambda",
                                                      "global", "nonlocal", "del", "assert", "async", "None", "self"};
constexpr const char *kPyBooleans[] = {"True", "False"};

void tokenizePython(QStringView text, std::vector<Token> &out)
{
    Scanner s(text, out);
    QString prevWord;
    while (!s.atEnd()) {
        const QChar c = s.cur();
        if (c == u'#') {
            const qsizetype end = s.lineEnd(s.i);
            s.mark(s.i, end, TokenKind::Comment);
            s.i = end;
            continue;
        }
        // String prefixes: r, b, f, u and their pairs.
        qsizetype q = s.i;
        while (q < s.i + 2 && q < text.size() && QStringView(u"rRbBfFuU").indexOf(text[q]) >= 0)
            ++q;
        if ((s.at(q) == u'"' || s.at(q) == u'\'') && (q == s.i || !isIdentPart(s.at(s.i - 1)))) {
            const QChar quote = s.at(q);
            const bool raw = text.mid(s.i, q - s.i).contains(u'r', Qt::CaseInsensitive);
            qsizetype end;
            if (s.at(q + 1) == quote && s.at(q + 2) == quote) {
                const QString triple(3, quote);
                qsizetype close = q + 3;
                for (;;) {
                    close = text.indexOf(triple, close);
                    if (close < 0 || raw || text[close - 1] != u'\\')
                        break;
                    ++close;
                }
                end = close < 0 ? text.size() : close + 3;
            } else {
                end = s.quoted(q, quote, !raw, false);
            }
            s.mark(s.i, end, TokenKind::String);
            s.i = end;
            continue;
        }
        if (c == u'@' && (s.i == 0 || s.at(s.i - 1) == u'\n' || s.at(s.i - 1).isSpace()) && isIdentStart(s.next())) {
            qsizetype end = s.i + 1;
            while (end < text.size() && (isIdentPart(text[end]) || text[end] == u'.'))
                ++end;
            s.mark(s.i, end, TokenKind::Function);
            s.i = end;
            continue;
        }
        if (isDigit(c) || (c == u'.' && isDigit(s.next()))) {
            const qsizetype end = s.number(s.i);
            s.mark(s.i, end, TokenKind::Number);
            s.i = end;
            continue;
        }
        if (isIdentStart(c) && c != u'$') {
            const qsizetype end = s.identEnd(s.i);
            const QStringView word = text.mid(s.i, end - s.i);
            const bool afterDot = s.i > 0 && text[s.i - 1] == u'.';
            TokenKind kind = TokenKind::Plain;
            if (prevWord == u"def")
                kind = TokenKind::Function;
            else if (prevWord == u"class")
                kind = TokenKind::ClassName;
            else if (!afterDot && inList(word, kPyControl))
                kind = TokenKind::Control;
            else if (!afterDot && (inList(word, kPyKeywords) || inList(word, kPyBooleans)))
                kind = TokenKind::Keyword;
            else if (s.at(s.skipSpaces(end)) == u'(')
                kind = TokenKind::Function;
            else if (afterDot)
                kind = TokenKind::Property;
            s.mark(s.i, end, kind);
            s.i = end;
            prevWord = word.toString();
            continue;
        }
        if (!c.isSpace())
            prevWord.clear();
        ++s.i;
    }
}

// ---- YAML -------------------------------------------------------------------------------------

bool yamlScalarKeyword(QStringView v)
{
    static constexpr const char *kWords[] = {"true", "false", "True", "False", "TRUE", "FALSE", "yes", "no",
                                                        "Yes",  "No",    "on",   "off",   "null", "Null", "NULL", "~"};
    return inList(v, kWords);
}

bool yamlNumber(QStringView v)
{
    if (v.isEmpty())
        return false;
    bool ok = false;
    (void)v.toDouble(&ok);
    if (ok)
        return true;
    return v.startsWith(u"0x") || v == u".inf" || v == u"-.inf" || v == u".nan";
}

void tokenizeYaml(QStringView text, std::vector<Token> &out)
{
    Scanner s(text, out);
    int blockIndent = -1; // indentation of a running block scalar (| or >), -1 when none
    while (!s.atEnd()) {
        const qsizetype lineStart = s.i;
        const qsizetype lineEnd = s.lineEnd(lineStart);
        qsizetype k = s.skipSpaces(lineStart);
        const int indent = int(k - lineStart);
        if (blockIndent >= 0) {
            if (k == lineEnd || indent > blockIndent) {
                s.mark(k, lineEnd, TokenKind::String);
                s.i = lineEnd + 1;
                continue;
            }
            blockIndent = -1;
        }
        const QStringView line = text.mid(k, lineEnd - k);
        if (line.startsWith(u"---") || line.startsWith(u"...") || line.startsWith(u'%')) {
            const qsizetype markEnd = line.startsWith(u'%') ? lineEnd : k + 3;
            s.mark(k, markEnd, TokenKind::Control);
            k = markEnd;
        }
        // Sequence markers.
        while (k < lineEnd && text[k] == u'-' && (k + 1 == lineEnd || text[k + 1] == u' ')) {
            s.mark(k, k + 1, TokenKind::Control);
            k = s.skipSpaces(k + 1);
        }
        // A key: up to ": " or ":" at the line's end, outside quotes.
        auto keyEnd = [&](qsizetype from) -> qsizetype {
            if (s.at(from) == u'"' || s.at(from) == u'\'') {
                const qsizetype e = s.quoted(from, s.at(from), s.at(from) == u'"', false);
                return s.at(e) == u':' && (e + 1 == lineEnd || text[e + 1] == u' ') ? e : -1;
            }
            if (s.at(from) == u'#' || s.at(from) == u'{' || s.at(from) == u'[')
                return -1;
            // Keys are short; a bounded look keeps long flow lines linear.
            for (qsizetype j = from; j < std::min(lineEnd, from + 1024); ++j) {
                if (text[j] == u'#' && j > from && text[j - 1] == u' ')
                    return -1;
                if (text[j] == u':' && (j + 1 == lineEnd || text[j + 1] == u' ' || text[j + 1] == u'\t'))
                    return j;
            }
            return -1;
        };
        const qsizetype ke = keyEnd(k);
        if (ke > k) {
            s.mark(k, ke, TokenKind::Property);
            k = s.skipSpaces(ke + 1);
        }
        // The value.
        while (k < lineEnd) {
            const QChar c = text[k];
            if (c == u'#' && (k == lineStart || text[k - 1].isSpace())) {
                s.mark(k, lineEnd, TokenKind::Comment);
                break;
            }
            if (c == u'"' || c == u'\'') {
                const qsizetype e = s.quoted(k, c, c == u'"', false);
                s.mark(k, e, TokenKind::String);
                k = e;
                continue;
            }
            if (c == u'&' || c == u'*') {
                qsizetype e = k + 1;
                while (e < lineEnd && !text[e].isSpace())
                    ++e;
                s.mark(k, e, TokenKind::Property);
                k = e;
                continue;
            }
            if (c == u'!') {
                qsizetype e = k + 1;
                while (e < lineEnd && !text[e].isSpace())
                    ++e;
                s.mark(k, e, TokenKind::Keyword);
                k = s.skipSpaces(e);
                continue;
            }
            if ((c == u'|' || c == u'>') && (k + 1 == lineEnd || QStringView(u"+-0123456789 #").indexOf(text[k + 1]) >= 0)) {
                s.mark(k, k + 1, TokenKind::Control);
                blockIndent = indent;
                ++k;
                continue;
            }
            if (QStringView(u"{}[],").indexOf(c) >= 0 || c.isSpace()) {
                ++k;
                continue;
            }
            // A plain scalar up to a comment, a flow indicator or the line's end.
            qsizetype e = k;
            while (e < lineEnd && QStringView(u"{}[],").indexOf(text[e]) < 0
                   && !(text[e] == u'#' && text[e - 1].isSpace()))
                ++e;
            qsizetype trimmed = e;
            while (trimmed > k && text[trimmed - 1].isSpace())
                --trimmed;
            const QStringView v = text.mid(k, trimmed - k);
            const qsizetype inner = keyEnd(k);
            if (inner > k && inner < trimmed) { // "- key: value" inside a flow or after a marker
                s.mark(k, inner, TokenKind::Property);
                k = inner + 1;
                continue;
            }
            s.mark(k, trimmed, yamlScalarKeyword(v) ? TokenKind::Keyword : yamlNumber(v) ? TokenKind::Number : TokenKind::String);
            k = e;
        }
        s.i = lineEnd + 1;
    }
}

// ---- Markdown ---------------------------------------------------------------------------------

// Longer lines get no inline marks: the searches below would grow with the square of the line.
constexpr qsizetype kInlineLineLimit = 10000;

void tokenizeMarkdownInline(Scanner &s, qsizetype from, qsizetype to)
{
    if (to - from > kInlineLineLimit)
        return;
    const QStringView text = s.t;
    qsizetype k = from;
    while (k < to) {
        const QChar c = text[k];
        if (c == u'`') {
            qsizetype ticks = k;
            while (ticks < to && text[ticks] == u'`')
                ++ticks;
            const QString fence(ticks - k, u'`');
            const qsizetype close = text.mid(0, to).indexOf(fence, ticks);
            if (close > 0) {
                s.mark(k, close + fence.size(), TokenKind::String);
                k = close + fence.size();
                continue;
            }
            k = ticks;
            continue;
        }
        if ((c == u'*' || c == u'_') && k + 1 < to && text[k + 1] == c) {
            const QString mark(2, c);
            const qsizetype close = text.mid(0, to).indexOf(mark, k + 2);
            if (close > k + 2) {
                s.mark(k, close + 2, TokenKind::Keyword);
                k = close + 2;
                continue;
            }
        }
        if (c == u'[') {
            const qsizetype close = text.mid(0, to).indexOf(u"](", k + 1);
            const qsizetype paren = close < 0 ? -1 : text.mid(0, to).indexOf(u')', close + 2);
            if (close > k && paren > close) {
                s.mark(k + 1, close, TokenKind::Property);
                s.mark(close + 2, paren, TokenKind::String);
                k = paren + 1;
                continue;
            }
        }
        ++k;
    }
}

void tokenizeMarkdown(QStringView text, std::vector<Token> &out)
{
    Scanner s(text, out);
    QString fence; // the open code fence, if any
    while (!s.atEnd()) {
        const qsizetype lineStart = s.i;
        const qsizetype lineEnd = s.lineEnd(lineStart);
        const qsizetype k = s.skipSpaces(lineStart);
        const QStringView line = text.mid(k, lineEnd - k);
        if (!fence.isEmpty()) {
            s.mark(lineStart, lineEnd, TokenKind::String);
            if (line.startsWith(fence))
                fence.clear();
        } else if (line.startsWith(u"```") || line.startsWith(u"~~~")) {
            fence = line.left(3).toString();
            s.mark(lineStart, lineEnd, TokenKind::String);
        } else if (line.startsWith(u'#')) {
            s.mark(k, lineEnd, TokenKind::Keyword);
        } else if (line.startsWith(u'>')) {
            s.mark(k, lineEnd, TokenKind::Comment);
        } else if (line == u"---" || line == u"***" || line == u"___") {
            s.mark(k, lineEnd, TokenKind::Control);
        } else {
            qsizetype body = k;
            if (line.size() >= 2 && QStringView(u"-*+").indexOf(line[0]) >= 0 && line[1] == u' ') {
                s.mark(k, k + 1, TokenKind::Control);
                body = k + 2;
            } else {
                qsizetype d = k;
                while (d < lineEnd && isDigit(text[d]))
                    ++d;
                if (d > k && d < lineEnd && (text[d] == u'.' || text[d] == u')')) {
                    s.mark(k, d + 1, TokenKind::Control);
                    body = d + 1;
                }
            }
            tokenizeMarkdownInline(s, body, lineEnd);
        }
        s.i = lineEnd + 1;
    }
}

} // namespace

void tokenizeJsonLine(QStringView line, std::vector<Token> &out)
{
    tokenizeJson(line, out);
}

std::vector<Token> tokenize(CodeLanguage language, QStringView text)
{
    std::vector<Token> out;
    switch (language) {
    case CodeLanguage::Json: tokenizeJson(text, out); break;
    case CodeLanguage::Shell: tokenizeShell(text, out); break;
    case CodeLanguage::JavaScript: JsTokenizer(text, out, false, false).run(); break;
    case CodeLanguage::TypeScript: JsTokenizer(text, out, true, false).run(); break;
    case CodeLanguage::Jsx: JsTokenizer(text, out, false, true).run(); break;
    case CodeLanguage::Tsx: JsTokenizer(text, out, true, true).run(); break;
    case CodeLanguage::Python: tokenizePython(text, out); break;
    case CodeLanguage::Yaml: tokenizeYaml(text, out); break;
    case CodeLanguage::Markdown: tokenizeMarkdown(text, out); break;
    }
    return out;
}

QString highlightedHtml(CodeLanguage language, QStringView code)
{
    const std::vector<Token> tokens = tokenize(language, code);
    QString html;
    html.reserve(code.size() * 2);
    // End of the code already written. For `a = 1` with one token at 4, length 1, "a = " goes out
    // uncoloured, then the span, and pos 5 leaves no tail. Overlapping tokens would repeat text.
    qsizetype pos = 0;
    for (const Token &t : tokens) {
        if (t.start > pos)
            html += htmlEscape(code.mid(pos, t.start - pos));
        // name() gives "#rrggbb", so the attribute needs no escaping.
        html += QStringLiteral("<span style=\"color:%1\">").arg(CodeScheme::color(t.kind).name());
        // Offsets count characters of the raw code, so each slice is cut first and escaped
        // afterwards.
        html += htmlEscape(code.mid(t.start, t.length));
        html += QLatin1String("</span>");
        pos = t.start + t.length;
    }
    if (pos < code.size())
        html += htmlEscape(code.mid(pos));
    return html;
}

} // namespace corvanta::ui
