#include "ui/workspace/LeftRail.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta {

LeftRail::LeftRail(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LeftRail"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(56);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(8, 10, 8, 10);
    col->setSpacing(0);
    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("McpLogo"));
    m_logo->setFixedSize(40, 40);
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setToolTip(QStringLiteral("Model Context Protocol"));
    col->addWidget(m_logo, 0, Qt::AlignHCenter);
    col->addStretch(1);
    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("ThemeToggle"));
    m_toggle->setAccessibleName(QStringLiteral("Toggle theme"));
    m_toggle->setToolTip(QStringLiteral("Toggle theme"));
    m_toggle->setProperty("variant", "icon");
    m_toggle->setIconSize(QSize(18, 18));
    m_toggle->setCursor(Qt::PointingHandCursor);
    col->addWidget(m_toggle, 0, Qt::AlignHCenter);
    connect(m_toggle, &QToolButton::clicked, this, [] {
        auto &theme = ui::Theme::instance();
        theme.setSetting(theme.isDark() ? QStringLiteral("light") : QStringLiteral("dark"));
    });
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, &LeftRail::refresh);
    refresh();
}

void LeftRail::refresh()
{
    const auto &theme = ui::Theme::instance();
    const auto &t = theme.tokens();
    m_logo->setPixmap(ui::mcpLogo(t.primary, 20, devicePixelRatioF()));
    m_toggle->setIcon(ui::icon(theme.isDark() ? QStringLiteral("sun") : QStringLiteral("moon"), t.foreground));
}

} // namespace corvanta
