#pragma once

#include "ui/features/FeatureArea.h"
#include "ui/workspace/ErrorBanner.h"
#include "ui/workspace/LeftRail.h"
#include "ui/workspace/SaveNotice.h"

#include <QWidget>

class QStackedWidget;

namespace corvanta {

class ConnectionStore;
class ActiveRequester;
class TopBar;
class PendingRequests;
class PendingRequestsPanel;

// The whole content of the main window.
class MainView : public QWidget
{
    Q_OBJECT
public:
    MainView(ConnectionStore *store, FeatureArea::ViewFactory views, QWidget *parent = nullptr);

    TopBar *topBar() const { return m_topBar; }
    ErrorBanner *errorBanner() const { return m_banner; }
    SaveNotice *saveNotice() const { return m_saveNotice; }
    FeatureArea *featureArea() const { return m_features; }
    QWidget *placeholder() const { return m_placeholder; }
    LeftRail *leftRail() const { return m_rail; }
    ActiveRequester *requester() const { return m_requester; }
    bool eventsVisible() const { return m_eventsVisible; }
    void setEventsVisible(bool visible);
    // The pending server requests, shown in place of the feature tabs while toggled on.
    PendingRequestsPanel *pendingPanel() const { return m_pending; }
    bool pendingVisible() const { return m_pendingVisible; }
    void setPendingVisible(bool visible);
    // Where the events panel's dock stands, at the body's right edge.
    QWidget *dockSlot() const { return m_dockSlot; }

signals:
    void connectionsDialogRequested();
    void eventsVisibleChanged(bool visible);

private:
    void refresh();
    // Shows a server's request beside the running call that caused it, or in the pending panel,
    // with the keyboard in it.
    void placePending(qint64 id);

    bool speaksModern(const QString &connectionId) const;
    ConnectionStore *m_store;
    ActiveRequester *m_requester;
    LeftRail *m_rail;
    TopBar *m_topBar;
    ErrorBanner *m_banner;
    SaveNotice *m_saveNotice;
    QStackedWidget *m_main;
    FeatureArea *m_features;
    QWidget *m_placeholder;
    QWidget *m_dockSlot;
    PendingRequests *m_requests;
    PendingRequestsPanel *m_pending;
    bool m_eventsVisible = false;
    bool m_pendingVisible = false;
};

} // namespace corvanta
