#pragma once

#include <QWidget>

class QPaintEvent;

namespace corvanta {

class EventsPanelDock;

// The round enlarge/shrink sign beside the handle.
class DockIndicator : public QWidget
{
public:
    // How far right the indicator starts before the drag reaches the maximum.
    static constexpr int kIndicatorShift = 6;

    DockIndicator(EventsPanelDock *dock, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    EventsPanelDock *m_dock;
};

} // namespace corvanta
