#include "ui/workspace/EventsPanelDock.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/workspace/EventsPanel.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QFrame>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace corvanta {

namespace {
std::optional<bool> g_reducedMotion;
constexpr int kIndicatorGap = 2;
} // namespace

// The dock's own parts: they read and steer the dock they belong to.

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

namespace {
constexpr int kGripHeight = 40;
constexpr int kGripWidth = 4;
} // namespace

DockHandle::DockHandle(EventsPanelDock *dock, QWidget *parent) : QWidget(parent), m_dock(dock)
{
    setObjectName(QStringLiteral("eventsDockHandle"));
    setFixedWidth(EventsPanelDock::kHandleWidth);
    setCursor(Qt::SplitHCursor);
    setAttribute(Qt::WA_Hover);
    setToolTip(QStringLiteral("Drag to resize"));
    setAccessibleName(QStringLiteral("Resize events panel"));
}

void DockHandle::paintEvent(QPaintEvent *)
{
    const ui::ThemeTokens &t = ui::Theme::instance().tokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor grip = m_hovered || m_dock->isDragging() ? t.mutedForeground : t.border;
    if (m_dock->progress() >= 1.0)
        grip = t.primary;
    const QRectF bar((width() - kGripWidth) / 2.0, (height() - kGripHeight) / 2.0, kGripWidth, kGripHeight);
    QPainterPath path;
    path.addRoundedRect(bar, kGripWidth / 2.0, kGripWidth / 2.0);
    p.fillPath(path, grip);
}

void DockHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_lastX = int(event->globalPosition().x());
    m_dock->beginDrag(m_lastX);
    event->accept();
}

void DockHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dock->isDragging())
        return;
    m_lastX = int(event->globalPosition().x());
    m_dock->moveDrag(m_lastX);
}

void DockHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dock->isDragging())
        return;
    m_lastX = int(event->globalPosition().x());
    m_dock->endDrag(m_lastX);
}

bool DockHandle::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
        m_hovered = true;
        m_dock->placeChrome();
        update();
        break;
    case QEvent::HoverLeave:
        m_hovered = false;
        m_dock->placeChrome();
        update();
        break;
    case QEvent::UngrabMouse:
    case QEvent::Hide:
        // A drag that loses the pointer ends like a release where it last was.
        if (m_dock->isDragging())
            m_dock->endDrag(m_lastX);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

DockIndicator::DockIndicator(EventsPanelDock *dock, QWidget *parent) : QWidget(parent), m_dock(dock)
{
    setObjectName(QStringLiteral("eventsDockIndicator"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(EventsPanelDock::kIndicatorSize + kIndicatorShift, EventsPanelDock::kIndicatorSize);
}

void DockIndicator::paintEvent(QPaintEvent *)
{
    const EventsPanelDock::IndicatorLook l = m_dock->indicatorLook();
    if (l.opacity <= 0)
        return;
    const ui::ThemeTokens &t = ui::Theme::instance().tokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(l.opacity);
    const double size = EventsPanelDock::kIndicatorSize;
    p.translate(l.shift + size / 2, size / 2);
    p.scale(l.scale, l.scale);
    const QRectF circle(-size / 2 + 0.5, -size / 2 + 0.5, size - 1, size - 1);
    p.setPen(QPen(l.accent ? t.primary : t.border, 1));
    p.setBrush(l.accent ? t.accent : t.card);
    p.drawEllipse(circle);
    const int iconSize = 16;
    const QPixmap pixmap = ui::iconPixmap(l.icon, l.accent ? t.primary : t.mutedForeground, iconSize, devicePixelRatioF());
    p.drawPixmap(QPointF(-iconSize / 2.0, -iconSize / 2.0), pixmap);
}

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

void EventsPanelDock::setReducedMotion(bool reduced) { g_reducedMotion = reduced; }

bool EventsPanelDock::reducedMotion()
{
    // Qt 6.4 reports no reduced-motion preference of the desktop; until one is known, animate.
    return g_reducedMotion.value_or(false);
}

// Builds the docked card with the panel in it, at zero width and hidden, which matches m_visible
// being false. The handle and indicator are made later by ensureChrome(), once there is a host to
// hold them.
EventsPanelDock::EventsPanelDock(ConnectionStore *store, ActiveRequester *requester, std::function<void()> closeAction, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("EventsPanelDock"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_dockBody = new QFrame(this);
    m_dockBody->setObjectName(QStringLiteral("eventsDocked"));
    m_dockBody->setProperty("card", true);
    auto *bodyLayout = new QVBoxLayout(m_dockBody);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_panel = new EventsPanel(store, requester, std::move(closeAction), m_dockBody);
    bodyLayout->addWidget(m_panel);
    layout->addWidget(m_dockBody);

    m_widthAnimation.setDuration(kAnimationMs);
    m_widthAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_widthAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setFixedWidth(v.toInt()); });
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, [this] {
        update();
        // Repainting the dock does not reach these two, because they are the host's children.
        if (m_handle)
            m_handle->update();
        if (m_indicator)
            m_indicator->update();
    });
    setFixedWidth(0);
    QWidget::setVisible(false);
}

