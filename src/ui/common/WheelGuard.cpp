#include "ui/common/WheelGuard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>

namespace corvanta::ui {

namespace {

bool guarded(const QObject *object) { return qobject_cast<const QComboBox *>(object) || qobject_cast<const QAbstractSpinBox *>(object); }

// A wheel must not hand them the focus either, or the next notch would change them.
void noWheelFocus(QWidget *widget)
{
    if (widget->focusPolicy() == Qt::WheelFocus)
        widget->setFocusPolicy(Qt::StrongFocus);
}

} // namespace

void WheelGuard::install()
{
    static WheelGuard *guard = nullptr;
    if (guard || !qApp)
        return;
    guard = new WheelGuard(qApp);
    qApp->installEventFilter(guard);
    for (QWidget *widget : QApplication::allWidgets())
        if (guarded(widget))
            noWheelFocus(widget);
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Polish && guarded(watched)) {
        noWheelFocus(static_cast<QWidget *>(watched));
    } else if (event->type() == QEvent::Wheel && guarded(watched) && !static_cast<QWidget *>(watched)->hasFocus()) {
        // Left unaccepted, the event goes on to the parent: the scroll area around the form.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace corvanta::ui
