#pragma once

#include <QLabel>
#include <QString>

namespace corvanta::ui {

enum class BadgeLook { Muted, Outline, Success, Warning, Primary };

// A small pill-shaped label in one of the five looks.
QLabel *makeBadge(const QString &text, BadgeLook look = BadgeLook::Muted, QWidget *parent = nullptr);
// A badge that may get narrower than its text: it then ends in an ellipsis and its tooltip has the whole text.
QLabel *makeElidedBadge(const QString &text, BadgeLook look = BadgeLook::Muted, QWidget *parent = nullptr);
// The whole text of a badge, elided or not.
QString badgeText(const QLabel *badge);
void setBadgeLook(QLabel *label, BadgeLook look);

// A section heading inside a view: small, semibold, upper-case, letter-spaced, muted.
QLabel *makeSectionHeading(const QString &text, QWidget *parent = nullptr);

} // namespace corvanta::ui
