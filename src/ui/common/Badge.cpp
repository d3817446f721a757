#include "ui/common/Badge.h"

#include <QStyle>

namespace corvanta::ui {

namespace {
const char *lookName(BadgeLook look)
{
    switch (look) {
    case BadgeLook::Muted: return "muted";
    case BadgeLook::Outline: return "outline";
    case BadgeLook::Success: return "success";
    case BadgeLook::Warning: return "warning";
    case BadgeLook::Primary: return "primary";
    }
    return "muted";
}
} // namespace

void setBadgeLook(QLabel *label, BadgeLook look)
{
    label->setProperty("badge", QString::fromLatin1(lookName(look)));
    label->style()->unpolish(label);
    label->style()->polish(label);
}

QLabel *makeBadge(const QString &text, BadgeLook look, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("badge", QString::fromLatin1(lookName(look)));
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); // a pill is never cut
    return label;
}

QLabel *makeSectionHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text.toUpper(), parent);
    label->setProperty("heading", true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace corvanta::ui
