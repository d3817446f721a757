#include "ui/common/Icons.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QToolButton>

namespace corvanta::ui {

namespace {

QByteArray svgSource(const QString &path)
{
    static QHash<QString, QByteArray> cache;
    auto it = cache.find(path);
    if (it == cache.end()) {
        QFile file(path);
        it = cache.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return *it;
}

QPixmap render(const QString &path, const QColor &color, int size, qreal dpr, bool filled)
{
    // Styles ask for a 0×0 pixmap while laying out; a painter on it only warns.
    if (size <= 0)
        return QPixmap();
    // Painted lists ask for the same few icons on every paint; an SVG is parsed once per look.
    const QString key =
        QStringLiteral("corvanta-icon:%1:%2:%3:%4:%5").arg(path, color.name(QColor::HexArgb)).arg(size).arg(dpr).arg(filled ? 1 : 0);
    if (QPixmap cached; QPixmapCache::find(key, &cached))
        return cached;
    QByteArray svg = svgSource(path);
    const QByteArray hex = color.name(QColor::HexRgb).toLatin1();
    svg.replace("currentColor", hex);
    if (filled)
        svg.replace("fill=\"none\"", "fill=\"" + hex + "\"");
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (color.alpha() < 255)
        painter.setOpacity(color.alphaF());
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// Renders at whatever size and scale the icon is asked for, so icons stay crisp.
class SvgIconEngine : public QIconEngine
{
public:
    SvgIconEngine(QString path, QColor color, bool filled) : m_path(std::move(path)), m_color(color), m_filled(filled) { }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        if (rect.isEmpty())
            return;
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QColor color = m_color;
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.45);
        painter->drawPixmap(rect, render(m_path, color, qMin(rect.width(), rect.height()), dpr, m_filled));
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // A button squeezed to nothing asks for an empty icon; there is nothing to paint on.
        if (size.isEmpty())
            return QPixmap();
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    QIconEngine *clone() const override { return new SvgIconEngine(m_path, m_color, m_filled); }

private:
    QString m_path;
    QColor m_color;
    bool m_filled;
};

} // namespace

QIcon icon(const QString &name, const QColor &color, bool filled)
{
    return QIcon(new SvgIconEngine(QStringLiteral(":/icons/") + name + QStringLiteral(".svg"), color, filled));
}

QByteArray iconSvg(const QString &name, const QColor &color)
{
    QByteArray svg = svgSource(QStringLiteral(":/icons/") + name + QStringLiteral(".svg"));
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    return svg;
}

QPixmap iconPixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio, bool filled)
{
    return render(QStringLiteral(":/icons/") + name + QStringLiteral(".svg"), color, size, devicePixelRatio, filled);
}

QPixmap mcpLogo(const QColor &color, int size, qreal devicePixelRatio)
{
    return render(QStringLiteral(":/images/mcp-logo.svg"), color, size, devicePixelRatio, false);
}

QToolButton *makeMenuIconButton(QWidget *parent, const QString &objectName, const QString &toolTip, const QString &accessibleName)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setProperty("variant", QStringLiteral("icon"));
    button->setToolTip(toolTip);
    button->setAccessibleName(accessibleName);
    button->setIconSize(QSize(15, 15));
    button->setCursor(Qt::PointingHandCursor);
    button->setPopupMode(QToolButton::InstantPopup);
    return button;
}

} // namespace corvanta::ui
