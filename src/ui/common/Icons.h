#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QToolButton;
class QWidget;

namespace corvanta::ui {

// A small icon button whose menu opens on a press (set its icon with the theme and its menu after).
QToolButton *makeMenuIconButton(QWidget *parent, const QString &objectName, const QString &toolTip, const QString &accessibleName);

// A Lucide icon ("play", "settings", ...) drawn in `color`; `filled` also fills its shapes.
QIcon icon(const QString &name, const QColor &color, bool filled = false);
// The icon's SVG source drawn in `color` (opaque), for places that take a file, like style sheets.
QByteArray iconSvg(const QString &name, const QColor &color);
QPixmap iconPixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 1.0, bool filled = false);

// The Model Context Protocol logo mark.
QPixmap mcpLogo(const QColor &color, int size, qreal devicePixelRatio = 1.0);

} // namespace corvanta::ui
