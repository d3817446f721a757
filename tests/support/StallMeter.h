#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace corvanta::test {

// The longest lateness of a 10 ms timer while it runs: how long the GUI thread was held up. On a
// loaded machine that includes waiting for a core, so the longest stretch of the thread's own CPU
// time between two ticks is kept as well.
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
            const double cpu = threadCpuMs();
            m_max = std::max(m_max, now - m_last - 10.0);
            m_maxCpu = std::max(m_maxCpu, cpu - m_lastCpu);
            m_last = now;
            m_lastCpu = cpu;
            ++m_ticks;
        });
    }
    void start()
    {
        m_max = 0;
        m_maxCpu = 0;
        m_ticks = 0;
        m_last = nowMs();
        m_lastCpu = threadCpuMs();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double maxStall() const { return m_max; }
    // The GUI thread's longest busy stretch in CPU milliseconds.
    double maxBusyCpu() const { return m_maxCpu; }
    int ticks() const { return m_ticks; }

private:
    double nowMs() const { return double(m_clock.nsecsElapsed()) / 1e6; }
    static double threadCpuMs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    }
    QElapsedTimer m_clock;
    QTimer m_timer;
    double m_last = 0;
    double m_max = 0;
    double m_lastCpu = 0;
    double m_maxCpu = 0;
    int m_ticks = 0;
};

} // namespace corvanta::test
