#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace corvanta {

// The narrow column at the window's left: logo mark and theme switch.
class LeftRail : public QWidget
{
    Q_OBJECT
public:
    explicit LeftRail(QWidget *parent = nullptr);
    QToolButton *themeToggle() const { return m_toggle; }

private:
    void refresh();
    QLabel *m_logo;
    QToolButton *m_toggle;
};

} // namespace corvanta
