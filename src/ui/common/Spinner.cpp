/*
 * Draws a turning ring, either as a widget of its own or as the icon of a busy button. Both take
 * their frames from ringPixmap and advance the angle by timer. A button's busy state is simply the
 * presence of a ButtonSpinner among its children, which setBusy adds and removes and isBusy looks
 * up. Restoring must come before deleting, since deletion alone doesn't bring back the icon or the
 * enabled state.
 */
#include "ui/common/Spinner.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QTimer>

namespace corvanta::ui {

namespace {
constexpr int kFrameMs = 50;
constexpr int kStepDegrees = 30; // one turn in 600 ms

// Rotates the icon of a busy button; lives as the button's child and restores the icon when removed.
class ButtonSpinner : public QObject
{
public:
    explicit ButtonSpinner(QAbstractButton *button) : QObject(button), m_button(button), m_idleIcon(button->icon())
    {
        setObjectName(QStringLiteral("corvantaButtonSpinner"));
        // Read before disabling, so a button that was already disabled stays so after restore.
        m_wasEnabled = button->isEnabled();
        button->setEnabled(false);
        // A filled button keeps its fill while busy: the grey disabled look would hide the ring.
        setBusyLook(true);
        connect(&m_timer, &QTimer::timeout, this, &ButtonSpinner::tick);
        m_timer.start(kFrameMs);
        // Shows the first frame at once instead of after the first timer interval.
        tick();
    }
    // Puts back what the constructor saved; an icon or enabled state set on the button in the
    // meantime is overwritten.
    void restore()
    {
        m_timer.stop();
        if (m_button) {
            m_button->setIcon(m_idleIcon);
            m_button->setEnabled(m_wasEnabled);
            setBusyLook(false);
        }
    }

private:
    void setBusyLook(bool busy)
    {
        m_button->setProperty("busy", busy);
        m_button->style()->unpolish(m_button);
        m_button->style()->polish(m_button);
        m_button->update();
    }

    void tick()
    {
        m_angle = (m_angle + kStepDegrees) % 360;
        const int size = std::max(12, m_button->iconSize().height());
        // The button is disabled by now, so the Active group is named to avoid the greyed text
        // colour.
        const QColor color = m_button->palette().color(QPalette::Active, QPalette::ButtonText);
        const QPixmap ring = Spinner::ringPixmap(size, color, m_angle, m_button->devicePixelRatioF());
        QIcon icon;
        // The ring keeps its colour although the button is disabled.
        icon.addPixmap(ring, QIcon::Normal);
        icon.addPixmap(ring, QIcon::Disabled);
        m_button->setIcon(icon);
    }

    QPointer<QAbstractButton> m_button;
    QIcon m_idleIcon;
    bool m_wasEnabled = true;
    QTimer m_timer;
    int m_angle = 0;
};

ButtonSpinner *spinnerOf(const QAbstractButton *button)
{
    // ButtonSpinner has no Q_OBJECT, so findChild can't tell its type from other QObjects; the
    // object name alone identifies it and must match the one set in the constructor.
    return button->findChild<ButtonSpinner *>(QStringLiteral("corvantaButtonSpinner"), Qt::FindDirectChildrenOnly);
}
} // namespace

// The timer is not started here but in showEvent, so isSpinning is false until the widget is
// shown.
Spinner::Spinner(int size, QWidget *parent) : QWidget(parent), m_size(size), m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + kStepDegrees) % 360;
        update();
    });
}

void Spinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

bool Spinner::isSpinning() const { return m_timer->isActive(); }

QPixmap Spinner::ringPixmap(int size, const QColor &color, int angle, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    // Set before painting starts, so the drawing below works in logical pixels: size 16 at ratio 2
    // has 32 by 32 real ones.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(1.5, size / 8.0);
    // Inset so the stroke stays inside the pixmap: size 16 gives a pen of 2 and a rectangle from
    // 1.5 to 14.5, so the stroke spans 0.5 to 15.5.
    const QRectF r(pen / 2 + 0.5, pen / 2 + 0.5, size - pen - 1, size - pen - 1);
    QColor faint = color;
    faint.setAlphaF(color.alphaF() * 0.25);
    p.setPen(QPen(faint, pen));
    p.drawEllipse(r);
    p.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. Angle 0
    // therefore starts at the top, the negative span runs 100 degrees clockwise, and a growing
    // angle turns the ring clockwise.
    p.drawArc(r, (90 - angle) * 16, -100 * 16);
    return pixmap;
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Without a valid colour set, the ring follows the palette.
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    p.drawPixmap(0, 0, ringPixmap(m_size, color, m_angle, devicePixelRatioF()));
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start(kFrameMs);
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void Spinner::setBusy(QAbstractButton *button, bool busy)
{
    if (!button)
        return;
    ButtonSpinner *current = spinnerOf(button);
    // Repeated calls with the same value change nothing; a second spinner would save the ring as
    // the idle icon.
    if (busy && !current) {
        new ButtonSpinner(button);
    } else if (!busy && current) {
        current->restore();
        delete current;
    }
}

bool Spinner::isBusy(const QAbstractButton *button) { return button && spinnerOf(button); }

} // namespace corvanta::ui
