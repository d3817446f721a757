#pragma once

#include <QComboBox>

namespace corvanta::ui {

// A drop-down list that draws its own chevron, whatever the style sheet leaves of the arrow.
class ChevronComboBox : public QComboBox
{
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace corvanta::ui
