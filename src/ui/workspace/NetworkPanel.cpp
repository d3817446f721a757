#include "ui/workspace/NetworkPanel.h"

#include "ui/common/Icons.h"

#include "connections/SessionFile.h"

#include "connections/ConnectionStore.h"
#include "connections/Connector.h"
#include "connections/RequestGateway.h"
#include "ui/common/EmptyState.h"
#include "ui/common/Theme.h"
#include "ui/render/CodeTextView.h"

#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QToolButton>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace corvanta {

namespace {

// The status column as a small badge coloured by class.
class StatusDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        const QString text = plain.text;
        plain.text.clear();
        QStyledItemDelegate::paint(painter, plain, index);
        const ui::ThemeTokens &t = ui::Theme::instance().tokens();
        QColor colour = t.mutedForeground;
        switch (index.data(NetworkModel::kStatusClassRole).toInt()) {
        case 2:
            colour = t.success;
            break;
        case 3:
            colour = t.primary;
            break;
        case 4:
            colour = t.warning;
            break;
        case 5:
        case -1:
            colour = t.destructive;
            break;
        default:
            break;
        }
        const QFontMetrics fm(option.font);
        const int width = std::min(fm.horizontalAdvance(text) + 12, option.rect.width() - 4);
        const QRect badge(option.rect.left() + 2, option.rect.center().y() - fm.height() / 2 - 1, width, fm.height() + 2);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = colour;
        fill.setAlphaF(0.16);
        QPainterPath path;
        path.addRoundedRect(QRectF(badge), 6, 6);
        painter->fillPath(path, fill);
        painter->setPen(colour);
        painter->drawText(badge, Qt::AlignCenter, fm.elidedText(text, Qt::ElideRight, badge.width() - 8));
        painter->restore();
    }
};

// The dark ground the code view is drawn on, whatever the theme.
class CodeGround : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), ui::Theme::code().background); }
};

QString kindText(const NetworkRecord &r)
{
    if (r.kind == NetworkKind::Reconnect)
        return QStringLiteral("↻");
    return QString::fromLatin1(r.method);
}

QString headerLines(const host::HeaderList &headers)
{
    QString out;
    for (const auto &[name, value] : headers)
        out += QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromUtf8(value) + QLatin1Char('\n');
    return out;
}

QString bodyText(const QByteArray &preview, qint64 bytes)
{
    QString out = QString::fromUtf8(preview);
    if (bytes > preview.size())
        out += QStringLiteral("\n… the first %1 of %2 bytes\n").arg(preview.size()).arg(bytes);
    return out;
}

} // namespace

QString NetworkModel::statusText(const NetworkRecord &r)
{
    if (r.kind == NetworkKind::Reconnect)
        return QStringLiteral("reconnect");
    if (r.error && r.status == 0)
        return QStringLiteral("failed");
    if (r.status == 0)
        return QStringLiteral("…");
    return QString::number(r.status);
}

int NetworkModel::statusClass(const NetworkRecord &r)
{
    if (r.kind == NetworkKind::Reconnect)
        return 0;
    if (r.status == 0)
        return r.error ? -1 : 0;
    return r.status / 100;
}

QVariant NetworkModel::data(const QModelIndex &index, int role) const
{
    const NetworkRecord *r = record(index.row());
    if (!r)
        return {};
    if (role == kStatusClassRole)
        return statusClass(*r);
    if (role == kMethodRole)
        return QString::fromLatin1(r->method);
    if (role == Qt::ToolTipRole && index.column() == UrlColumn)
        return r->redirectTo.isEmpty() ? r->url : r->url + QStringLiteral("\n→ ") + r->redirectTo;
    if (role == Qt::TextAlignmentRole && index.column() == DurationColumn)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case MethodColumn:
        return kindText(*r);
    case UrlColumn:
        if (r->kind == NetworkKind::Reconnect)
            return r->reason + QStringLiteral(" · ") + r->url;
        return r->url;
    case StatusColumn:
        return statusText(*r);
    case DurationColumn:
        if (r->kind == NetworkKind::Reconnect)
            return r->delayMs ? QStringLiteral("after %1 ms").arg(*r->delayMs) : QString();
        return r->durationMs ? QStringLiteral("%1 ms").arg(*r->durationMs) : QStringLiteral("…");
    default:
        return {};
    }
}

