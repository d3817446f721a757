#include "ui/render/highlight/Languages.h"
#include "ui/render/highlight/Scanner.h"

namespace corvanta::ui::highlight {

namespace {

constexpr const char *kPyControl[] = {"if", "elif", "else", "for", "while", "try", "except", "finally", "with", "return", "yield", "import",
    "from", "as", "raise", "break", "continue", "pass", "await", "match"};
constexpr const char *kPyKeywords[] = {
    "def", "class", "and", "or", "not", "in", "is", "lambda", "global", "nonlocal", "del", "assert", "async", "None", "self"};
constexpr const char *kPyBooleans[] = {"True", "False"};

} // namespace

void tokenizePython(QStringView text, std::vector<Token> &out)
{
    Scanner s(text, out);
    QString prevWord;
    while (!s.atEnd()) {
        const QChar c = s.cur();
        if (c == u'#') {
            s.take(s.lineEnd(s.i), TokenKind::Comment);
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
            s.take(end, TokenKind::String);
            continue;
        }
        if (c == u'@' && (s.i == 0 || s.at(s.i - 1) == u'\n' || s.at(s.i - 1).isSpace()) && isIdentStart(s.next())) {
            qsizetype end = s.i + 1;
            while (end < text.size() && (isIdentPart(text[end]) || text[end] == u'.'))
                ++end;
            s.take(end, TokenKind::Function);
            continue;
        }
        if (isDigit(c) || (c == u'.' && isDigit(s.next()))) {
            s.take(s.number(s.i), TokenKind::Number);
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
            s.take(end, kind);
            prevWord = word.toString();
            continue;
        }
        if (!c.isSpace())
            prevWord.clear();
        ++s.i;
    }
}

} // namespace corvanta::ui::highlight
