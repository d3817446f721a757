#include "ui/workspace/DockOverlay.h"

#include "ui/common/Theme.h"
#include "ui/workspace/EventsPanelDock.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace corvanta {

namespace {
constexpr int kSlideDistance = 24;
constexpr int kShadow = 18;
} // namespace

DockOverlay::DockOverlay(EventsPanelDock *dock, QWidget *host) : QWidget(host), m_dock(dock)
{
    setObjectName(QStringLiteral("eventsBackdrop"));
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("eventsFloating"));
    m_frame->setProperty("card", true);
    auto *layout = new QVBoxLayout(m_frame);
    layout->setContentsMargins(0, 0, 0, 0);
    m_animation.setDuration(EventsPanelDock::kExpandAnimationMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setAppearance(v.toDouble()); });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] { setAppearance(1.0); });
}

void DockOverlay::enter()
{
    if (EventsPanelDock::reducedMotion()) {
        setAppearance(1.0);
        return;
    }
    m_effect = new QGraphicsOpacityEffect(m_frame);
    m_frame->setGraphicsEffect(m_effect);
    setAppearance(0.0);
    m_animation.start();
}

void DockOverlay::layoutFrame()
{
    const QRect r = rect().adjusted(
        EventsPanelDock::kFloatLeft, EventsPanelDock::kFloatMargin, -EventsPanelDock::kFloatMargin, -EventsPanelDock::kFloatMargin);
    m_frame->setGeometry(r.translated(int((1 - m_appearance) * kSlideDistance), 0));
    m_dock->placeChrome();
}

void DockOverlay::mousePressEvent(QMouseEvent *event)
{
    if (!m_frame->geometry().contains(event->position().toPoint())) {
        event->accept();
        m_dock->collapseFromBackdrop();
    }
}

void DockOverlay::resizeEvent(QResizeEvent *) { layoutFrame(); }

void DockOverlay::paintEvent(QPaintEvent *)
{
    // A soft, large shadow under the floating frame; the backdrop itself stays clear.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::Theme::instance().isDark();
    const QRectF base = QRectF(m_frame->geometry()).translated(0, 6);
    for (int i = kShadow; i > 0; --i) {
        const double fade = 1.0 - double(i) / kShadow;
        QColor c(0, 0, 0, int((dark ? 38 : 16) * fade * fade * m_appearance));
        QPainterPath path;
        path.addRoundedRect(base.adjusted(-i, -i, i, i), 10 + i, 10 + i);
        p.fillPath(path, c);
    }
}

void DockOverlay::setAppearance(double value)
{
    m_appearance = value;
    if (m_effect) {
        if (value >= 1.0) {
            m_frame->setGraphicsEffect(nullptr); // drawing through an effect costs; only while fading
            m_effect = nullptr;
        } else {
            m_effect->setOpacity(value);
        }
    }
    layoutFrame();
    update();
}

} // namespace corvanta
