#pragma once

#include <QColor>
#include <QWidget>

class QAbstractButton;
class QTimer;

namespace corvanta::ui {

// The small spinning ring shown while a request runs.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(int size = 16, QWidget *parent = nullptr);

    void setColor(const QColor &color); // default: the widget's text colour
    bool isSpinning() const;
    int angle() const { return m_angle; }

    // The ring drawn at one angle, as an icon-sized pixmap.
    static QPixmap ringPixmap(int size, const QColor &color, int angle, qreal devicePixelRatio = 1.0);

    // A button that started a request: its icon becomes a spinning ring and it is disabled until
    // setBusy(button, false) restores the icon and enables it again.
    static void setBusy(QAbstractButton *button, bool busy);
    static bool isBusy(const QAbstractButton *button);

    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    int m_angle = 0;
    QColor m_color;
    QTimer *m_timer;
};

} // namespace corvanta::ui
