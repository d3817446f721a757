/*
 * Covers a host widget with a dimmed layer and a centred panel, and makes the host's other
 * children inert meanwhile. open disables them and remembers which ones, and close enables exactly
 * those again. An event filter on the host keeps the geometry in step while the overlay is open.
 */
#include "ui/workspace/ModalOverlay.h"

#include "ui/common/Theme.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace corvanta {

ModalOverlay::ModalOverlay(QWidget *host) : QWidget(host), m_host(host)
{
    // Nothing is erased before painting, so the host shows through the translucent fill.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("ModalPanel"));
    m_panel->setProperty("card", true);
    m_panel->setAttribute(Qt::WA_StyledBackground);
    hide();
    host->installEventFilter(this);
}

void ModalOverlay::open()
{
    if (m_open)
        return;
    m_open = true;
    // Everything beside the overlay in its host stops taking input until it closes; a modal
    // opened from another one shares its host, so the first one waits beneath it.
    m_blocked.clear();
    for (QObject *child : m_host->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        // Widgets already disabled are left out, since close would otherwise enable them. Separate
        // windows and hidden children are skipped too.
        if (w && w != this && !w->isWindow() && !w->isHidden() && w->isEnabled()) {
            w->setEnabled(false);
            m_blocked.append(w);
        }
    }
    relayout();
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
    opened();
    emit openChanged(true);
}

void ModalOverlay::close()
{
    if (!m_open)
        return;
    m_open = false;
    hide();
    for (const QPointer<QWidget> &w : std::as_const(m_blocked))
        if (w)
            w->setEnabled(true);
    m_blocked.clear();
    emit openChanged(false);
}

void ModalOverlay::relayout()
{
    setGeometry(m_host->rect());
    // The panel is never larger than the host. A 600x400 panel in a 1280x832 host lands at (340,
    // 216).
    const QSize size = panelSize(m_host->size()).boundedTo(m_host->size());
    m_panel->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize && m_open)
        relayout();
    return QWidget::eventFilter(watched, event);
}

void ModalOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, ui::Theme::instance().isDark() ? 150 : 110));
}

void ModalOverlay::mousePressEvent(QMouseEvent *event)
{
    // Both the panel's geometry and the position are in overlay coordinates.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        close();
    event->accept();
}

void ModalOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace corvanta
