#pragma once

#include <QLabel>

namespace corvanta::ui {

// A one-line label that cuts its text with an ellipsis instead of growing.
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace corvanta::ui
