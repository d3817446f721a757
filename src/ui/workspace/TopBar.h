#pragma once

#include "ui/workspace/ConnectionSelector.h"
#include "ui/workspace/PingControl.h"

#include <QKeySequence>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace corvanta {

class ConnectionStore;
class ActiveRequester;

class TopBar : public QWidget
{
    Q_OBJECT
public:
    TopBar(ConnectionStore *store, ActiveRequester *requester, QWidget *parent = nullptr);
    void setEventsVisible(bool visible);
    ConnectionSelector *selector() const { return m_selector; }
    QPushButton *connectButton() const { return m_connect; }
    QPushButton *cancelAuthorizationButton() const { return m_cancelAuthorization; }
    PingControl *pingControl() const { return m_ping; }
    QLabel *serverName() const { return m_serverName; }
    // What the top bar says while `step` is waited for.
    static QString authorizingText(const QString &step);
    // "Authorizing: waiting for the browser" while an authorization waits; hidden otherwise.
    QLabel *authorizingLabel() const { return m_authorizing; }
    QLabel *versionBadge() const { return m_version; }
    // The protocol revision the connection speaks.
    QLabel *protocolBadge() const { return m_protocol; }
    // "<n> pending": shown while server requests wait for an answer.
    QToolButton *pendingButton() const { return m_pending; }
    void setPendingVisible(bool visible);

    // Keyboard shortcuts of the top bar's actions, named in their tooltips.
    static QKeySequence connectKeys();
    static QKeySequence pingKeys();
    static QKeySequence eventsKeys();
    static QKeySequence filterKeys();
    // "Ping (Ctrl+Shift+P)".
    static QString withKeys(const QString &tip, const QKeySequence &keys);

signals:
    void connectionsRequested();
    void eventsToggled();
    // The filter field of the shown list should take the focus.
    void filterRequested();
    void pendingToggled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void fitProtocolBadge();
    void refreshPending();

    ConnectionStore *m_store;
    ActiveRequester *m_requester;
    QWidget *m_left;
    QLabel *m_dot;
    QLabel *m_serverName;
    QLabel *m_version;
    QLabel *m_protocol;
    QLabel *m_authorizing;
    ConnectionSelector *m_selector;
    QPushButton *m_connect;
    QPushButton *m_cancelAuthorization;
    QToolButton *m_connections;
    QWidget *m_pingSlot;
    PingControl *m_ping = nullptr;
    QToolButton *m_events;
    QToolButton *m_pending;
    std::optional<QString> m_pingFor; // the connection the ping control belongs to
};

} // namespace corvanta
