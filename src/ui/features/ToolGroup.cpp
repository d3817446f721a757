#include "ui/features/ToolGroup.h"

#include "ui/common/Badge.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QTransform>
#include <QVBoxLayout>

#include <numeric>

namespace corvanta::ui {

namespace {
constexpr int kIconSize = 14;
constexpr int kRuleInset = 1; // the rule's width
constexpr int kRowInset = 8; // space between the rule and a row
constexpr int kTextPadding = 8; // inside a row, before the icon and after the text
constexpr int kIconGap = 8;
constexpr int kIndent = 14; // the list's indent under its header

// One painted row, as screen readers see it.
class ToolRowAccessible : public QAccessibleInterface
{
public:
    ToolRowAccessible(ToolItemList *list, int row) : m_list(list), m_row(row) { }
    bool isValid() const override { return m_list && m_row < m_list->count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return m_list ? QAccessible::queryAccessibleInterface(m_list) : nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const ToolListItem &item = m_list->item(m_row);
        if (t == QAccessible::Name)
            return item.label;
        if (t == QAccessible::Description) {
            QStringList parts;
            if (item.name != item.label)
                parts << item.name;
            if (!item.problem.isEmpty())
                parts << ToolItemList::problemText(item.problem);
            return parts.join(QStringLiteral(". "));
        }
        return {};
    }
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = m_list->itemRect(m_row);
        return QRect(m_list->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.focusable = true;
        s.selected = isValid() && m_list->isHighlighted(m_row);
        s.invisible = !m_list || !m_list->isVisible();
        return s;
    }

private:
    QPointer<ToolItemList> m_list;
    int m_row;
};

class ToolListAccessible : public QAccessibleWidget
{
public:
    explicit ToolListAccessible(ToolItemList *list) : QAccessibleWidget(list, QAccessible::List) { }
    ToolItemList *list() const { return static_cast<ToolItemList *>(widget()); }
    int childCount() const override { return list()->count(); }
    QAccessibleInterface *child(int index) const override { return list()->rowAccessible(index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (int row = 0; row < list()->count(); ++row)
            if (list()->rowAccessible(row) == child)
                return row;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        return list()->rowAccessible(list()->rowAt(list()->mapFromGlobal(QPoint(x, y))));
    }
};

QAccessibleInterface *toolListFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("corvanta::ui::ToolItemList") && object && object->isWidgetType())
        return new ToolListAccessible(static_cast<ToolItemList *>(object));
    return nullptr;
}

} // namespace

