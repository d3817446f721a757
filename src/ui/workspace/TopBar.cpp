#include "ui/workspace/TopBar.h"

#include "connections/AuthorizedConnection.h"

#include "connections/ConnectionStore.h"
#include "connections/PendingRequests.h"
#include "connections/RequestGateway.h"
#include "ui/common/Badge.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Icons.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QShortcut>
#include <QStylePainter>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace corvanta {

namespace {

constexpr int kTransportRole = Qt::UserRole + 1;
constexpr int kLiveRole = Qt::UserRole + 2;
constexpr int kLiveDot = 7;
constexpr int kIdRole = Qt::UserRole;

// Name cut at 200 px, then the transport label in muted type.
class SelectorDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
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
        if (index.data(kLiveRole).toBool()) {
            // Connected: a green dot at the right end, as the connections list has it.
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(t.success);
            painter->drawEllipse(QRect(r.right() - kLiveDot, r.center().y() - kLiveDot / 2, kLiveDot, kLiveDot));
        }
        painter->setPen(opt.state & QStyle::State_Enabled ? t.foreground : t.mutedForeground);
        const QString elided = opt.fontMetrics.elidedText(name, Qt::ElideRight, 200);
        painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, elided);
        const QString transport = index.data(kTransportRole).toString();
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
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(qMax(s.height(), 30));
        return s;
    }
};

QPushButton *outlineButton(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setProperty("variant", "outline");
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
}

} // namespace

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

// ---- ConnectionSelector ----

