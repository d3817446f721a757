/*
 * Paints its text cut to the width at hand, so a layout may shrink the label to 40 pixels; text()
 * keeps the whole string.
 */
#include "ui/common/ElidedLabel.h"

#include <QPainter>

namespace corvanta::ui {

QSize ElidedLabel::minimumSizeHint() const { return QSize(40, QLabel::minimumSizeHint().height()); }

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
}

} // namespace corvanta::ui
