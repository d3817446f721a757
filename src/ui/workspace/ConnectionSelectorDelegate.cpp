#include "ui/workspace/ConnectionSelectorDelegate.h"

#include "ui/common/Theme.h"

#include <QPainter>

namespace corvanta {

namespace {

constexpr int kLiveDot = 7;

} // namespace

void ConnectionSelectorDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString name = opt.text;
    opt.text.clear();
    QStyle *style = opt.widget ? opt.widget->style() : nullptr;
    if (style)
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const auto &t = ui::Theme::instance().tokens();
    const QRect r = opt.rect.adjusted(10, 0, -10, 0);
    painter->save();
    if (index.data(ConnectionSelectorDelegate::kLiveRole).toBool()) {
        // Connected: a green dot at the right end, as the connections list has it.
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(t.success);
        painter->drawEllipse(QRect(r.right() - kLiveDot, r.center().y() - kLiveDot / 2, kLiveDot, kLiveDot));
    }
    painter->setPen(opt.state & QStyle::State_Enabled ? t.foreground : t.mutedForeground);
    const QString elided = opt.fontMetrics.elidedText(name, Qt::ElideRight, 200);
    painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, elided);
    const QString transport = index.data(ConnectionSelectorDelegate::kTransportRole).toString();
    if (!transport.isEmpty()) {
        QFont small = opt.font;
        small.setPointSizeF(small.pointSizeF() - 1.5);
        painter->setFont(small);
        painter->setPen(t.mutedForeground);
        const int x = r.left() + opt.fontMetrics.horizontalAdvance(elided) + 8;
        painter->drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, transport);
    }
    painter->restore();
}

QSize ConnectionSelectorDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(qMax(s.height(), 30));
    return s;
}

} // namespace corvanta
