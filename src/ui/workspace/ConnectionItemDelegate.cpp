#include "ui/workspace/ConnectionItemDelegate.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace corvanta {

void ConnectionItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString name = opt.text;
    opt.text.clear();
    opt.icon = QIcon();
    if (QStyle *style = opt.widget ? opt.widget->style() : nullptr)
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const auto &t = ui::Theme::instance().tokens();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QRect r = opt.rect.adjusted(10, 0, -8, 0);
    const qreal dpr = opt.widget ? opt.widget->devicePixelRatioF() : 1.0;
    painter->drawPixmap(QRect(r.left(), r.center().y() - 7, 14, 14), ui::iconPixmap(QStringLiteral("server"), t.mutedForeground, 14, dpr));
    r.setLeft(r.left() + 22);
    // Badge at the right.
    QFont small = opt.font;
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 2));
    small.setWeight(QFont::Medium);
    const QFontMetrics sm(small);
    const QString badge = index.data(kTransportRole).toString();
    const int bw = sm.horizontalAdvance(badge) + 12;
    const QRect badgeRect(r.right() - bw, r.center().y() - 8, bw, 16);
    QPainterPath pill;
    pill.addRoundedRect(badgeRect, 7, 7);
    painter->fillPath(pill, t.muted);
    painter->setFont(small);
    painter->setPen(t.mutedForeground);
    painter->drawText(badgeRect, Qt::AlignCenter, badge);
    r.setRight(badgeRect.left() - 8);
    if (index.data(kConnectedRole).toBool()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(t.success);
        painter->drawEllipse(QPointF(r.right() - 3, r.center().y() + 0.5), 3.5, 3.5);
        r.setRight(r.right() - 14);
    }
    painter->setFont(opt.font);
    painter->setPen(t.foreground);
    painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, opt.fontMetrics.elidedText(name, Qt::ElideRight, r.width()));
    painter->restore();
}

QSize ConnectionItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    return QSize(100, std::max(s.height(), 34)); // width follows the list, never the name
}

} // namespace corvanta
