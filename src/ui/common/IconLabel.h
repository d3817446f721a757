#pragma once

#include <QLabel>
#include <QString>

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

} // namespace corvanta::ui
