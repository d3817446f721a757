#include "ui/workspace/TopBar.h"

#include "connections/ConnectionStore.h"
#include "connections/Connector.h"
#include "connections/PendingRequests.h"
#include "connections/RequestGateway.h"
#include "mcp/ProtocolEra.h"
#include "ui/common/Badge.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Icons.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"
#include "ui/workspace/FormParts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

#include <algorithm>

namespace corvanta {

namespace {

// Style sheet rules that test a dynamic property, such as variant or active, are not evaluated
// again when the property changes. Call this after setProperty() on a widget already shown, or it
// keeps its former look.
void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
}

} // namespace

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
    m_protocol = ui::makeBadge(QString(), ui::BadgeLook::Outline, m_left);
    m_protocol->setObjectName(QStringLiteral("ProtocolBadge"));
    m_protocol->setToolTip(QStringLiteral("The protocol revision this connection speaks"));
    left->addWidget(m_version);
    left->addWidget(m_protocol);
    m_left->installEventFilter(this);
    left->addStretch(1);
    row->addWidget(m_left, 1);
    m_authorizing = new QLabel(this);
    m_authorizing->setObjectName(QStringLiteral("AuthorizingLabel"));
    m_authorizing->setVisible(false);
    row->addWidget(m_authorizing, 1);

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
    if (Connector *connector = m_store->connector()) {
        connect(&connector->pending(), &PendingRequests::added, this, &TopBar::refreshPending);
        connect(&connector->pending(), &PendingRequests::removed, this, &TopBar::refreshPending);
    }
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
        if (const auto id = m_store->activeConfigId(); id && m_store->connector())
            m_store->connector()->cancelAuthorization(*id);
    });
    connect(m_connections, &QToolButton::clicked, this, &TopBar::connectionsRequested);
    connect(m_events, &QToolButton::clicked, this, &TopBar::eventsToggled);
    connect(store, &ConnectionStore::changed, this, &TopBar::refresh);
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, &TopBar::refresh);
    refresh();
}

QKeySequence TopBar::connectKeys() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C); }
QKeySequence TopBar::pingKeys() { return PingControl::keys(); }
QKeySequence TopBar::eventsKeys() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E); }
QKeySequence TopBar::filterKeys() { return QKeySequence(QKeySequence::Find); }

QString TopBar::withKeys(const QString &tip, const QKeySequence &keys) { return form::withKeys(tip, keys); }

bool TopBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_left && event->type() == QEvent::Resize)
        fitProtocolBadge();
    return QWidget::eventFilter(watched, event);
}

// The revision gives way first: shown only where the server's name and version fit beside it
// (the version badge's tooltip names it then).
void TopBar::fitProtocolBadge()
{
    const auto *layout = static_cast<QHBoxLayout *>(m_left->layout());
    const int gap = layout->spacing();
    int needed = m_dot->sizeHint().width() + gap + m_serverName->fontMetrics().horizontalAdvance(m_serverName->text());
    if (m_version->isVisibleTo(m_left))
        needed += gap + m_version->sizeHint().width();
    needed += gap + m_protocol->sizeHint().width();
    const bool fits = needed <= m_left->width();
    const bool show = !m_protocol->text().isEmpty() && fits;
    if (m_protocol->isVisibleTo(m_left) != show)
        m_protocol->setVisible(show);
}

void TopBar::refreshPending()
{
    const int count = m_store->connector() ? m_store->connector()->pending().count() : 0;
    m_pending->setText(QStringLiteral("%1 pending").arg(count));
    m_pending->setVisible(count > 0);
}

// Marks the button as active while its view is open; this changes the look alone and doesn't open
// or close the view.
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

QString TopBar::authorizingText(const QString &step)
{
    if (step.isEmpty())
        return {};
    if (step == QLatin1String("Browser return"))
        return QStringLiteral("Authorizing: waiting for the browser");
    return QStringLiteral("Authorizing: ") + step.toLower();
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
        m_protocol->setText(rt.protocolVersion);
        m_version->setToolTip(rt.protocolVersion.isEmpty() ? QString() : QStringLiteral("Protocol ") + rt.protocolVersion);
        fitProtocolBadge();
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
    m_authorizing->setText(authorizingText(rt.authorizationStep));
    m_authorizing->setVisible(busy && !rt.authorizationStep.isEmpty());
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
    if (m_ping)
        m_ping->setUnavailable(mcp::isModernVersion(toStd(rt.protocolVersion)) ? PingControl::unavailableInModernText() : QString());
}

} // namespace corvanta
