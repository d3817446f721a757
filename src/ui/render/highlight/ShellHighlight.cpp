#include "ui/render/highlight/Languages.h"
#include "ui/render/highlight/Scanner.h"

namespace corvanta::ui::highlight {

namespace {

constexpr const char *kShellControl[] = {"if", "then", "else", "elif", "fi", "for", "while", "until", "do", "done", "case", "esac", "in",
    "function", "select", "return", "exit", "break", "continue", "time"};
constexpr const char *kShellBooleans[] = {"true", "false"};

} // namespace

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
        if (isDigit(s.at(k)) || s.at(k) == u'?' || s.at(k) == u'@' || s.at(k) == u'#' || s.at(k) == u'*' || s.at(k) == u'$'
            || s.at(k) == u'!')
            return k + 1;
        while (k < text.size() && (text[k].isLetterOrNumber() || text[k] == u'_'))
            ++k;
        return k;
    };
    while (!s.atEnd()) {
        const QChar c = s.cur();
        if (c == u'#' && (s.i == 0 || s.at(s.i - 1).isSpace())) {
            s.take(s.lineEnd(s.i), TokenKind::Comment);
            continue;
        }
        if (c == u'\'') {
            s.take(s.quoted(s.i, c, false, true), TokenKind::String);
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
            s.take(variable(s.i), TokenKind::Property);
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
            s.take(end, TokenKind::Property);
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
        s.take(end, kind);
        commandStart = kind == TokenKind::Control && word != u"in";
    }
}

} // namespace corvanta::ui::highlight
