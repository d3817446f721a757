#include "ui/render/highlight/Languages.h"
#include "ui/render/highlight/Scanner.h"

namespace corvanta::ui::highlight {

void tokenizeJson(QStringView text, std::vector<Token> &out)
{
    Scanner s(text, out);
    while (!s.atEnd()) {
        const QChar c = s.cur();
        if (c == u'"') {
            const qsizetype end = s.quoted(s.i, u'"', true, false);
            const qsizetype after = s.skipSpaces(end);
            s.take(end, s.at(after) == u':' ? TokenKind::Property : TokenKind::String);
        } else if (isDigit(c) || (c == u'-' && isDigit(s.next()))) {
            s.take(s.number(c == u'-' ? s.i + 1 : s.i), TokenKind::Number);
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

} // namespace corvanta::ui::highlight
