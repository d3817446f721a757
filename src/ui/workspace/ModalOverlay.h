#pragma once

#include <QPointer>
#include <QWidget>

class QFrame;

namespace corvanta {

// A modal drawn inside its host window: a dimmed backdrop over the host and a centred panel.
// Escape or a click on the backdrop closes it; what lies beneath takes no input while it is open.
class ModalOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit ModalOverlay(QWidget *host);

    QFrame *panel() const { return m_panel; }
    bool isOpen() const { return m_open; }
    void open();
    void close();

signals:
    void openChanged(bool open);

protected:
    // The panel's size for the host's current size.
    virtual QSize panelSize(const QSize &hostSize) const = 0;
    virtual void opened() { }

    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    void relayout();

private:
    QWidget *m_host;
    QFrame *m_panel;
    bool m_open = false;
    QList<QPointer<QWidget>> m_blocked;
};

} // namespace corvanta
