#pragma once

#include <QStyledItemDelegate>

namespace corvanta {

// Server icon, name cut to one line, green dot when connected, transport badge. The item's data:
// the configuration's id, its transport badge text, whether it is connected.
class ConnectionItemDelegate : public QStyledItemDelegate
{
public:
    static constexpr int kIdRole = Qt::UserRole;
    static constexpr int kTransportRole = Qt::UserRole + 1;
    static constexpr int kConnectedRole = Qt::UserRole + 2;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace corvanta
