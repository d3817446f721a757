#include "ui/common/EmptyState.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvanta::ui {

EmptyState::EmptyState(const QString &title, const QString &hint, QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(kMinimumHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(4);
    layout->addStretch(1);

    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("emptyStateTitle"));
    m_title->setProperty("muted", true);
    m_title->setProperty("textStyle", "label");
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);

    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("emptyStateHint"));
    m_hint->setProperty("muted", true);
    m_hint->setProperty("textStyle", "note");
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    m_hint->setMaximumWidth(kHintMaximumWidth);
    // A centred label would wrap at its own guess of a width. Between two stretches it takes the
    // whole width up to its maximum, without holding the state to a minimum width of its own
    // (a width copied from the state's own size kept a scroll area resizing it for ever).
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    m_hint->setSizePolicy(policy);
    auto *hintRow = new QHBoxLayout;
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(0);
    hintRow->addStretch(1);
    hintRow->addWidget(m_hint, 1000);
    hintRow->addStretch(1);
    layout->addLayout(hintRow);
    layout->addStretch(1);
    setHint(hint);
}

QString EmptyState::title() const { return m_title->text(); }
QString EmptyState::hint() const { return m_hint->text(); }

void EmptyState::setTitle(const QString &title) { m_title->setText(title); }

void EmptyState::setHint(const QString &hint)
{
    m_hint->setText(hint);
    m_hint->setVisible(!hint.isEmpty());
}

} // namespace corvanta::ui
