#include "ui/workspace/DockIndicator.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/workspace/EventsPanelDock.h"

#include <QPainter>

namespace corvanta {

DockIndicator::DockIndicator(EventsPanelDock *dock, QWidget *parent) : QWidget(parent), m_dock(dock)
{
    setObjectName(QStringLiteral("eventsDockIndicator"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(EventsPanelDock::kIndicatorSize + kIndicatorShift, EventsPanelDock::kIndicatorSize);
}

void DockIndicator::paintEvent(QPaintEvent *)
{
    const EventsPanelDock::IndicatorLook l = m_dock->indicatorLook();
    if (l.opacity <= 0)
        return;
    const ui::ThemeTokens &t = ui::Theme::instance().tokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(l.opacity);
    const double size = EventsPanelDock::kIndicatorSize;
    p.translate(l.shift + size / 2, size / 2);
    p.scale(l.scale, l.scale);
    const QRectF circle(-size / 2 + 0.5, -size / 2 + 0.5, size - 1, size - 1);
    p.setPen(QPen(l.accent ? t.primary : t.border, 1));
    p.setBrush(l.accent ? t.accent : t.card);
    p.drawEllipse(circle);
    const int iconSize = 16;
    const QPixmap pixmap = ui::iconPixmap(l.icon, l.accent ? t.primary : t.mutedForeground, iconSize, devicePixelRatioF());
    p.drawPixmap(QPointF(-iconSize / 2.0, -iconSize / 2.0), pixmap);
}

} // namespace corvanta
