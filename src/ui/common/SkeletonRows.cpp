/*
 * Paints placeholder rows whose shared opacity follows one looping animation. Each animation step
 * asks for a repaint, and paintEvent reads the current value. The animation runs between the show
 * and hide events, so a hidden widget causes no repaints. Row geometry is worked out from the
 * current width at each paint, so resizing needs no stored state.
 */
#include "ui/common/SkeletonRows.h"

#include "ui/common/Theme.h"

#include <QEasingCurve>
#include <QPainter>

namespace corvanta::ui {

namespace {
constexpr int kSidePadding = 8;
constexpr int kBarHeight = 10;
} // namespace

// A negative count becomes zero rows and zero height.
SkeletonRows::SkeletonRows(int rows, QWidget *parent) : QWidget(parent), m_rows(std::max(0, rows))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(m_rows * kRowHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Opacity 1 -> 0.5 -> 1 every two seconds.
    m_pulse.setStartValue(1.0);
    m_pulse.setKeyValueAt(0.5, 0.5);
    m_pulse.setEndValue(1.0);
    m_pulse.setDuration(2000);
    m_pulse.setEasingCurve(QEasingCurve::InOutSine);
    m_pulse.setLoopCount(-1);
    connect(&m_pulse, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // Colours are read while painting, so a repaint is enough to take on a new theme.
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QSize SkeletonRows::sizeHint() const { return QSize(240, m_rows * kRowHeight); }

QRectF SkeletonRows::squareRect(int row) const
{
    // Centres the square in its row: row 1 starts at 32, so its square starts at 41.
    const qreal top = row * kRowHeight + (kRowHeight - kSquare) / 2.0;
    return QRectF(kSidePadding, top, kSquare, kSquare);
}

QRectF SkeletonRows::barRect(int row) const
{
    const qreal rowWidth = width() - 2 * kSidePadding;
    const qreal left = kSidePadding + kSquare + 8;
    // The percentage is of the padded row, but the bar starts after the square, so it is capped at
    // the right padding. At width 100, row 5 asks for 85% of 84, or 71.4, and gets 62.
    const qreal w = std::min(rowWidth * barWidthPercent(row) / 100.0, width() - kSidePadding - left);
    const qreal top = row * kRowHeight + (kRowHeight - kBarHeight) / 2.0;
    // Below a width of 38 the space left is negative, and the bar becomes empty.
    return QRectF(left, top, std::max<qreal>(0, w), kBarHeight);
}

void SkeletonRows::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_pulse.state() == QAbstractAnimation::Running ? m_pulse.currentValue().toReal() : 1.0);
    const ThemeTokens &t = Theme::instance().tokens();
    const QColor fill = Theme::instance().isDark() ? t.muted : t.border.lighter(104);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    for (int row = 0; row < m_rows; ++row) {
        p.drawRoundedRect(squareRect(row), 3, 3);
        p.drawRoundedRect(barRect(row), kBarHeight / 2.0, kBarHeight / 2.0);
    }
}

void SkeletonRows::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_pulse.start();
}

void SkeletonRows::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_pulse.stop();
}

} // namespace corvanta::ui
