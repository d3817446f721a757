/*
 * Lets the combo box paint itself, then draws a chevron over it in the current theme's colour.
 */
#include "ui/common/ChevronComboBox.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QPainter>

namespace corvanta::ui {

void ChevronComboBox::paintEvent(QPaintEvent *event)
{
    QComboBox::paintEvent(event);
    QPainter p(this);
    const QPixmap chevron = iconPixmap(QStringLiteral("chevron-down"), Theme::instance().tokens().mutedForeground, 16, devicePixelRatioF());
    // At 200 by 36 the icon's corner is at (174, 10).
    p.drawPixmap(QPointF(width() - 16 - 10, (height() - 16) / 2.0), chevron);
}

} // namespace corvanta::ui
