#pragma once

#include <QString>
#include <QWidget>

namespace corvanta::ui {

// Plain text that wraps at any character (addresses, URIs), as tall as it needs for its width.
class WrapLabel : public QWidget
{
    Q_OBJECT
public:
    explicit WrapLabel(const QString &text = {}, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setMuted(bool muted);
    void setMonospace(bool monospace);
    void setPixelSize(int px);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont textFont() const;
    QString m_text;
    bool m_muted = false;
    bool m_monospace = false;
    int m_pixelSize = 12;
};

} // namespace corvanta::ui