EventsPanelDock::~EventsPanelDock()
{
    ensureEscapeFilter(false);
    // The chrome lives in the host; it goes with the dock.
    delete m_handle;
    delete m_indicator;
    delete m_overlay;
}

void EventsPanelDock::setOverlayHost(QWidget *hostWidget)
{
    if (m_host == hostWidget)
        return;
    // Deleting clears the guarded pointers, which is what makes ensureChrome() build new ones in
    // the new host.
    delete m_handle;
    delete m_indicator;
    m_host = hostWidget;
    ensureChrome();
    placeChrome();
}

QWidget *EventsPanelDock::host() const { return m_host ? m_host.data() : window(); }

QWidget *EventsPanelDock::handle() const { return m_handle; }

bool EventsPanelDock::handleHovered() const { return m_handle && m_handle->hovered(); }

EventsPanelDock::IndicatorLook EventsPanelDock::indicatorLook() const
{
    IndicatorLook l;
    if (m_expanded) {
        l.opacity = handleHovered() ? 1.0 : 0.0;
        l.icon = QStringLiteral("minimize-2");
        return l;
    }
    l.opacity = m_progress;
    l.shift = (1 - m_progress) * DockIndicator::kIndicatorShift;
    l.scale = 0.7 + 0.3 * m_progress;
    l.accent = m_progress >= 1.0;
    l.icon = QStringLiteral("maximize-2");
    return l;
}
QWidget *EventsPanelDock::indicator() const { return m_indicator; }
QWidget *EventsPanelDock::floatingFrame() const { return m_overlay ? m_overlay->frame() : nullptr; }
QWidget *EventsPanelDock::backdrop() const { return m_overlay; }

// Creates the handle and indicator if missing and watches the dock and its ancestors up to the
// host. They belong to the host because they reach left past the dock's edge, where a child of the
// dock would be clipped. Can be called repeatedly; each show does so, which also picks up
// ancestors that changed in between. A dock that is its own host gets no chrome.
void EventsPanelDock::ensureChrome()
{
    QWidget *h = host();
    if (!h || h == this)
        return;
    if (!m_handle) {
        m_handle = new DockHandle(this, h);
        m_handle->hide();
    }
    if (!m_indicator) {
        m_indicator = new DockIndicator(this, h);
        m_indicator->hide();
    }
    // Follow every move of the dock inside the host, whichever ancestor moves.
    for (QWidget *w = this; w; w = w->parentWidget()) {
        w->removeEventFilter(this);
        w->installEventFilter(this);
        if (w == h)
            break;
    }
}

void EventsPanelDock::setDockVisible(bool visible)
{
    if (visible == m_visible)
        return;
    // Set before the steps below, because applyWidth() and placeChrome() read it: collapsing on
    // the way out then aims at width 0 instead of sliding the column open.
    m_visible = visible;
    if (!visible) {
        // Hidden: no width, no handle, nothing reachable; the panel keeps collecting.
        if (m_drag)
            m_drag.reset();
        if (m_expanded)
            setExpanded(false);
        setProgress(0);
        m_widthAnimation.stop();
        setFixedWidth(0);
        QWidget::setVisible(false);
        placeChrome();
        return;
    }
    ensureChrome();
    // Starting from zero makes applyWidth() slide the column in. If an ancestor is still hidden,
    // the dock is not visible yet and the width is set at once.
    setFixedWidth(0);
    QWidget::setVisible(true);
    applyWidth(true);
    placeChrome();
}

