#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvanta {

class ActiveRequester;
class ConnectionStore;
class EventsPanel;

// Width arithmetic of the dock's drag: the dock widens as the handle moves left, up to its maximum,
// and a drag that goes far enough past the maximum expands the panel.
struct DockDrag
{
    static constexpr int kMinWidth = 320;
    static constexpr int kMaxWidth = 580;
    static constexpr int kDefaultWidth = 420;
    static constexpr int kExpandDistance = 220; // past the maximum, toward expansion
    // What the docked panel leaves of its host's width for the rail and the feature views.
    static constexpr int kHostReserve = 560;

    int startX = 0;
    int startWidth = 0;

    int rawWidth(int x) const { return startWidth + (startX - x); }
    static int clampWidth(int raw) { return std::clamp(raw, kMinWidth, kMaxWidth); }
    // The width the panel takes in a host that wide: narrower hosts get a narrower panel.
    static int fitWidth(int width, int hostWidth) { return std::min(width, std::max(kMinWidth, hostWidth - kHostReserve)); }
    static double progressFor(int raw) { return std::clamp(double(raw - kMaxWidth) / kExpandDistance, 0.0, 1.0); }
    static bool expandsAt(int raw) { return raw >= kMaxWidth + kExpandDistance; }
};

class DockHandle;
class DockIndicator;
class DockOverlay;

// The resizable column at the workspace's right edge holding the events panel. Dragging its
// handle left widens it; past the maximum the panel expands into a large floating panel.
class EventsPanelDock : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPadding = 8;
    static constexpr int kAnimationMs = 200;
    static constexpr int kExpandAnimationMs = 150;
    static constexpr int kHandleWidth = 12;
    static constexpr int kIndicatorSize = 32;
    // Where the floating panel stands inside the workspace.
    static constexpr int kFloatLeft = 64;
    static constexpr int kFloatMargin = 8;

    EventsPanelDock(ConnectionStore *store, ActiveRequester *requester, std::function<void()> closeAction, QWidget *parent = nullptr);
    ~EventsPanelDock() override;

    // The area the expanded panel floats over (the workspace); the dock's window when not set.
    void setOverlayHost(QWidget *host);

    EventsPanel *panel() const { return m_panel; }
    bool isDockVisible() const { return m_visible; }
    int dockWidth() const { return m_width; }
    bool isExpanded() const { return m_expanded; }
    double progress() const { return m_progress; }
    bool isDragging() const { return m_drag.has_value(); }

    QWidget *handle() const;
    QWidget *indicator() const;
    bool handleHovered() const;

    // How the round indicator beside the handle looks now.
    struct IndicatorLook
    {
        double opacity = 0;
        double shift = 0; // to the right, in pixels
        double scale = 1;
        bool accent = false;
        QString icon; // "maximize-2" while docked, "minimize-2" while expanded
    };
    IndicatorLook indicatorLook() const;
    QWidget *floatingFrame() const; // the expanded panel's frame; null while docked
    QWidget *backdrop() const; // null while docked

    // Pointer on the handle, in global x coordinates.
    void beginDrag(int globalX);
    void moveDrag(int globalX);
    void endDrag(int globalX);

    // Leaving the expanded state: by the backdrop (width 580) or by Escape (width kept).
    void collapseFromBackdrop();
    void collapseFromEscape();

    // Without animation, as when the desktop asks for reduced motion.
    static void setReducedMotion(bool reduced);
    static bool reducedMotion();

public slots:
    void setDockVisible(bool visible);
    void setDockWidth(int width);

signals:
    void expandedChanged(bool expanded);
    void progressChanged(double progress);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class DockHandle;
    friend class DockIndicator;
    friend class DockOverlay;
    void setExpanded(bool expanded);
    void setProgress(double progress);
    void applyWidth(bool animate);
    void placeChrome();
    QWidget *host() const;
    void ensureChrome();
    void ensureEscapeFilter(bool on);

    EventsPanel *m_panel;
    QWidget *m_dockBody;
    QPointer<QWidget> m_host;
    QPointer<DockHandle> m_handle;
    QPointer<DockIndicator> m_indicator;
    QPointer<DockOverlay> m_overlay;
    bool m_visible = false;
    int m_width = DockDrag::kDefaultWidth;
    bool m_expanded = false;
    double m_progress = 0;
    std::optional<DockDrag> m_drag;
    QVariantAnimation m_widthAnimation;
    bool m_escapeFilter = false;
};

} // namespace corvanta
