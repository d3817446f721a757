#include "ui/render/highlight/Languages.h"
#include "ui/render/highlight/Scanner.h"

namespace corvanta::ui::highlight {

namespace {

constexpr const char *kJsControl[] = {"if", "else", "for", "while", "do", "switch", "case", "break", "continue", "return", "throw", "try",
    "catch", "finally", "import", "export", "from", "default", "await", "yield", "as", "with", "goto"};
constexpr const char *kJsKeywords[] = {"const", "let", "var", "function", "class", "extends", "new", "this", "typeof", "instanceof", "in",
    "of", "delete", "void", "async", "static", "get", "set", "super", "debugger", "enum", "null", "undefined"};
constexpr const char *kJsBooleans[] = {"true", "false"};
constexpr const char *kTsKeywords[] = {"interface", "type", "implements", "private", "public", "protected", "readonly", "namespace",
    "declare", "abstract", "keyof", "infer", "is", "satisfies", "module", "any", "string", "number", "boolean", "never", "unknown",
    "object", "symbol", "bigint", "asserts", "override"};
// After these words an expression starts, so "/" begins a regular expression and "<" a JSX tag.
constexpr const char *kExpressionWords[] = {
    "return", "typeof", "case", "do", "else", "in", "of", "new", "delete", "void", "throw", "yield"};

class JsTokenizer
{
public:
    JsTokenizer(QStringView text, std::vector<Token> &out, bool typescript, bool jsx) : s(text, out), ts(typescript), jsx(jsx) { }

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
                s.take(s.lineEnd(s.i), TokenKind::Comment);
                continue;
            }
            if (c == u'/' && s.next() == u'*') {
                const qsizetype close = s.t.indexOf(u"*/", s.i + 2);
                const qsizetype end = close < 0 ? s.t.size() : close + 2;
                s.take(end, TokenKind::Comment);
                continue;
            }
            if (c == u'"' || c == u'\'') {
                const qsizetype end = s.quoted(s.i, c, true, false);
                const qsizetype after = s.skipSpaces(end);
                s.take(end, s.at(after) == u':' && isKeyPosition() ? TokenKind::Property : TokenKind::String);
                exprStart = false;
                continue;
            }
            if (c == u'`') {
                s.take(s.quoted(s.i, c, true, true), TokenKind::String);
                exprStart = false;
                continue;
            }
            if (c == u'/' && exprStart) {
                const qsizetype end = regexEnd(s.i);
                if (end > 0) {
                    s.take(end, TokenKind::Regex);
                    exprStart = false;
                    continue;
                }
            }
            if (jsx && c == u'<' && exprStart && depth < kMaxDepth && (isIdentStart(s.next()) || s.next() == u'>')) {
                element(depth + 1);
                exprStart = false;
                continue;
            }
            if (isDigit(c) || (c == u'.' && isDigit(s.next()))) {
                s.take(s.number(s.i), TokenKind::Number);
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
                s.take(s.quoted(s.i, c, false, true), TokenKind::String);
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
                s.take(end, TokenKind::Property);
                continue;
            }
            ++s.i;
        }
        return false;
    }
};

} // namespace

void tokenizeJavaScript(QStringView text, std::vector<Token> &out, bool typescript, bool jsx)
{
    JsTokenizer(text, out, typescript, jsx).run();
}

} // namespace corvanta::ui::highlight