ToolItemList::ToolItemList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("toolItemList"));
    setMouseTracking(true);
    // Reached with Tab for the arrow keys; a click does not leave a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    static const bool installed = [] {
        QAccessible::installFactory(toolListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

ToolItemList::~ToolItemList() { dropRowAccessibles(); }

void ToolItemList::dropRowAccessibles()
{
    for (const QAccessible::Id id : std::as_const(m_rowAccessibles))
        QAccessible::deleteAccessibleInterface(id);
    m_rowAccessibles.clear();
}

QAccessibleInterface *ToolItemList::rowAccessible(int row) const
{
    if (row < 0 || row >= count())
        return nullptr;
    auto it = m_rowAccessibles.constFind(row);
    if (it != m_rowAccessibles.constEnd())
        return QAccessible::accessibleInterface(*it);
    auto *iface = new ToolRowAccessible(const_cast<ToolItemList *>(this), row);
    m_rowAccessibles.insert(row, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

QString ToolItemList::problemText(const QString &problem) { return QStringLiteral("Cannot be run: its ") + problem; }

void ToolItemList::setItems(std::vector<ToolListItem> items)
{
    std::vector<int> rows(items.size());
    std::iota(rows.begin(), rows.end(), 0);
    setItems(std::make_shared<const std::vector<ToolListItem>>(std::move(items)), std::move(rows));
}

void ToolItemList::setItems(Source source, std::vector<int> rows)
{
    dropRowAccessibles();
    m_source = std::move(source);
    m_rows = std::move(rows);
    m_hovered = -1;
    m_pressed = -1;
    updateGeometry();
    update();
}

void ToolItemList::setSelectedName(const std::optional<QString> &name)
{
    if (m_selected == name)
        return;
    m_selected = name;
    update();
}

QRect ToolItemList::itemRect(int row) const
{
    const int x = kRuleInset + kRowInset;
    return QRect(x, row * (kRowHeight + kRowGap), std::max(0, width() - x), kRowHeight);
}

int ToolItemList::rowAt(const QPoint &pos) const
{
    if (pos.y() < 0 || pos.x() < kRuleInset + kRowInset || pos.x() >= width())
        return -1;
    const int row = pos.y() / (kRowHeight + kRowGap);
    if (row >= count() || pos.y() - row * (kRowHeight + kRowGap) >= kRowHeight)
        return -1;
    return row;
}

bool ToolItemList::isHighlighted(int row) const { return m_selected && row >= 0 && row < count() && item(row).name == *m_selected; }

QSize ToolItemList::sizeHint() const
{
    const int n = count();
    return QSize(160, n ? n * kRowHeight + (n - 1) * kRowGap : 0);
}

QSize ToolItemList::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void ToolItemList::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const ThemeTokens &t = Theme::instance().tokens();
    p.fillRect(QRect(0, 0, kRuleInset, height()), t.border);
    if (m_rows.empty())
        return;
    p.setRenderHint(QPainter::Antialiasing);

    const qreal dpr = devicePixelRatioF();
    const QPixmap plainIcon = iconPixmap(QStringLiteral("wrench"), t.mutedForeground, kIconSize, dpr);
    const QPixmap selectedIcon = iconPixmap(QStringLiteral("wrench"), t.primary, kIconSize, dpr);
    QFont plainFont = font();
    QFont selectedFont = plainFont;
    selectedFont.setWeight(QFont::Medium);
    const QFontMetrics plainMetrics(plainFont);
    const QFontMetrics selectedMetrics(selectedFont);

    // Only the rows in the exposed band are drawn.
    const int step = kRowHeight + kRowGap;
    const int first = std::max(0, event->rect().top() / step);
    const int last = std::min(count() - 1, event->rect().bottom() / step);
    for (int row = first; row <= last; ++row) {
        const QRect r = itemRect(row);
        const bool selected = isHighlighted(row);
        if (selected || row == m_hovered) {
            p.setPen(Qt::NoPen);
            p.setBrush(selected ? t.accent : t.muted);
            p.drawRoundedRect(QRectF(r), 6, 6);
        }
        const int iconY = r.top() + (r.height() - kIconSize) / 2;
        p.drawPixmap(r.left() + kTextPadding, iconY, selected ? selectedIcon : plainIcon);
        const int textX = r.left() + kTextPadding + kIconSize + kIconGap;
        const QRect textRect(textX, r.top(), std::max(0, r.right() - kTextPadding - textX + 1), r.height());
        const ToolListItem &shown = item(row);
        QFont rowFont = selected ? selectedFont : plainFont;
        rowFont.setStrikeOut(!shown.problem.isEmpty());
        p.setFont(rowFont);
        p.setPen(shown.problem.isEmpty() ? t.foreground : t.mutedForeground);
        const QFontMetrics &fm = selected ? selectedMetrics : plainMetrics;
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, fm.elidedText(shown.label, Qt::ElideRight, textRect.width()));
    }
    if (hasFocus() && m_hovered < 0 && m_selected) {
        // Show where the keyboard is when the mouse is not over the list.
        for (int row = 0; row < count(); ++row) {
            if (isHighlighted(row)) {
                p.setPen(QPen(t.primary, 1));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(QRectF(itemRect(row)).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
                break;
            }
        }
    }
}

void ToolItemList::setHovered(int row)
{
    if (row == m_hovered)
        return;
    const int before = m_hovered;
    m_hovered = row;
    if (before >= 0)
        update(itemRect(before));
    if (row >= 0)
        update(itemRect(row));
    setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ToolItemList::mouseMoveEvent(QMouseEvent *event) { setHovered(rowAt(event->position().toPoint())); }

void ToolItemList::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovered(-1);
}

void ToolItemList::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
}

void ToolItemList::mouseReleaseEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint());
    const bool click = event->button() == Qt::LeftButton && row >= 0 && row == m_pressed;
    m_pressed = -1;
    if (click)
        emit itemClicked(item(row).name);
}

void ToolItemList::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        bool selected = false;
        for (int row = 0; row < count() && !selected; ++row)
            selected = isHighlighted(row);
        if (!selected) {
            QWidget::keyPressEvent(event);
            return;
        }
        if (event->modifiers() & Qt::ControlModifier)
            emit runPressed();
        else
            emit enterPressed();
        return;
    }
    if (m_rows.empty() || (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down)) {
        QWidget::keyPressEvent(event);
        return;
    }
    int current = -1;
    for (int row = 0; row < count() && current < 0; ++row) {
        if (isHighlighted(row))
            current = row;
    }
    const int direction = event->key() == Qt::Key_Down ? 1 : -1;
    const int next = current < 0 ? 0 : current + direction;
    if (next < 0 || next >= count()) {
        emit edgeReached(direction);
        return;
    }
    emit itemClicked(item(next).name);
    revealRow(next);
}