ConnectionSelector::ConnectionSelector(ConnectionStore *store, QWidget *parent) : QComboBox(parent), m_store(store)
{
    setObjectName(QStringLiteral("ConnectionSelector"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumWidth(kWidth);
    // Never measure every item for a size hint (a long list would stall each refresh).
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(20);
    setItemDelegate(new SelectorDelegate(this));
    // Rows are one line each: the list is laid out from one row's size, not by measuring
    // thousands of names whenever the style changes.
    if (auto *list = qobject_cast<QListView *>(view()))
        list->setUniformItemSizes(true);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QComboBox::activated, this, [this](int index) {
        const QString id = itemData(index, kIdRole).toString();
        if (!id.isEmpty())
            m_store->setActiveConfig(id);
    });
    connect(store, &ConnectionStore::changed, this, &ConnectionSelector::refresh);
    refresh();
}

QSize ConnectionSelector::sizeHint() const { return {kWidth, QComboBox::sizeHint().height()}; }

QSize ConnectionSelector::minimumSizeHint() const { return {kMinWidth, QComboBox::minimumSizeHint().height()}; }

bool ConnectionSelector::isMarkedLive(int index) const { return itemData(index, kLiveRole).toBool(); }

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
    const QString highlighted = open ? view()->currentIndex().data(kIdRole).toString() : QString();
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
        setItemData(i, c.id(), kIdRole);
        setItemData(i, transportLabel(c.transport()), kTransportRole);
        const bool live = isLive(c.id());
        setItemData(i, live, kLiveRole);
        setItemData(i, live ? c.displayName() + QStringLiteral(" (connected)") : c.displayName(), Qt::ToolTipRole);
        if (m_store->activeConfigId() == c.id())
            current = i;
    }
    setCurrentIndex(current);
    if (open && count() > 0) {
        int row = highlighted.isEmpty() ? -1 : findData(highlighted, kIdRole);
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

// ---- PingControl ----

PingControl::PingControl(ActiveRequester *requester, QWidget *parent) : QWidget(parent), m_requester(requester)
{
    setObjectName(QStringLiteral("PingControl"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_latencyLabel = new QLabel(this);
    m_latencyLabel->setProperty("muted", true);
    m_latencyLabel->setProperty("small", true);
    m_failedLabel = new QLabel(QStringLiteral("ping failed"), this);
    m_failedLabel->setProperty("error", true);
    m_button = outlineButton(QStringLiteral("Ping"), this);
    m_button->setObjectName(QStringLiteral("PingButton"));
    m_button->setToolTip(TopBar::withKeys(QStringLiteral("Ping"), TopBar::pingKeys()));
    layout->addWidget(m_latencyLabel);
    layout->addWidget(m_failedLabel);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &PingControl::ping);
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, &PingControl::render);
    render();
}

int PingControl::roundLatency(double milliseconds) { return int(std::lround(milliseconds)); }

void PingControl::render()
{
    if (!ui::Spinner::isBusy(m_button))
        m_button->setIcon(ui::icon(QStringLiteral("activity"), ui::Theme::instance().tokens().foreground));
    ui::Spinner::setBusy(m_button, m_pending);
    m_latencyLabel->setVisible(m_latency.has_value());
    if (m_latency)
        m_latencyLabel->setText(QString::number(*m_latency) + QStringLiteral(" ms"));
    m_failedLabel->setVisible(m_failed);
}

void PingControl::ping()
{
    if (m_pending)
        return;
    m_pending = true;
    m_failed = false;
    render();
    QPointer<PingControl> self(this);
    [](QPointer<PingControl> self, ActiveRequester *requester) -> QCoro::Task<void> {
        QElapsedTimer clock;
        clock.start();
        bool ok = true;
        try {
            auto task = requester->request(QStringLiteral("ping"));
            co_await task;
        } catch (...) {
            ok = false;
        }
        const double elapsed = double(clock.nsecsElapsed()) / 1e6;
        if (!self)
            co_return;
        if (ok) {
            self->m_latency = roundLatency(elapsed);
        } else {
            self->m_failed = true;
            self->m_latency.reset();
        }
        self->m_pending = false;
        self->render();
        emit self->finished();
    }(self, m_requester);
}

// ---- TopBar ----

TopBar::TopBar(ConnectionStore *store, ActiveRequester *requester, QWidget *parent)
    : QWidget(parent), m_store(store), m_requester(requester)
{
    setObjectName(QStringLiteral("TopBar"));
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);

    m_left = new QWidget(this);
    auto *left = new QHBoxLayout(m_left);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(8);
    m_dot = new QLabel(QStringLiteral("●"), m_left);
    m_dot->setObjectName(QStringLiteral("ConnectedDot"));
    m_serverName = new ui::ElidedLabel(m_left);
    m_serverName->setObjectName(QStringLiteral("ServerName"));
    m_serverName->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QFont nameFont = m_serverName->font();
    nameFont.setWeight(QFont::DemiBold);
    m_serverName->setFont(nameFont);
    m_version = ui::makeBadge(QString(), ui::BadgeLook::Muted, m_left);
    m_version->setObjectName(QStringLiteral("VersionBadge"));
    left->addWidget(m_dot);
    left->addWidget(m_serverName);
    left->addWidget(m_version);
    left->addStretch(1);
    row->addWidget(m_left, 1);

    m_selector = new ConnectionSelector(store, this);
    m_connect = new QPushButton(this);
    m_connect->setObjectName(QStringLiteral("ConnectButton"));
    m_connect->setCursor(Qt::PointingHandCursor);
    m_connections = new QToolButton(this);
    m_connections->setObjectName(QStringLiteral("ConnectionsButton"));
    m_connections->setProperty("variant", "outline");
    m_connections->setToolTip(QStringLiteral("Connections"));
    m_connections->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_selector);
    // While the browser authorization waits, the user can give it up from here.
    m_cancelAuthorization = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelAuthorization->setObjectName(QStringLiteral("CancelAuthorizationButton"));
    m_cancelAuthorization->setProperty("variant", "outline");
    m_cancelAuthorization->setToolTip(QStringLiteral("Cancel the authorization"));
    m_cancelAuthorization->setCursor(Qt::PointingHandCursor);
    m_cancelAuthorization->setVisible(false);
    row->addWidget(m_connect);
    row->addWidget(m_cancelAuthorization);
    row->addWidget(m_connections);

    auto *right = new QWidget(this);
    auto *rightRow = new QHBoxLayout(right);
    rightRow->setContentsMargins(0, 0, 0, 0);
    rightRow->setSpacing(8);
    rightRow->addStretch(1);
    m_pingSlot = new QWidget(right);
    auto *pingLayout = new QHBoxLayout(m_pingSlot);
    pingLayout->setContentsMargins(0, 0, 0, 0);
    rightRow->addWidget(m_pingSlot);
    m_pending = new QToolButton(right);
    m_pending->setObjectName(QStringLiteral("PendingButton"));
    m_pending->setProperty("variant", "outline");
    m_pending->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_pending->setToolTip(QStringLiteral("Requests from servers waiting for your answer"));
    m_pending->setCursor(Qt::PointingHandCursor);
    m_pending->setIcon(ui::icon(QStringLiteral("inbox"), ui::Theme::instance().tokens().foreground));
    // Its room is kept, shown or not and whatever the count, so nothing in the bar moves when a
    // server starts asking.
    m_pending->setText(QStringLiteral("99 pending"));
    m_pending->ensurePolished();
    m_pending->setFixedWidth(m_pending->sizeHint().width());
    QSizePolicy keepRoom = m_pending->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    m_pending->setSizePolicy(keepRoom);
    rightRow->addWidget(m_pending);
    connect(m_pending, &QToolButton::clicked, this, &TopBar::pendingToggled);
    connect(&PendingRequests::instance(), &PendingRequests::added, this, &TopBar::refreshPending);
    connect(&PendingRequests::instance(), &PendingRequests::removed, this, &TopBar::refreshPending);
    m_events = new QToolButton(right);
    m_events->setObjectName(QStringLiteral("EventsButton"));
    m_events->setProperty("variant", "icon");
    m_events->setCursor(Qt::PointingHandCursor);
    rightRow->addWidget(m_events);
    // The right group takes only what it needs: the server's name gets the rest before it is cut.
    row->addWidget(right, 0);

    const auto shortcut = [this](const QKeySequence &keys, auto slot) {
        auto *sc = new QShortcut(keys, this);
        sc->setContext(Qt::WindowShortcut);
        connect(sc, &QShortcut::activated, this, slot);
    };
    shortcut(connectKeys(), [this] {
        if (m_connect->isEnabled())
            m_connect->click();
    });
    shortcut(pingKeys(), [this] {
        if (m_ping && !m_ping->pending())
            m_ping->ping();
    });
    shortcut(eventsKeys(), [this] { m_events->click(); });
    shortcut(filterKeys(), [this] { emit filterRequested(); });
    m_events->setToolTip(withKeys(QStringLiteral("Events"), eventsKeys()));

    connect(m_connect, &QPushButton::clicked, this, [this] {
        const auto id = m_store->activeConfigId();
        if (!id)
            return;
        if (m_store->runtime(*id).status == ConnectionStatus::Connected)
            m_store->disconnect();
        else if (m_store->activeConfig())
            m_store->connect(*id);
    });
    connect(m_cancelAuthorization, &QPushButton::clicked, this, [this] {
        if (const auto id = m_store->activeConfigId())
            cancelAuthorization(*id);
    });
    connect(m_connections, &QToolButton::clicked, this, &TopBar::connectionsRequested);
    connect(m_events, &QToolButton::clicked, this, &TopBar::eventsToggled);
    connect(store, &ConnectionStore::changed, this, &TopBar::refresh);
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, &TopBar::refresh);
    refresh();
}

