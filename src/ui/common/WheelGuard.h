#pragma once

#include <QObject>

namespace corvanta::ui {

// Keeps the mouse wheel from changing a drop-down list or a spin box that the user has not
// focused: scrolling a form over one scrolls the form instead. Installed once on the application,
// so every such widget made later is covered too.
class WheelGuard : public QObject
{
public:
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace corvanta::ui
