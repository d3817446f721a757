#include "ui/render/highlight/Languages.h"
#include "ui/render/highlight/Scanner.h"

#include <algorithm>

namespace corvanta::ui::highlight {

namespace {

bool yamlScalarKeyword(QStringView v)
{
    static constexpr const char *kWords[] = {
        "true", "false", "True", "False", "TRUE", "FALSE", "yes", "no", "Yes", "No", "on", "off", "null", "Null", "NULL", "~"};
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

} // namespace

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
            while (e < lineEnd && QStringView(u"{}[],").indexOf(text[e]) < 0 && !(text[e] == u'#' && text[e - 1].isSpace()))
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

} // namespace corvanta::ui::highlight
