#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace corvanta::ui {

// Pulsing placeholder rows shown while a list first loads: a small square and a bar per row.
class SkeletonRows : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSquare = 14;
    static constexpr int kRowHeight = 32;

    explicit SkeletonRows(int rows = 7, QWidget *parent = nullptr);

    int rowCount() const { return m_rows; }
    // Width of row n's bar in percent of the row: 55, 68, 81, 59, 72, 85, 63, ...
    static int barWidthPercent(int row) { return 55 + (13 * row) % 35; }
    // Geometry of row n's square and bar for the current width.
    QRectF squareRect(int row) const;
    QRectF barRect(int row) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_rows;
    QVariantAnimation m_pulse;
};

} // namespace corvanta::ui
