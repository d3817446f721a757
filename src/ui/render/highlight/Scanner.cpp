#include "ui/render/highlight/Scanner.h"

namespace corvanta::ui::highlight {

qsizetype Scanner::number(qsizetype from) const
{
    qsizetype k = from;
    if (at(k) == u'0'
        && (at(k + 1) == u'x' || at(k + 1) == u'X' || at(k + 1) == u'b' || at(k + 1) == u'B' || at(k + 1) == u'o' || at(k + 1) == u'O')) {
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
    if ((at(k) == u'e' || at(k) == u'E') && (isDigit(at(k + 1)) || ((at(k + 1) == u'+' || at(k + 1) == u'-') && isDigit(at(k + 2))))) {
        k += 2;
        while (k < t.size() && isDigit(t[k]))
            ++k;
    }
    if (at(k) == u'n' || at(k) == u'j' || at(k) == u'J' || at(k) == u'L')
        ++k;
    return k;
}

} // namespace corvanta::ui::highlight