void EventsPanelDock::setDockWidth(int width)
{
    m_width = DockDrag::clampWidth(width);
    applyWidth(!m_drag);
}

// Computes the width the column should have and jumps or slides to it. Hidden or expanded, that is
// 0. Otherwise the chosen width is limited by the host: 420 in a host 900 wide becomes 900 - 560 =
// 340. The limit is shown but not stored, so m_width returns when the host grows. During a drag
// the limit is skipped and the column follows the pointer.
void EventsPanelDock::applyWidth(bool animate)
{
    const QWidget *h = host();
    const bool fits = !m_drag && h && h != this;
    const int target = !m_visible || m_expanded ? 0 : fits ? DockDrag::fitWidth(m_width, h->width()) : m_width;
    // A running slide would otherwise overwrite the width set here on its next step.
    m_widthAnimation.stop();
    if (!animate || reducedMotion() || m_expanded || !isVisible()) {
        setFixedWidth(target);
        return;
    }
    if (width() == target)
        return;
    m_widthAnimation.setStartValue(width());
    m_widthAnimation.setEndValue(target);
    m_widthAnimation.start();
}

// Stores the progress, then refreshes the handle and indicator before announcing it, so listeners
// see a consistent dock.
void EventsPanelDock::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    placeChrome();
    if (m_handle)
        m_handle->update();
    if (m_indicator)
        m_indicator->update();
    emit progressChanged(progress);
}

void EventsPanelDock::beginDrag(int globalX)
{
    // From the width shown, which a narrow window may have made less than the one chosen.
    int start = isVisible() && width() > 0 ? width() : m_width;
    // Grabbing the floating frame's handle docks the panel again and continues as a drag from 580:
    // moving 100 pixels right then gives 480. The handle survives this because it is the host's
    // child, not the overlay's.
    if (m_expanded) {
        setExpanded(false);
        m_width = DockDrag::kMaxWidth;
        start = DockDrag::kMaxWidth;
    }
    m_drag = DockDrag{globalX, start};
    // Stops the slide that collapsing may have started and sets the width directly.
    applyWidth(false);
}

// Keeps the raw width apart from the clamped one, since progress is measured past the maximum. A
// drag begun at x 1000 with width 420 and now at x 730 has raw width 690: the column stays at 580
// and progress is 110 / 220 = 0.5.
void EventsPanelDock::moveDrag(int globalX)
{
    if (!m_drag)
        return;
    const int raw = m_drag->rawWidth(globalX);
    m_width = DockDrag::clampWidth(raw);
    setProgress(DockDrag::progressFor(raw));
    applyWidth(false);
}

void EventsPanelDock::endDrag(int globalX)
{
    if (!m_drag)
        return;
    const int raw = m_drag->rawWidth(globalX);
    // Reset first, so that isDragging() is already false in whatever follows, including a Hide or
    // ungrab event arriving at the handle. The raw width has to be taken before this.
    m_drag.reset();
    if (DockDrag::expandsAt(raw) && m_visible)
        setExpanded(true);
    setProgress(0);
    if (m_handle)
        m_handle->update();
}

void EventsPanelDock::collapseFromBackdrop()
{
    if (!m_expanded)
        return;
    // Set before collapsing, because setExpanded() slides the column to the width stored here.
    m_width = DockDrag::kMaxWidth;
    setExpanded(false);
}

void EventsPanelDock::collapseFromEscape()
{
    if (m_expanded)
        setExpanded(false);
}

// Moves the panel between the two parents and switches everything that depends on the state. The
// flag changes first because applyWidth(), placeChrome() and indicatorLook() read it; the signal
// comes last, when the panel is in its new place.
void EventsPanelDock::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    QWidget *h = host();
    if (expanded) {
        m_overlay = new DockOverlay(this, h);
        m_overlay->setGeometry(h->rect());
        m_overlay->frame()->layout()->addWidget(m_panel);
        // Changing a widget's parent hides it, so it has to be shown again; the same holds on the
        // way back.
        m_panel->show();
        m_overlay->show();
        m_overlay->raise();
        m_overlay->enter();
        ensureEscapeFilter(true);
    } else {
        // The panel must leave the overlay's frame before the overlay goes, or it would be deleted
        // as its child.
        static_cast<QVBoxLayout *>(m_dockBody->layout())->addWidget(m_panel);
        m_panel->show();
        if (m_overlay) {
            // May be leaving from inside the overlay's own mouse handler.
            m_overlay->hide();
            m_overlay->deleteLater();
            // Cleared at once, not when the deferred delete runs, so that floatingFrame(),
            // backdrop() and placeChrome() already see the docked state.
            m_overlay = nullptr;
        }
        ensureEscapeFilter(false);
    }
    applyWidth(!expanded);
    placeChrome();
    emit expandedChanged(expanded);
}

