#include "ui/common/IconLabel.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

namespace corvanta::ui {

IconLabel::IconLabel(const QString &iconName, int size, Tone tone, QWidget *parent)
    : QLabel(parent), m_name(iconName), m_size(size), m_tone(tone)
{
    setFixedSize(size, size);
    connect(&Theme::instance(), &Theme::changed, this, &IconLabel::refresh);
    refresh();
}

void IconLabel::refresh()
{
    const ThemeTokens &t = Theme::instance().tokens();
    setPixmap(iconPixmap(m_name, m_tone == Tone::Muted ? t.mutedForeground : t.foreground, m_size, devicePixelRatioF()));
}

} // namespace corvanta::ui