QKeySequence TopBar::connectKeys() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C); }
QKeySequence TopBar::pingKeys() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P); }
QKeySequence TopBar::eventsKeys() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E); }
QKeySequence TopBar::filterKeys() { return QKeySequence(QKeySequence::Find); }

QString TopBar::withKeys(const QString &tip, const QKeySequence &keys)
{
    return tip + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + QLatin1Char(')');
}

void TopBar::refreshPending()
{
    const int count = PendingRequests::instance().count();
    m_pending->setText(QStringLiteral("%1 pending").arg(count));
    m_pending->setVisible(count > 0);
}

void TopBar::setPendingVisible(bool visible)
{
    m_pending->setProperty("active", visible);
    repolish(m_pending);
}

void TopBar::setEventsVisible(bool visible)
{
    m_events->setProperty("active", visible);
    repolish(m_events);
}

void TopBar::refresh()
{
    const auto &t = ui::Theme::instance().tokens();
    const auto activeId = m_store->activeConfigId();
    const ConnectionRuntime rt = activeId ? m_store->runtime(*activeId) : ConnectionRuntime{};
    const bool connected = rt.status == ConnectionStatus::Connected;
    const bool busy = rt.status == ConnectionStatus::Connecting || rt.status == ConnectionStatus::Authorizing;

    m_left->setVisible(connected);
    if (connected) {
        const auto title = stringMember(rt.serverInfo, "title");
        const auto name = stringMember(rt.serverInfo, "name");
        QString shown = QStringLiteral("Connected");
        if (title && !title->empty())
            shown = toQString(*title);
        else if (name && !name->empty())
            shown = toQString(*name);
        m_serverName->setText(shown);
        m_serverName->setToolTip(shown);
        const auto version = stringMember(rt.serverInfo, "version");
        m_version->setVisible(version && !version->empty());
        if (version)
            m_version->setText(QStringLiteral("v") + toQString(*version));
    }

    if (connected) {
        m_connect->setText(QStringLiteral("Disconnect"));
        m_connect->setProperty("variant", "solid");
        m_connect->setToolTip(withKeys(QStringLiteral("Disconnect"), connectKeys()));
    } else {
        m_connect->setText(QStringLiteral("Connect"));
        m_connect->setProperty("variant", "outline");
        m_connect->setToolTip(withKeys(QStringLiteral("Connect"), connectKeys()));
    }
    ui::Spinner::setBusy(m_connect, false);
    m_connect->setIcon(
        connected ? ui::icon(QStringLiteral("square"), t.primaryForeground, true) : ui::icon(QStringLiteral("play"), t.foreground, true));
    m_connect->setEnabled(m_store->activeConfig() && !busy);
    m_cancelAuthorization->setVisible(rt.status == ConnectionStatus::Authorizing);
    if (busy)
        ui::Spinner::setBusy(m_connect, true);
    repolish(m_connect);

    m_connections->setIcon(ui::icon(QStringLiteral("settings"), t.foreground));
    m_events->setIcon(ui::icon(QStringLiteral("radio-tower"), t.foreground));
    m_pending->setIcon(ui::icon(QStringLiteral("inbox"), t.foreground));
    refreshPending();

    // A fresh ping control for each connection: its readouts start empty.
    const std::optional<QString> pingFor = connected ? rt.connectionId : std::nullopt;
    if (pingFor != m_pingFor) {
        delete m_ping;
        m_ping = nullptr;
        if (pingFor) {
            m_ping = new PingControl(m_requester, m_pingSlot);
            m_pingSlot->layout()->addWidget(m_ping);
            m_ping->show(); // a layout shows late-added children only on a later turn
        }
        m_pingFor = pingFor;
    }
}

} // namespace corvanta
