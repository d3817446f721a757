#include "ui/features/ListDetailColumns.h"

#include "ui/common/ElidedLabel.h"
#include "ui/common/Icons.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"
#include "ui/features/ListFilter.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvanta::ui {

namespace {
constexpr int kItemPaddingX = 10;
constexpr int kItemPaddingY = 7;
constexpr int kItemIcon = 15;
constexpr int kItemGap = 9;

QFont titleFont(const QFont &base)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.95);
    return f;
}

QFont subtitleFont(const QFont &base)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.82);
    return f;
}
} // namespace

// ---- SideListItem ----

SideListItem::SideListItem(const QString &iconName, const QString &title, const QString &subtitle, QWidget *parent)
    : QAbstractButton(parent), m_icon(iconName), m_title(title), m_subtitle(subtitle)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(title);
    setToolTip(subtitle.isEmpty() ? title : title + QLatin1Char('\n') + subtitle);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void SideListItem::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void SideListItem::setMarkIcon(const QString &iconName, const QString &description)
{
    if (iconName == m_mark)
        return;
    m_mark = iconName;
    setAccessibleDescription(
        m_mark.isEmpty() ? m_subtitle : (m_subtitle.isEmpty() ? description : m_subtitle + QStringLiteral(", ") + description));
    update();
}

QSize SideListItem::sizeHint() const
{
    const QFontMetrics title(titleFont(font()));
    int h = title.height();
    if (!m_subtitle.isEmpty())
        h += 2 + QFontMetrics(subtitleFont(font())).height();
    return {200, h + 2 * kItemPaddingY};
}

QSize SideListItem::minimumSizeHint() const { return {80, sizeHint().height()}; }

void SideListItem::paintEvent(QPaintEvent *)
{
    const Theme &theme = Theme::instance();
    const ThemeTokens &t = theme.tokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill;
    if (m_highlighted)
        fill = t.accent;
    else if (underMouse() || isDown())
        fill = t.muted;
    if (fill.isValid()) {
        QPainterPath path;
        path.addRoundedRect(box, 7, 7);
        p.fillPath(path, fill);
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        QColor ring = t.primary;
        ring.setAlphaF(0.5);
        p.setPen(QPen(ring, 1.5));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 6, 6);
    }

    const QFont tf = titleFont(font());
    const QFontMetrics tm(tf);
    const int textLeft = kItemPaddingX + kItemIcon + kItemGap;
    const int markWidth = m_mark.isEmpty() ? 0 : kItemIcon + kItemGap;
    const int textWidth = std::max(0, width() - textLeft - kItemPaddingX - markWidth);
    int y = kItemPaddingY;
    const QColor iconColor = m_highlighted ? t.primary : t.mutedForeground;
    const int iconY = y + (tm.height() - kItemIcon) / 2;
    p.drawPixmap(kItemPaddingX, iconY, iconPixmap(m_icon, iconColor, kItemIcon, devicePixelRatioF()));

    if (!m_mark.isEmpty())
        p.drawPixmap(width() - kItemPaddingX - kItemIcon, iconY, iconPixmap(m_mark, t.primary, kItemIcon, devicePixelRatioF()));

    p.setFont(tf);
    p.setPen(t.foreground);
    p.drawText(
        QRect(textLeft, y, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, tm.elidedText(m_title, Qt::ElideRight, textWidth));
    y += tm.height() + 2;
    if (!m_subtitle.isEmpty()) {
        const QFont sf = subtitleFont(font());
        const QFontMetrics sm(sf);
        p.setFont(sf);
        p.setPen(t.mutedForeground);
        p.drawText(QRect(textLeft, y, textWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
            sm.elidedText(m_subtitle, Qt::ElideRight, textWidth));
    }
}

// ---- ListDetailColumns ----

ListDetailColumns::ListDetailColumns(int listWidth, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_listArea = new QScrollArea(this);
    m_listArea->setObjectName(QStringLiteral("listColumn"));
    m_listArea->setFixedWidth(listWidth);
    keepListWidth(this, m_listArea, listWidth);
    m_listArea->setFrameShape(QFrame::NoFrame);
    m_listArea->setWidgetResizable(true);
    m_listArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget(m_listArea);
    auto *listLayout = new QVBoxLayout(m_list);
    listLayout->setContentsMargins(8, 8, 8, 12);
    listLayout->setSpacing(2);
    m_listArea->setWidget(m_list);
    row->addWidget(m_listArea);

    auto *rule = new QFrame(this);
    rule->setProperty("vline", true);
    row->addWidget(rule);

    m_detailArea = new QScrollArea(this);
    m_detailArea->setObjectName(QStringLiteral("detailColumn"));
    m_detailArea->setFrameShape(QFrame::NoFrame);
    m_detailArea->setWidgetResizable(true);
    m_detailArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wrapping text near a width where the scroll bar comes and goes would resize the page for ever.
    m_detailArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    row->addWidget(m_detailArea, 1);
}

// ---- list width ----

namespace {
class ListWidthKeeper : public QObject
{
public:
    ListWidthKeeper(QWidget *view, QWidget *list, int preferred) : QObject(view), m_list(list), m_preferred(preferred)
    {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            m_list->setFixedWidth(listWidthFor(static_cast<QWidget *>(watched)->width(), m_preferred));
        return false;
    }

private:
    QWidget *m_list;
    int m_preferred;
};
} // namespace

int listWidthFor(int viewWidth, int preferredListWidth)
{
    return std::clamp(viewWidth - kDetailMinWidth, std::min(kListMinWidth, preferredListWidth), preferredListWidth);
}

void keepListWidth(QWidget *view, QWidget *list, int preferredListWidth)
{
    // Lives as the view's child, as the list does; only the view's resizes reach it.
    new ListWidthKeeper(view, list, preferredListWidth);
}

QLabel *makeDetailTitle(const QString &text, QWidget *parent)
{
    auto *title = new QLabel(text, parent);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    title->setProperty("textStyle", "title");
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return title;
}

// ---- CentredColumn ----

CentredColumn::CentredColumn(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    row->setSpacing(0);
    auto *inner = new QWidget(this);
    inner->setObjectName(QStringLiteral("centredContent"));
    inner->setMaximumWidth(kMaxWidth);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_column = new QVBoxLayout(inner);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(16);
    // The content takes the width up to its maximum; what is left is split evenly either side.
    row->addStretch(1);
    row->addWidget(inner, 10000);
    row->addStretch(1);
}

// ---- ListHeader ----

ListHeader::ListHeader(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 0, 0, 4);
    row->setSpacing(6);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("listCount"));
    m_count->setProperty("muted", true);
    m_count->setProperty("small", true);
    m_count->setTextFormat(Qt::PlainText);
    row->addWidget(m_count, 1);
    m_cache = new ElidedLabel(this); // gives way first in a narrow column
    m_cache->setObjectName(QStringLiteral("cacheMarker"));
    m_cache->setProperty("muted", true);
    m_cache->setProperty("small", true);
    m_cache->setTextFormat(Qt::PlainText);
    m_cache->hide();
    m_cache->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_cache, 1);
    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setProperty("variant", QStringLiteral("icon"));
    m_refresh->setToolTip(QStringLiteral("Refresh"));
    m_refresh->setAccessibleName(QStringLiteral("Refresh"));
    m_refresh->setIconSize(QSize(14, 14));
    m_refresh->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_refresh);
    connect(m_refresh, &QToolButton::clicked, this, &ListHeader::refreshRequested);
    const auto paint = [this] {
        if (!Spinner::isBusy(m_refresh))
            m_refresh->setIcon(icon(QStringLiteral("refresh-cw"), Theme::instance().tokens().mutedForeground));
    };
    paint();
    connect(&Theme::instance(), &Theme::changed, this, paint);
}

