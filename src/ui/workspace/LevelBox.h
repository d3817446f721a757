#pragma once

#include <QComboBox>

namespace corvanta {

// The events panel's level selector: the style sheet leaves a drop-down without its arrow, so it
// draws a chevron.
class LevelBox : public QComboBox
{
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace corvanta
