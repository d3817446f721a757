#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace corvanta::ui {

// A Lucide icon in a theme colour that follows theme changes.
class IconLabel : public QLabel
{
    Q_OBJECT
public:
    enum class Tone { Foreground, Muted };
    IconLabel(const QString &iconName, int size, Tone tone = Tone::Muted, QWidget *parent = nullptr);
    QString iconName() const { return m_name; }

private:
    void refresh();
    QString m_name;
    int m_size;
    Tone m_tone;
};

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
