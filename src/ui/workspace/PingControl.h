#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace corvanta {

class ActiveRequester;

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
    // A connection whose revision has no ping: the button stays, disabled, its tooltip saying why.
    void setUnavailable(const QString &why);
    bool available() const { return m_unavailable.isEmpty(); }
    QPushButton *button() const { return m_button; }
    static QString unavailableInModernText();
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
    QString m_unavailable;
};

} // namespace corvanta
