#pragma once

#include <QComboBox>
#include <QKeySequence>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace corvanta {

class ConnectionStore;
class ActiveRequester;

// The transport as lists name it: "STDIO", "SSE", "HTTP".
QString transportLabel(const QString &transport);

// Picks the active configuration; never connects or disconnects.
class ConnectionSelector : public QComboBox
{
    Q_OBJECT
public:
    explicit ConnectionSelector(ConnectionStore *store, QWidget *parent = nullptr);
    static constexpr int kWidth = 300;
    static constexpr int kMinWidth = 180; // what it narrows to when the top bar is short of room

    QString closedText() const;
    // Whether the list marks the entry's connection as connected.
    bool isMarkedLive(int index) const;
    void refresh();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ConnectionStore *m_store;
    bool m_refreshing = false;
    QStringList m_shown; // active id, then id, name and transport of each item
};

// "Ping" with the last latency; exists only while connected.
class PingControl : public QWidget
{
    Q_OBJECT
public:
    explicit PingControl(ActiveRequester *requester, QWidget *parent = nullptr);
    void ping();
    std::optional<int> latency() const { return m_latency; }
    bool failed() const { return m_failed; }
    bool pending() const { return m_pending; }
    // Rounds a measured time to the shown whole milliseconds.
    static int roundLatency(double milliseconds);

signals:
    void finished();

private:
    void render();

    ActiveRequester *m_requester;
    QLabel *m_latencyLabel;
    QLabel *m_failedLabel;
    QPushButton *m_button;
    bool m_pending = false;
    bool m_failed = false;
    std::optional<int> m_latency;
};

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
    QLabel *versionBadge() const { return m_version; }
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

private:
    void refresh();
    void refreshPending();

    ConnectionStore *m_store;
    ActiveRequester *m_requester;
    QWidget *m_left;
    QLabel *m_dot;
    QLabel *m_serverName;
    QLabel *m_version;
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
