#include "ui/render/highlight/Languages.h"
#include "ui/render/highlight/Scanner.h"

namespace corvanta::ui::highlight {

namespace {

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

} // namespace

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

} // namespace corvanta::ui::highlight
