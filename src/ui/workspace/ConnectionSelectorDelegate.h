#pragma once

#include <QStyledItemDelegate>

namespace corvanta {

// Name cut at 200 px, then the transport label in muted type; a green dot when connected. The
// item's data: the configuration's id, its transport label, whether it is connected.
class ConnectionSelectorDelegate : public QStyledItemDelegate
{
public:
    static constexpr int kIdRole = Qt::UserRole;
    static constexpr int kTransportRole = Qt::UserRole + 1;
    static constexpr int kLiveRole = Qt::UserRole + 2;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace corvanta
