#pragma once

#include <QLabel>
#include <QString>

namespace corvanta::ui {

enum class BadgeLook { Muted, Outline, Success, Warning, Primary };

// A small pill-shaped label in one of the five looks.
QLabel *makeBadge(const QString &text, BadgeLook look = BadgeLook::Muted, QWidget *parent = nullptr);
// A badge that may get narrower than its text: it then paints the text cut with an ellipsis;
// text() and the tooltip keep the whole.
QLabel *makeElidedBadge(const QString &text, BadgeLook look = BadgeLook::Muted, QWidget *parent = nullptr);
// The text as a badge paints it: its text(), or for an elided badge, what fits.
QString badgeShownText(const QLabel *badge);
void setBadgeLook(QLabel *label, BadgeLook look);

// A section heading inside a view: small, semibold, upper-case, letter-spaced, muted.
QLabel *makeSectionHeading(const QString &text, QWidget *parent = nullptr);

} // namespace corvanta::ui