QVariant NetworkModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const names[] = {"Method", "URL", "Status", "Time"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

void NetworkModel::apply(const NetworkRecord &record, bool added)
{
    if (added) {
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size()));
        m_rows.push_back(record);
        endInsertRows();
        return;
    }
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), record.id, [](const NetworkRecord &r, qint64 id) { return r.id < id; });
    if (it == m_rows.end() || it->id != record.id)
        return;
    *it = record;
    const int row = int(it - m_rows.begin());
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void NetworkModel::dropBefore(qint64 id)
{
    const auto end = std::lower_bound(m_rows.begin(), m_rows.end(), id, [](const NetworkRecord &r, qint64 v) { return r.id < v; });
    if (end == m_rows.begin())
        return;
    beginRemoveRows({}, 0, int(end - m_rows.begin()) - 1);
    m_rows.erase(m_rows.begin(), end);
    endRemoveRows();
}

void NetworkModel::setRecords(std::vector<NetworkRecord> records)
{
    beginResetModel();
    m_rows = std::move(records);
    endResetModel();
}

void NetworkModel::clear() { setRecords({}); }

void NetworkFilter::setStatusClass(int statusClass)
{
    m_class = statusClass;
    invalidateRowsFilter();
}

void NetworkFilter::setMethod(const QString &method)
{
    m_method = method;
    invalidateRowsFilter();
}

bool NetworkFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (m_class != 0 && index.data(NetworkModel::kStatusClassRole).toInt() != m_class)
        return false;
    return m_method.isEmpty() || index.data(NetworkModel::kMethodRole).toString() == m_method;
}