QString ListHeader::cacheMarkerText(const ResultCache::Served &served)
{
    const QString scope = served.hints.scope ? QStringLiteral(" · ") + *served.hints.scope : QString();
    if (served.fromCache)
        return QStringLiteral("cached %1s ago").arg(served.ageMs / 1000) + scope;
    if (served.hints.ttlMs > 0)
        return QStringLiteral("fresh %1s").arg(served.hints.ttlMs / 1000) + scope;
    return {};
}

void ListHeader::showServed(const std::optional<ResultCache::Served> &served)
{
    const QString text = served ? cacheMarkerText(*served) : QString();
    m_cache->setText(text);
    m_cache->setVisible(!text.isEmpty());
    if (!served || text.isEmpty())
        return;
    const QString scope = served->hints.scope ? QStringLiteral(" (%1)").arg(*served->hints.scope) : QString();
    const QString fresh = QStringLiteral("The server said this list stays fresh for %1 s%2.").arg(served->hints.ttlMs / 1000).arg(scope);
    m_cache->setToolTip(served->fromCache
            ? QStringLiteral("Answered from the cache. ") + fresh + QStringLiteral(" Refresh asks the server again.")
            : fresh + QStringLiteral(" Asked again within that time, it is answered from the cache."));
}

void ListHeader::setText(const QString &text) { m_count->setText(text); }
QString ListHeader::text() const { return m_count->text(); }

void ListHeader::setLoading(bool loading)
{
    Spinner::setBusy(m_refresh, loading);
    m_refresh->setEnabled(!loading);
}

// ---- helpers ----

QFrame *makeErrorBox(const QString &message, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("errorBox"));
    box->setProperty("box", QStringLiteral("error"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 10);
    auto *label = new QLabel(message, box);
    label->setObjectName(QStringLiteral("errorText"));
    label->setProperty("error", true);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    return box;
}

QLabel *makeErrorLine(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("listError"));
    label->setProperty("error", true);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setContentsMargins(6, 0, 6, 4);
    label->hide();
    return label;
}

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            delete w;
        else if (QLayout *inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

bool isTruthy(const Json *value)
{
    if (!value || value->is_null())
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number())
        return value->get<double>() != 0.0; // NaN is not representable in JSON
    if (value->is_string())
        return !value->get_ref<const std::string &>().empty();
    return true;
}

ListColumn buildListColumn(ListDetailColumns *columns, const QString &noun)
{
    auto *list = static_cast<QVBoxLayout *>(columns->list()->layout());
    ListColumn column{
        new ListHeader(columns->list()), new ListFilter(noun, columns->list()), makeErrorLine(columns->list()), new QVBoxLayout()};
    list->addWidget(column.header);
    list->addWidget(column.filter);
    list->addWidget(column.errorLine);
    column.items->setContentsMargins(0, 0, 0, 0);
    column.items->setSpacing(2);
    list->addLayout(column.items);
    list->addStretch(1);
    return column;
}

} // namespace corvanta::ui
