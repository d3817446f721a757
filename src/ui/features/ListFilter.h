#pragma once

#include "core/Json.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace corvanta::ui {

// What a list item is searched by: its name, title and description, case-folded once per load so
// that a keystroke only has to search.
QString filterHaystack(const Json &item);
// The typed text as it is searched for: trimmed and case-folded. Empty matches everything.
QString filterNeedle(const QString &typed);
inline bool filterMatches(const QString &haystack, const QString &needle) { return needle.isEmpty() || haystack.contains(needle); }

// Shows the widgets whose "filterText" property (a haystack) holds the needle and hides the
// others; returns how many show.
template<typename List> int filterWidgets(const List &widgets, const QString &needle)
{
    int shown = 0;
    for (QWidget *w : widgets) {
        const bool match = filterMatches(w->property("filterText").toString(), needle);
        w->setVisible(match);
        shown += match;
    }
    return shown;
}

// The filter field above a feature list, with a line saying so when nothing matches.
class ListFilter : public QWidget
{
    Q_OBJECT
public:
    // `noun` names the items in the placeholder and the no-match line ("tools").
    explicit ListFilter(const QString &noun, QWidget *parent = nullptr);

    QLineEdit *edit() const { return m_edit; }
    QLabel *noMatchLabel() const { return m_noMatch; }
    QString needle() const { return m_needle; }
    // Shows "No <noun> match" while a filter hides every one of a non-empty list.
    void setShownCount(int shown, int total);

signals:
    void needleChanged(const QString &needle);
    // Down or Enter in the field: the list takes over.
    void listRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_noun;
    QString m_needle;
    QLineEdit *m_edit;
    QLabel *m_noMatch;
};

} // namespace corvanta::ui