NetworkPanel::NetworkPanel(ConnectionStore *store, ActiveRequester *requester, QWidget *parent)
    : QWidget(parent), m_store(store), m_requester(requester)
{
    setObjectName(QStringLiteral("NetworkPanel"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // Filters and actions share a line where it is wide enough, and stand one above the other in a
    // narrow dock (see resizeEvent).
    auto *tools = new QWidget(this);
    m_toolsLayout = new QBoxLayout(QBoxLayout::LeftToRight, tools);
    m_toolsLayout->setContentsMargins(12, 0, 8, 8);
    m_toolsLayout->setSpacing(6);
    tools->setMinimumWidth(1); // it fits itself to any width
    m_filters = new QWidget(tools);
    auto *row = new QHBoxLayout(m_filters);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_actions = new QWidget(tools);
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(6);
    actions->addStretch(1);
    m_toolsLayout->addWidget(m_filters, 1);
    m_toolsLayout->addWidget(m_actions);
    m_statusBox = new QComboBox(m_filters);
    m_statusBox->setObjectName(QStringLiteral("networkStatus"));
    m_statusBox->setAccessibleName(QStringLiteral("Status"));
    m_statusBox->addItem(QStringLiteral("All statuses"), 0);
    for (int c = 2; c <= 5; ++c)
        m_statusBox->addItem(QStringLiteral("%1xx").arg(c), c);
    m_statusBox->addItem(QStringLiteral("Failed"), -1);
    m_methodBox = new QComboBox(m_filters);
    m_methodBox->setObjectName(QStringLiteral("networkMethod"));
    m_methodBox->setAccessibleName(QStringLiteral("Method"));
    m_methodBox->addItem(QStringLiteral("All methods"), QString());
    for (const char *method : {"GET", "POST", "DELETE"})
        m_methodBox->addItem(QString::fromLatin1(method), QString::fromLatin1(method));
    m_count = new QLabel(m_filters);
    m_count->setProperty("muted", true);
    m_count->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // the first to give way in a narrow dock
    row->addWidget(m_statusBox);
    row->addWidget(m_methodBox);
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_count, 1);
    m_fullBody = new QToolButton(m_actions);
    m_fullBody->setObjectName(QStringLiteral("networkFullBody"));
    m_fullBody->setText(QStringLiteral("Full body"));
    m_fullBody->setToolTip(QStringLiteral("Show the selected answer's body whole (kept up to %1)")
                               .arg(QLocale::c().formattedDataSize(NetworkLog::kFullBodyBytes, 0, QLocale::DataSizeTraditionalFormat)));
    m_fullBody->setCursor(Qt::PointingHandCursor);
    m_fullBody->setEnabled(false);
    connect(m_fullBody, &QToolButton::clicked, this, &NetworkPanel::showFullBody);
    actions->addWidget(m_fullBody);
    m_saveHar = new QToolButton(m_actions);
    m_saveHar->setObjectName(QStringLiteral("saveHar"));
    m_saveHar->setText(QStringLiteral("Save HAR…"));
    m_saveHar->setToolTip(QStringLiteral("Save these exchanges as a HAR file (credentials masked)"));
    m_saveHar->setCursor(Qt::PointingHandCursor);
    connect(m_saveHar, &QToolButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save HAR"), QStringLiteral("network.har"), QStringLiteral("HAR files (*.har);;All files (*)"));
        if (!path.isEmpty())
            saveHar(path);
    });
    actions->addWidget(m_saveHar);
    m_session = ui::makeMenuIconButton(
        m_actions, QStringLiteral("networkSession"), QStringLiteral("Save or open a session"), QStringLiteral("Session"));
    actions->addWidget(m_session);
    col->addWidget(tools);

    m_stack = new QStackedWidget(this);
    auto *split = new QSplitter(Qt::Vertical, m_stack);
    m_model = new NetworkModel(this);
    m_filter = new NetworkFilter(this);
    m_filter->setSourceModel(m_model);
    m_list = new QTreeView(split);
    m_list->setObjectName(QStringLiteral("networkList"));
    m_list->setModel(m_filter);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true); // 10,000 rows scroll without measuring each
    m_list->setAllColumnsShowFocus(true);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setItemDelegateForColumn(NetworkModel::StatusColumn, new StatusDelegate(m_list));
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(NetworkModel::UrlColumn, QHeaderView::Stretch);
    m_list->header()->resizeSection(NetworkModel::MethodColumn, 64);
    m_list->header()->resizeSection(NetworkModel::StatusColumn, 82);
    m_list->header()->resizeSection(NetworkModel::DurationColumn, 84);
    auto *ground = new CodeGround(split);
    auto *groundLayout = new QVBoxLayout(ground);
    groundLayout->setContentsMargins(0, 4, 0, 0);
    m_detail = new ui::CodeTextView(ground);
    m_detail->setObjectName(QStringLiteral("networkDetail"));
    m_detail->setWrapLines(true);
    m_detail->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A long exchange scrolls inside the detail: at its full 500 px the panel would not fit a
    // window 600 px tall, and the window would grow past the screen's bottom.
    m_detail->setMaximumContentHeight(300);
    groundLayout->addWidget(m_detail);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    m_stack->addWidget(split);
    m_noHttp = new ui::EmptyState(
        QStringLiteral("No HTTP traffic"), QStringLiteral("This connection talks to its server over stdio, not HTTP."), m_stack);
    m_stack->addWidget(m_noHttp);
    col->addWidget(m_stack, 1);

    auto refreshCount = [this] {
        m_count->setText(QLocale().toString(m_filter->rowCount()) + QStringLiteral(" of ") + QLocale().toString(m_model->rowCount()));
    };
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, refreshCount);
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, refreshCount);
    connect(m_filter, &QAbstractItemModel::modelReset, this, refreshCount);
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, refreshCount);
    connect(m_statusBox, &QComboBox::currentIndexChanged, this, [this, refreshCount] {
        m_filter->setStatusClass(m_statusBox->currentData().toInt());
        refreshCount();
    });
    connect(m_methodBox, &QComboBox::currentIndexChanged, this, [this, refreshCount] {
        m_filter->setMethod(m_methodBox->currentData().toString());
        refreshCount();
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &NetworkPanel::showSelected);
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        const QModelIndex current = m_filter->mapToSource(m_list->currentIndex());
        if (current.isValid() && current.row() >= from.row() && current.row() <= to.row())
            showSelected();
    });
    if (requester)
        connect(requester, &ActiveRequester::connectionIdChanged, this, &NetworkPanel::follow);
    refreshCount();
    follow();
}

NetworkPanel::~NetworkPanel()
{
    if (m_log && m_token >= 0)
        m_log->unsubscribe(m_token);
}

void NetworkPanel::follow()
{
    NetworkLogPtr log;
    const auto id = m_requester ? m_requester->connectionId() : std::nullopt;
    if (id && m_store && m_store->connector())
        log = m_store->connector()->networkLog(*id);
    showLog(std::move(log));
    // Without a connection there is nothing to say about HTTP.
    if (!id)
        m_stack->setCurrentIndex(0);
}

void NetworkPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QMargins m = m_toolsLayout->contentsMargins();
    const int oneLine = m.left() + m_filters->sizeHint().width() + m_toolsLayout->spacing() + m_actions->sizeHint().width() + m.right();
    const auto direction = width() >= oneLine ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_toolsLayout->direction() != direction)
        m_toolsLayout->setDirection(direction);
}

