#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QFrame;
class QGraphicsOpacityEffect;
class QMouseEvent;
class QPaintEvent;
class QResizeEvent;

namespace corvanta {

class EventsPanelDock;

// Backdrop and floating frame of the expanded panel.
class DockOverlay : public QWidget
{
public:
    DockOverlay(EventsPanelDock *dock, QWidget *host);
    QFrame *frame() const { return m_frame; }

    void enter();
    void layoutFrame();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    void setAppearance(double value);

    EventsPanelDock *m_dock;
    QFrame *m_frame;
    QPointer<QGraphicsOpacityEffect> m_effect;
    QVariantAnimation m_animation;
    double m_appearance = 1.0;
};

} // namespace corvanta
