#include "ui/workspace/MainView.h"

#include "connections/Connector.h"
#include "connections/PendingRequests.h"
#include "mcp/ProtocolEra.h"
#include "ui/workspace/PendingRequestsPanel.h"

#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/features/FeatureViewFactory.h"
#include "ui/features/ListFilter.h"
#include "ui/features/ToolsView.h"
#include "ui/workspace/EventsPanel.h"
#include "ui/workspace/EventsPanelDock.h"
#include "ui/workspace/SessionWindow.h"
#include "ui/workspace/TopBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta {

MainView::MainView(ConnectionStore *store, FeatureArea::ViewFactory views, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("MainView"));
    m_requester = new ActiveRequester(store, this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_rail = new LeftRail(this);
    row->addWidget(m_rail);

    auto *workspace = new QWidget(this);
    auto *col = new QVBoxLayout(workspace);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_topBar = new TopBar(store, m_requester, workspace);
    m_banner = new ErrorBanner(store, workspace);
    m_saveNotice = new SaveNotice(store, workspace);
    col->addWidget(m_topBar);
    col->addWidget(m_saveNotice);
    col->addWidget(m_banner);

    auto *body = new QWidget(workspace);
    auto *bodyRow = new QHBoxLayout(body);
    bodyRow->setContentsMargins(0, 0, 0, 0);
    bodyRow->setSpacing(0);
    m_main = new QStackedWidget(body);
    m_features = new FeatureArea(store, m_requester, views ? std::move(views) : FeatureArea::ViewFactory(makeFeatureView), m_main);

    m_placeholder = new QWidget(m_main);
    m_placeholder->setObjectName(QStringLiteral("Placeholder"));
    {
        auto *pc = new QVBoxLayout(m_placeholder);
        pc->setSpacing(8);
        auto *iconLabel = new QLabel(m_placeholder);
        iconLabel->setAlignment(Qt::AlignCenter);
        auto *title = new QLabel(QStringLiteral("No connection selected"), m_placeholder);
        QFont f = title->font();
        f.setWeight(QFont::Medium);
        title->setFont(f);
        auto *hint = new QLabel(QStringLiteral("Pick a connection above, or create one to get started."), m_placeholder);
        hint->setProperty("muted", true);
        hint->setProperty("small", true);
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        hint->setFixedWidth(384);
        auto *create = new QPushButton(QStringLiteral("New connection"), m_placeholder);
        create->setObjectName(QStringLiteral("PlaceholderNewConnection"));
        create->setProperty("variant", "outline");
        create->setCursor(Qt::PointingHandCursor);
        connect(create, &QPushButton::clicked, this, &MainView::connectionsDialogRequested);
        pc->addStretch(1);
        pc->addWidget(iconLabel, 0, Qt::AlignHCenter);
        pc->addWidget(title, 0, Qt::AlignHCenter);
        auto *hintRow = new QHBoxLayout();
        hintRow->addStretch(1);
        hintRow->addWidget(hint);
        hintRow->addStretch(1);
        pc->addLayout(hintRow);
        pc->addSpacing(8);
        pc->addWidget(create, 0, Qt::AlignHCenter);
        pc->addStretch(1);
        const auto paint = [iconLabel, create, this] {
            const auto &t = ui::Theme::instance().tokens();
            QColor c = t.mutedForeground;
            c.setAlphaF(0.6);
            iconLabel->setPixmap(ui::iconPixmap(QStringLiteral("cable"), c, 32, devicePixelRatioF()));
            create->setIcon(ui::icon(QStringLiteral("plus"), t.foreground));
        };
        paint();
        connect(&ui::Theme::instance(), &ui::Theme::changed, m_placeholder, paint);
    }
    m_main->addWidget(m_features);
    m_main->addWidget(m_placeholder);
    // A store without a connector has nothing pending.
    m_requests = store->connector() ? &store->connector()->pending() : new PendingRequests(this);
    m_pending = new PendingRequestsPanel(*m_requests, {}, m_main);
    m_pending->setModernTest([this](const QString &connectionId) { return speaksModern(connectionId); });
    m_main->addWidget(m_pending);
    bodyRow->addWidget(m_main, 1);
    m_dockSlot = new QWidget(body);
    m_dockSlot->setObjectName(QStringLiteral("EventsDockSlot"));
    auto *dockLayout = new QHBoxLayout(m_dockSlot);
    dockLayout->setContentsMargins(0, 0, 0, 0);
    m_dockSlot->hide();
    auto *dock = new EventsPanelDock(
        store, m_requester, [this] { setEventsVisible(false); }, m_dockSlot);
    dock->setOverlayHost(workspace);
    dockLayout->addWidget(dock);
    connect(dock->panel(), &EventsPanel::openSessionRequested, this, [](const QString &path) { SessionWindow::open(path); });
    connect(this, &MainView::eventsVisibleChanged, dock, &EventsPanelDock::setDockVisible);
    bodyRow->addWidget(m_dockSlot);
    col->addWidget(body, 1);
    row->addWidget(workspace, 1);

    connect(m_topBar, &TopBar::connectionsRequested, this, &MainView::connectionsDialogRequested);
    connect(m_topBar, &TopBar::eventsToggled, this, [this] { setEventsVisible(!m_eventsVisible); });
    connect(m_topBar, &TopBar::filterRequested, this, [this] {
        QWidget *view = m_main->currentWidget() == m_features ? m_features->currentView() : nullptr;
        if (auto *filter = view ? view->findChild<ui::ListFilter *>() : nullptr) {
            filter->edit()->setFocus(Qt::ShortcutFocusReason);
            filter->edit()->selectAll();
        }
    });
    connect(store, &ConnectionStore::changed, this, &MainView::refresh);
    connect(m_topBar, &TopBar::pendingToggled, this, [this] { setPendingVisible(!m_pendingVisible); });
    // With nothing left to answer or to read, the views come back.
    connect(m_pending, &PendingRequestsPanel::emptied, this, [this] { setPendingVisible(false); });
    connect(m_requests, &PendingRequests::added, this, [this](qint64 id) {
        try {
            placePending(id);
        } catch (const std::exception &) {
            // The request still waits in the pending panel.
        }
    });
    refresh();
}