// Listens to the whole application while expanded, because the key goes to whichever widget has
// focus. The flag pairs each install with one removal; the filters on the dock's ancestors are
// separate and stay.
void EventsPanelDock::ensureEscapeFilter(bool on)
{
    if (on == m_escapeFilter || !qApp)
        return;
    m_escapeFilter = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

// Lays the handle centred over the current left edge and the indicator beside it, or hides both
// when there is no edge to show. With the edge at x 900 the handle starts at 894 and the indicator
// at 894 - 2 - 32 = 860. Called after each change of state or geometry, so it depends on nothing
// but the current values.
void EventsPanelDock::placeChrome()
{
    if (!m_handle || !m_indicator)
        return;
    QWidget *h = host();
    if (!m_visible || !h) {
        m_handle->hide();
        m_indicator->hide();
        return;
    }
    QRect edge; // the left edge the handle sits on, in host coordinates
    if (m_expanded && m_overlay) {
        // The frame's geometry is relative to the overlay; adding the overlay's position gives
        // host coordinates.
        edge = m_overlay->frame()->geometry().translated(m_overlay->pos());
    } else {
        if (!isVisible()) {
            m_handle->hide();
            m_indicator->hide();
            return;
        }
        edge = QRect(mapTo(h, QPoint(0, 0)), size());
    }
    m_handle->setGeometry(edge.left() - kHandleWidth / 2, edge.top(), kHandleWidth, edge.height());
    const int indicatorX = m_handle->x() - kIndicatorGap - kIndicatorSize;
    m_indicator->move(indicatorX, edge.top() + (edge.height() - kIndicatorSize) / 2);
    m_handle->show();
    m_indicator->show();
    // Raised on each call, since the overlay raises itself above its siblings when the panel
    // expands.
    m_handle->raise();
    m_indicator->raise();
    m_indicator->update();
}

bool EventsPanelDock::eventFilter(QObject *watched, QEvent *event)
{
    if (m_escapeFilter && event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        auto *widget = qobject_cast<QWidget *>(watched);
        // Limited to the host's window, so Escape in a separate dialog still reaches that dialog.
        // Objects that are not widgets give a null cast and pass through. A handled key is
        // consumed here.
        if (m_expanded && widget && widget->window() == host()->window()) {
            collapseFromEscape();
            return true;
        }
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide: {
        // Only the dock's own ancestors move it; the application-wide filter sees everything else too.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !(widget == this || widget->isAncestorOf(this)))
            break;
        // No layout manages the overlay, so it is resized by hand with the host.
        if (widget == host() && m_overlay && event->type() == QEvent::Resize)
            m_overlay->setGeometry(host()->rect());
        // Fits the chosen width to the new host size without animation. Skipped during a drag or
        // while expanded, where the host limit does not apply, and during a slide, which would be
        // cut short.
        if (widget == host() && event->type() == QEvent::Resize && m_visible && !m_drag && !m_expanded
            && m_widthAnimation.state() != QAbstractAnimation::Running)
            applyWidth(false);
        placeChrome();
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void EventsPanelDock::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ui::Theme::instance().tokens().sidebar);
    // A one-pixel line along the left edge separates the column from its neighbour.
    p.fillRect(QRect(0, 0, 1, height()), ui::Theme::instance().tokens().border);
}

void EventsPanelDock::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // By now the dock has its place in the widget tree, so the host and the ancestors to watch can
    // be found.
    ensureChrome();
    placeChrome();
}

void EventsPanelDock::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Also reached when an ancestor is hidden and m_visible is still true; placeChrome() then
    // checks isVisible() and hides the chrome of a docked panel.
    placeChrome();
}

void EventsPanelDock::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    placeChrome();
}

void EventsPanelDock::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChrome();
}

} // namespace corvanta
