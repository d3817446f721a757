#include "ui/workspace/DockHandle.h"

#include "ui/common/Theme.h"
#include "ui/workspace/EventsPanelDock.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace corvanta {

namespace {
constexpr int kGripHeight = 40;
constexpr int kGripWidth = 4;
} // namespace

DockHandle::DockHandle(EventsPanelDock *dock, QWidget *parent) : QWidget(parent), m_dock(dock)
{
    setObjectName(QStringLiteral("eventsDockHandle"));
    setFixedWidth(EventsPanelDock::kHandleWidth);
    setCursor(Qt::SplitHCursor);
    setAttribute(Qt::WA_Hover);
    setToolTip(QStringLiteral("Drag to resize"));
    setAccessibleName(QStringLiteral("Resize events panel"));
}

void DockHandle::paintEvent(QPaintEvent *)
{
    const ui::ThemeTokens &t = ui::Theme::instance().tokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor grip = m_hovered || m_dock->isDragging() ? t.mutedForeground : t.border;
    if (m_dock->progress() >= 1.0)
        grip = t.primary;
    const QRectF bar((width() - kGripWidth) / 2.0, (height() - kGripHeight) / 2.0, kGripWidth, kGripHeight);
    QPainterPath path;
    path.addRoundedRect(bar, kGripWidth / 2.0, kGripWidth / 2.0);
    p.fillPath(path, grip);
}

void DockHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_lastX = int(event->globalPosition().x());
    m_dock->beginDrag(m_lastX);
    event->accept();
}

void DockHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dock->isDragging())
        return;
    m_lastX = int(event->globalPosition().x());
    m_dock->moveDrag(m_lastX);
}

void DockHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dock->isDragging())
        return;
    m_lastX = int(event->globalPosition().x());
    m_dock->endDrag(m_lastX);
}

bool DockHandle::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
        m_hovered = true;
        m_dock->placeChrome();
        update();
        break;
    case QEvent::HoverLeave:
        m_hovered = false;
        m_dock->placeChrome();
        update();
        break;
    case QEvent::UngrabMouse:
    case QEvent::Hide:
        // A drag that loses the pointer ends like a release where it last was.
        if (m_dock->isDragging())
            m_dock->endDrag(m_lastX);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

} // namespace corvanta
