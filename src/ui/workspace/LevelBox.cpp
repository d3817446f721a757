#include "ui/workspace/LevelBox.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace corvanta {

void LevelBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
    const QRect arrow(width() - 20, (height() - 12) / 2, 12, 12);
    painter.drawPixmap(
        arrow, ui::iconPixmap(QStringLiteral("chevron-down"), ui::Theme::instance().tokens().mutedForeground, 12, devicePixelRatioF()));
}

} // namespace corvanta
