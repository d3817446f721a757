/*
 * Builds pill labels and section headings whose look is chosen by dynamic properties that style
 * sheet rules can match. The elided variant stays behind a plain QLabel pointer, and
 * badgeShownText finds it again by a cast. Its paint and its shown text share one calculation, so
 * both agree on where the text is cut.
 */
#include "ui/common/Badge.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace corvanta::ui {

namespace {
const char *lookName(BadgeLook look)
{
    switch (look) {
    case BadgeLook::Muted:
        return "muted";
    case BadgeLook::Outline:
        return "outline";
    case BadgeLook::Success:
        return "success";
    case BadgeLook::Warning:
        return "warning";
    case BadgeLook::Primary:
        return "primary";
    }
    // Reached only by a value outside the enumeration; leaving out a default case lets compilers
    // warn about a look not handled.
    return "muted";
}

class ElidedBadge : public QLabel
{
public:
    ElidedBadge(const QString &text, QWidget *parent) : QLabel(text, parent)
    {
        setToolTip(text);
        // Maximum makes the size hint the upper limit while letting a layout shrink the badge to
        // minimumSizeHint.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    QSize minimumSizeHint() const override
    {
        const QSize full = QLabel::minimumSizeHint();
        const int textWidth = fontMetrics().horizontalAdvance(text());
        // Swaps the full text's width for that of one letter and an ellipsis, keeping the space
        // around it. With a full width of 60, a text of 44 and a replacement of 18, the minimum is
        // 34.
        return QSize(full.width() - textWidth + fontMetrics().horizontalAdvance(QStringLiteral("m\u2026")), full.height());
    }
    // The text as painted: cut with an ellipsis when the badge is narrower than it.
    QString shownText() const { return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width()); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const QString shown = shownText();
        if (shown == text()) {
            QLabel::paintEvent(event);
            return;
        }
        // As QLabel paints, with the cut text.
        QPainter painter(this);
        drawFrame(&painter);
        style()->drawItemText(&painter, textRect(), int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }

private:
    QRect textRect() const { return contentsRect().adjusted(margin(), margin(), -margin(), -margin()); }
};

} // namespace

QString badgeShownText(const QLabel *badge)
{
    // The badge must not be null: a failed cast falls through to badge->text().
    if (auto *elided = dynamic_cast<const ElidedBadge *>(badge))
        return elided->shownText();
    return badge->text();
}

QLabel *makeElidedBadge(const QString &text, BadgeLook look, QWidget *parent)
{
    auto *label = new ElidedBadge(text, parent);
    label->setProperty("badge", QString::fromLatin1(lookName(look)));
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setBadgeLook(QLabel *label, BadgeLook look)
{
    label->setProperty("badge", QString::fromLatin1(lookName(look)));
    // Changing a property doesn't make Qt match the style sheet rules again; polishing anew does.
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
    // The label stores the upper-case form, so text() doesn't return the string passed in.
    auto *label = new QLabel(text.toUpper(), parent);
    label->setProperty("heading", true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace corvanta::ui
