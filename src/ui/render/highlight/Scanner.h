#pragma once

#include "ui/render/highlight/Token.h"

#include <QStringView>

#include <cstddef>
#include <vector>

// The shared machinery of the hand-written tokenizers: character classes, word lists and a cursor
// over the text that records non-overlapping spans.
namespace corvanta::ui::highlight {

inline bool isDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }
inline bool isAsciiAlpha(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}
inline bool isIdentStart(QChar c) { return c.isLetter() || c == u'_' || c == u'$'; }
inline bool isIdentPart(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

template<std::size_t N> bool inList(QStringView word, const char *const (&list)[N])
{
    for (const char *w : list) {
        if (word == QLatin1String(w))
            return true;
    }
    return false;
}

class Scanner
{
public:
    Scanner(QStringView text, std::vector<Token> &out) : t(text), tokens(out) { }

    QStringView t;
    std::vector<Token> &tokens;
    qsizetype i = 0;

    bool atEnd() const { return i >= t.size(); }
    QChar at(qsizetype k) const { return k < t.size() && k >= 0 ? t[k] : QChar(); }
    QChar cur() const { return at(i); }
    QChar next(qsizetype d = 1) const { return at(i + d); }
    // Adjacent spans of one kind merge; plain text gets no span.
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
    // Marks from the cursor to `end` and moves the cursor there.
    void take(qsizetype end, TokenKind kind)
    {
        mark(i, end, kind);
        i = end;
    }
    qsizetype lineEnd(qsizetype from) const
    {
        qsizetype k = from;
        while (k < t.size() && t[k] != u'\n')
            ++k;
        return k;
    }
    // A quoted string starting at `from`; stops at the closing quote or, unless multiline, the line's end.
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
    qsizetype number(qsizetype from) const;
};

} // namespace corvanta::ui::highlight
