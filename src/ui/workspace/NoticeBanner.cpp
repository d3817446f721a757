#include "ui/workspace/NoticeBanner.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvanta {

NoticeBanner::NoticeBanner(Tone tone, const QString &objectName, QWidget *parent) : QWidget(parent)
{
    setObjectName(objectName);
    setAttribute(Qt::WA_StyledBackground);
    // The theme draws the banner by its tone.
    setProperty("notice", tone == Tone::Error ? "error" : "warning");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(4);
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_label->setTextFormat(Qt::PlainText);
    column->addWidget(m_label);
    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("NoticeHint"));
    m_hint->setWordWrap(true);
    m_hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->hide();
    column->addWidget(m_hint);
    hide();
}

QString NoticeBanner::text() const { return m_label->text(); }

QString NoticeBanner::hint() const { return m_hint->isVisibleTo(this) ? m_hint->text() : QString(); }

void NoticeBanner::setHint(const QString &hint)
{
    m_hint->setText(hint);
    m_hint->setVisible(!hint.isEmpty());
}

void NoticeBanner::setText(const QString &text)
{
    m_label->setText(text);
    setVisible(!text.isEmpty());
}

} // namespace corvanta
