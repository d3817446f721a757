#include "ui/workspace/ConnectionSelector.h"

#include "connections/ConnectionStore.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/workspace/ConnectionSelectorDelegate.h"

#include <QAbstractItemView>
#include <QListView>
#include <QStandardItemModel>
#include <QStylePainter>

#include <algorithm>

namespace corvanta {

QString transportLabel(const QString &transport)
{
    if (transport == QLatin1String("stdio"))
        return QStringLiteral("STDIO");
    if (transport == QLatin1String("sse"))
        return QStringLiteral("SSE");
    if (transport == QLatin1String("streamable-http"))
        return QStringLiteral("HTTP");
    return transport;
}

ConnectionSelector::ConnectionSelector(ConnectionStore *store, QWidget *parent) : QComboBox(parent), m_store(store)
{
    setObjectName(QStringLiteral("ConnectionSelector"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumWidth(kWidth);
    // Never measure every item for a size hint (a long list would stall each refresh).
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(20);
    setItemDelegate(new ConnectionSelectorDelegate(this));
    // Rows are one line each: the list is laid out from one row's size, not by measuring
    // thousands of names whenever the style changes.
    if (auto *list = qobject_cast<QListView *>(view()))
        list->setUniformItemSizes(true);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString id = itemData(index, ConnectionSelectorDelegate::kIdRole).toString();
        if (!id.isEmpty())
            m_store->setActiveConfig(id);
    });
    connect(store, &ConnectionStore::changed, this, &ConnectionSelector::refresh);
    refresh();
}

QSize ConnectionSelector::sizeHint() const { return {kWidth, QComboBox::sizeHint().height()}; }

QSize ConnectionSelector::minimumSizeHint() const { return {kMinWidth, QComboBox::minimumSizeHint().height()}; }

bool ConnectionSelector::isMarkedLive(int index) const { return itemData(index, ConnectionSelectorDelegate::kLiveRole).toBool(); }

QString ConnectionSelector::closedText() const
{
    const ConnectionConfig *active = m_store->activeConfig();
    return active && !active->name().isEmpty() ? active->name() : QStringLiteral("Select a connection");
}

void ConnectionSelector::refresh()
{
    if (m_refreshing)
        return;
    const auto &configs = m_store->configs();
    // Most changes (a keystroke in an editor, a runtime) leave the items as they are; rebuilding
    // thousands of items each time would hold the GUI thread.
    QStringList shown;
    shown.reserve(configs.size() + 1);
    shown.append(m_store->activeConfigId().value_or(QString()));
    const auto &runtimes = m_store->runtimes();
    const auto isLive = [&runtimes](const QString &id) {
        const auto it = runtimes.constFind(id);
        return it != runtimes.constEnd() && it->status == ConnectionStatus::Connected;
    };
    for (const ConnectionConfig &c : configs)
        shown.append(c.id() + QLatin1Char('\n') + c.displayName() + QLatin1Char('\n') + c.transport()
            + (isLive(c.id()) ? QStringLiteral("\nlive") : QString()));
    if (shown == m_shown && count() > 0)
        return;
    m_shown = std::move(shown);
    m_refreshing = true;
    // The open list keeps the user's place across a change in the background.
    const bool open = view()->isVisible();
    const QString highlighted = open ? view()->currentIndex().data(ConnectionSelectorDelegate::kIdRole).toString() : QString();
    const int highlightedRow = open ? view()->currentIndex().row() : -1;
    clear();
    if (configs.isEmpty()) {
        addItem(QStringLiteral("No connections yet"));
        if (auto *items = qobject_cast<QStandardItemModel *>(model()))
            items->item(0)->setEnabled(false);
    }
    int current = -1;
    for (int i = 0; i < configs.size(); ++i) {
        const ConnectionConfig &c = configs[i];
        addItem(c.displayName());
        setItemData(i, c.id(), ConnectionSelectorDelegate::kIdRole);
        setItemData(i, transportLabel(c.transport()), ConnectionSelectorDelegate::kTransportRole);
        const bool live = isLive(c.id());
        setItemData(i, live, ConnectionSelectorDelegate::kLiveRole);
        setItemData(i, live ? c.displayName() + QStringLiteral(" (connected)") : c.displayName(), Qt::ToolTipRole);
        if (m_store->activeConfigId() == c.id())
            current = i;
    }
    setCurrentIndex(current);
    if (open && count() > 0) {
        int row = highlighted.isEmpty() ? -1 : findData(highlighted, ConnectionSelectorDelegate::kIdRole);
        if (row < 0) // that configuration went: the row that took its place
            row = std::clamp(highlightedRow, 0, count() - 1);
        view()->setCurrentIndex(model()->index(row, modelColumn()));
    }
    const ConnectionConfig *active = m_store->activeConfig();
    setToolTip(active ? active->displayName() : QStringLiteral("Select a connection"));
    m_refreshing = false;
    update();
}

void ConnectionSelector::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // Leaves room for the chevron; the selector narrows in a short top bar.
    opt.currentText = fontMetrics().elidedText(closedText(), Qt::ElideRight, std::max(0, width() - 52));
    opt.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
    // The style sheet leaves the drop-down without an arrow; draw the chevron here.
    const QRect arrow(width() - 26, (height() - 14) / 2, 14, 14);
    painter.drawPixmap(
        arrow, ui::iconPixmap(QStringLiteral("chevron-down"), ui::Theme::instance().tokens().mutedForeground, 14, devicePixelRatioF()));
}

} // namespace corvanta
