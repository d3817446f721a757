#include "ui/common/Badge.h"

#include <QEvent>
#include <QStyle>

#include <algorithm>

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

class ElidedBadge : public QLabel
{
public:
    ElidedBadge(const QString &text, QWidget *parent) : QLabel(text, parent), m_full(text)
    {
        setToolTip(text);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    QString fullText() const { return m_full; }
    QSize sizeHint() const override { return QSize(paddingWidth() + fontMetrics().horizontalAdvance(m_full), QLabel::sizeHint().height()); }
    QSize minimumSizeHint() const override { return QSize(paddingWidth() + fontMetrics().horizontalAdvance(QStringLiteral("m…")), QLabel::sizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            refit();
    }

private:
    // What the style's border and padding take around the text.
    int paddingWidth() const
    {
        ensurePolished();
        return (width() - contentsRect().width()) + 2 * margin();
    }
    void refit()
    {
        const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, contentsRect().width() - 2 * margin()));
        if (shown != text())
            QLabel::setText(shown);
    }
    QString m_full;
};

} // namespace

QString badgeText(const QLabel *badge)
{
    if (auto *elided = dynamic_cast<const ElidedBadge *>(badge))
        return elided->fullText();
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