bool MainView::speaksModern(const QString &connectionId) const
{
    for (const ConnectionRuntime &rt : m_store->runtimes())
        if (rt.connectionId == connectionId)
            return mcp::isModernVersion(toStd(rt.protocolVersion));
    return false;
}

void MainView::placePending(qint64 id)
{
    const PendingRequest *request = m_requests->find(id);
    if (!request)
        return;
    // Over stdio a request names no call of ours; the one running in the shown tool page of the
    // same connection is what it came from.
    auto *tools = m_main->currentWidget() == m_features ? qobject_cast<ToolsView *>(m_features->currentView()) : nullptr;
    if (tools && tools->isRunning() && tools->requestSlot() && m_requester->connectionId() == request->connectionId) {
        m_pending->hostElsewhere(id, true);
        auto *card = new PendingRequestCard(*m_requests, *request);
        card->setModern(speaksModern(request->connectionId));
        tools->showBesideCall(card);
        card->focusAnswer();
        // Gone with its tool page while still waiting: the pending panel takes it back.
        QPointer<PendingRequestsPanel> panel = m_pending;
        connect(card, &QObject::destroyed, this, [this, panel, id] {
            if (panel && m_requests->find(id))
                panel->hostElsewhere(id, false);
        });
        return;
    }
    setPendingVisible(true);
    // The panel builds its cards on the next turn.
    QPointer<PendingRequestsPanel> panel = m_pending;
    QTimer::singleShot(0, m_pending, [panel, id] {
        if (PendingRequestCard *card = panel ? panel->card(id) : nullptr)
            card->focusAnswer();
    });
}

// Calls that change nothing return early, which also covers the removal of the last request while
// the page is already hidden.
void MainView::setPendingVisible(bool visible)
{
    if (visible == m_pendingVisible)
        return;
    m_pendingVisible = visible;
    m_topBar->setPendingVisible(visible);
    refresh();
}

void MainView::setEventsVisible(bool visible)
{
    if (visible == m_eventsVisible)
        return;
    m_eventsVisible = visible;
    m_topBar->setEventsVisible(visible);
    // The slot changes before the signal goes out, so the dock hears of it when its container is
    // already shown or hidden. A slot with an empty layout stays hidden.
    m_dockSlot->setVisible(visible && m_dockSlot->layout()->count() > 0);
    emit eventsVisibleChanged(visible);
}

// The pending page wins over the connection state. If the active configuration goes away while
// that page is up, it stays, and switching it off then leads to the placeholder.
void MainView::refresh()
{
    if (m_pendingVisible)
        m_main->setCurrentWidget(m_pending);
    else
        m_main->setCurrentWidget(m_store->activeConfig() ? static_cast<QWidget *>(m_features) : m_placeholder);
}

} // namespace corvanta
