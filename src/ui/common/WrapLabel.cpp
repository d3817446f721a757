#include "ui/common/WrapLabel.h"

#include "ui/common/Theme.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace corvanta::ui {

namespace {
// Lays out `text` wrapping anywhere; returns the height used.
qreal layoutAnywhere(QTextLayout &layout, qreal width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}
} // namespace

WrapLabel::WrapLabel(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void WrapLabel::setText(const QString &text)
{
    m_text = text;
    updateGeometry();
    update();
}

void WrapLabel::setMuted(bool muted)
{
    m_muted = muted;
    update();
}

void WrapLabel::setMonospace(bool monospace)
{
    m_monospace = monospace;
    updateGeometry();
    update();
}

void WrapLabel::setPixelSize(int px)
{
    m_pixelSize = px;
    updateGeometry();
    update();
}

QFont WrapLabel::textFont() const
{
    QFont f = m_monospace ? QFont(Theme::monospaceFont().family()) : font();
    f.setPixelSize(m_pixelSize);
    return f;
}

int WrapLabel::heightForWidth(int width) const
{
    QTextLayout layout(m_text, textFont());
    return int(std::ceil(layoutAnywhere(layout, width)));
}

QSize WrapLabel::sizeHint() const
{
    const QFontMetrics fm(textFont());
    const int w = std::min(fm.horizontalAdvance(m_text) + 2, 480);
    return QSize(w, heightForWidth(w));
}

QSize WrapLabel::minimumSizeHint() const { return QSize(24, QFontMetrics(textFont()).height()); }

void WrapLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const ThemeTokens &t = Theme::instance().tokens();
    p.setPen(m_muted ? t.mutedForeground : t.foreground);
    QTextLayout layout(m_text, textFont());
    layoutAnywhere(layout, width());
    layout.draw(&p, QPointF(0, 0));
}

} // namespace corvanta::ui
