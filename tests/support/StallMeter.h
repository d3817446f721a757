#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace corvanta::test {

// The longest lateness of a 10 ms timer while it runs: how long the GUI thread was held up.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const double now = nowMs();
            m_max = std::max(m_max, now - m_last - 10.0);
            m_last = now;
            ++m_ticks;
        });
    }
    void start()
    {
        m_max = 0;
        m_ticks = 0;
        m_last = nowMs();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double maxStall() const { return m_max; }
    int ticks() const { return m_ticks; }

private:
    double nowMs() const { return double(m_clock.nsecsElapsed()) / 1e6; }
    QElapsedTimer m_clock;
    QTimer m_timer;
    double m_last = 0;
    double m_max = 0;
    int m_ticks = 0;
};

} // namespace corvanta::test