void NetworkPanel::showLog(NetworkLogPtr log)
{
    if (m_log && m_token >= 0)
        m_log->unsubscribe(m_token);
    m_token = -1;
    m_log = std::move(log);
    m_model->clear();
    m_detail->setText(QString());
    m_stack->setCurrentIndex(m_log ? 0 : 1);
    m_saveHar->setEnabled(m_log != nullptr);
    if (!m_log)
        return;
    m_model->setRecords({m_log->records().begin(), m_log->records().end()});
    QPointer<NetworkPanel> self(this);
    std::weak_ptr<NetworkLog> weak = m_log;
    m_token = m_log->subscribe([self, weak, replayed = m_model->rowCount()](const NetworkRecord &record, bool added) mutable {
        // The kept rows came in at once above; the replay is skipped.
        if (added && replayed > 0) {
            --replayed;
            return;
        }
        if (!self)
            return;
        self->m_model->apply(record, added);
        // Rows the log no longer keeps go from the view too.
        if (auto log = weak.lock(); log && !log->records().empty())
            self->m_model->dropBefore(log->records().front().id);
    });
}

QString NetworkPanel::notKeptText(qint64 bytes)
{
    const auto size = [](qint64 n) { return QLocale::c().formattedDataSize(n, 1, QLocale::DataSizeTraditionalFormat); };
    return QStringLiteral("The whole body (%1) was not kept: answers up to %2 are, %3 of them in all, the newest first.")
        .arg(size(bytes), size(NetworkLog::kFullBodyBytes), size(qint64(NetworkLog::kFullBodiesBudget)));
}

QString NetworkPanel::detailText(const NetworkRecord &r, const QByteArray *fullBody)
{
    QString out;
    if (r.kind == NetworkKind::Reconnect) {
        out += QStringLiteral("Reconnect: ") + r.reason + QLatin1Char('\n');
        if (r.delayMs)
            out += QStringLiteral("Reopened after %1 ms\n").arg(*r.delayMs);
        out += QString::fromLatin1(r.method) + QLatin1Char(' ') + r.url + QLatin1Char('\n');
        return out;
    }
    out += QString::fromLatin1(r.method) + QLatin1Char(' ') + r.url + QLatin1Char('\n');
    out += headerLines(r.requestHeaders);
    if (r.requestBytes)
        out += QLatin1Char('\n') + bodyText(r.requestBody, r.requestBytes) + QLatin1Char('\n');
    out += QStringLiteral("\n— ");
    if (r.status)
        out += QString::number(r.status) + QLatin1Char(' ') + r.statusText;
    else
        out += r.error ? *r.error : QStringLiteral("waiting for the answer");
    out += QLatin1Char('\n');
    if (!r.redirectTo.isEmpty())
        out += QStringLiteral("Redirected to ") + r.redirectTo + QLatin1Char('\n');
    out += headerLines(r.responseHeaders);
    if (r.isEventStream()) {
        out += QStringLiteral("\n%1 events").arg(qint64(r.events.size()) + r.droppedEvents) + QLatin1Char('\n');
        for (const auto &event : r.events)
            out += QLatin1Char('\n') + QString::fromUtf8(event) + QLatin1Char('\n');
    } else if (fullBody) {
        out += QLatin1Char('\n') + QString::fromUtf8(*fullBody);
    } else if (r.responseBytes) {
        out += QLatin1Char('\n') + bodyText(r.responseBody, r.responseBytes);
    }
    return out;
}

bool NetworkPanel::saveHar(const QString &path)
{
    try {
        // Headers are masked as recorded; secrets inside the bodies go too.
        std::deque<NetworkRecord> rows;
        if (m_log)
            for (const NetworkRecord &r : m_log->records())
                rows.push_back(redactedNetwork(r));
        writeHar(path, rows);
        return true;
    } catch (const std::exception &e) {
        QMessageBox::warning(this, QStringLiteral("Save HAR"), QString::fromUtf8(e.what()));
        return false;
    }
}

void NetworkPanel::showSelected()
{
    const QModelIndex current = m_filter->mapToSource(m_list->currentIndex());
    const NetworkRecord *r = m_model->record(current.row());
    m_detail->setText(r ? detailText(*r) : QString());
    m_fullBody->setEnabled(r && !r->isEventStream() && r->responseBytes > r->responseBody.size());
}

void NetworkPanel::showFullBody()
{
    const QModelIndex current = m_filter->mapToSource(m_list->currentIndex());
    const NetworkRecord *r = m_model->record(current.row());
    if (!r)
        return;
    const auto whole = m_log ? m_log->fullBody(r->id) : std::nullopt;
    if (whole)
        m_detail->setText(detailText(*r, &*whole));
    else
        m_detail->setText(detailText(*r) + QLatin1Char('\n') + notKeptText(r->responseBytes) + QLatin1Char('\n'));
}

} // namespace corvanta
