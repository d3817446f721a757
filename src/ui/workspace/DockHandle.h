#pragma once

#include <QWidget>

class QEvent;
class QMouseEvent;
class QPaintEvent;

namespace corvanta {

class EventsPanelDock;

// The strip on the dock's left edge: dragged to resize the dock.
class DockHandle : public QWidget
{
public:
    DockHandle(EventsPanelDock *dock, QWidget *parent);
    bool hovered() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    EventsPanelDock *m_dock;
    bool m_hovered = false;
    int m_lastX = 0;
};

} // namespace corvanta