void ToolItemList::revealRow(int row)
{
    // The list is as tall as its rows; the scroll area around it brings the row into view.
    for (QWidget *p = parentWidget(); p; p = p->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(p)) {
            const QPoint centre = mapTo(area->widget(), itemRect(row).center());
            area->ensureVisible(centre.x(), centre.y(), 0, kRowHeight);
            return;
        }
    }
}

bool ToolItemList::event(QEvent *event)
{
    // A cut label shows whole in its tooltip.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int row = rowAt(help->pos());
        if (row >= 0) {
            const QRect r = itemRect(row);
            const int available = r.width() - 2 * kTextPadding - kIconSize - kIconGap;
            const ToolListItem &shown = item(row);
            const bool cut = QFontMetrics(font()).horizontalAdvance(shown.label) > available;
            if (cut || !shown.problem.isEmpty()) {
                QStringList lines;
                if (cut)
                    lines << shown.label;
                if (!shown.problem.isEmpty())
                    lines << problemText(shown.problem);
                QToolTip::showText(help->globalPos(), lines.join(QLatin1Char('\n')), this, r);
                return true;
            }
        }
        QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

ToolGroup::ToolGroup(const QString &label, QWidget *parent) : QWidget(parent), m_label(label)
{
    setObjectName(label.toLower() + QStringLiteral("ToolGroup"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    m_header = new QPushButton(this);
    m_header->setObjectName(QStringLiteral("toolGroupHeader"));
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setAccessibleName(label);
    m_header->setFixedHeight(32);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    auto *title = new QLabel(label, m_header);
    title->setObjectName(QStringLiteral("toolGroupLabel"));
    title->setProperty("textStyle", "groupTitle");
    m_count = makeBadge(QStringLiteral("0"), BadgeLook::Muted, m_header);
    m_count->setObjectName(QStringLiteral("toolGroupCount"));
    m_chevron = new QLabel(m_header);
    m_chevron->setFixedSize(16, 16);
    for (QWidget *child : {static_cast<QWidget *>(title), static_cast<QWidget *>(m_count), static_cast<QWidget *>(m_chevron)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title);
    row->addWidget(m_count);
    row->addStretch(1);
    row->addWidget(m_chevron);
    column->addWidget(m_header);

    m_body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(kIndent, 2, 0, 6);
    bodyLayout->setSpacing(0);
    m_list = new ToolItemList(m_body);
    bodyLayout->addWidget(m_list);
    column->addWidget(m_body);

    connect(m_header, &QPushButton::clicked, this, [this] { setOpen(!m_open); });
    connect(m_list, &ToolItemList::itemClicked, this, &ToolGroup::toolClicked);
    connect(&Theme::instance(), &Theme::changed, this, &ToolGroup::refreshChevron);
    refreshChevron();
    setVisible(false);
}

void ToolGroup::setTools(std::vector<ToolListItem> items)
{
    const int n = int(items.size());
    m_list->setItems(std::move(items));
    m_count->setText(QString::number(n));
    setVisible(n > 0);
}

void ToolGroup::setTools(ToolItemList::Source source, std::vector<int> rows)
{
    const int n = int(rows.size());
    m_list->setItems(std::move(source), std::move(rows));
    m_count->setText(QString::number(n));
    setVisible(n > 0);
}

void ToolGroup::enterFrom(int direction)
{
    if (m_list->count() == 0)
        return;
    if (!m_open)
        setOpen(true);
    const int row = direction > 0 ? 0 : m_list->count() - 1;
    emit toolClicked(m_list->item(row).name);
    m_list->setFocus(Qt::OtherFocusReason);
    m_list->revealRow(row);
}

void ToolGroup::setOpen(bool open)
{
    m_open = open;
    m_body->setVisible(open);
    m_header->setProperty("open", open);
    refreshChevron();
}

void ToolGroup::refreshChevron()
{
    const qreal dpr = devicePixelRatioF();
    QPixmap chevron = iconPixmap(QStringLiteral("chevron-down"), Theme::instance().tokens().mutedForeground, 16, dpr);
    if (!m_open) {
        chevron = chevron.transformed(QTransform().rotate(chevronAngle()), Qt::SmoothTransformation);
        chevron.setDevicePixelRatio(dpr);
    }
    m_chevron->setPixmap(chevron);
}

} // namespace corvanta::ui
