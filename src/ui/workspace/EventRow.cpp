#include "ui/workspace/EventRow.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/render/JsonViewer.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QToolTip>
#include <QVBoxLayout>

namespace corvanta {

namespace {

// Powers of two, so that one int holds any combination and comparing two ints compares whole sets
// of parts.
enum ShapeBit { HasLevel = 1, HasMessage = 2, HasParams = 4, HasRequest = 8, HasResponse = 16, HasError = 32 };

// A part is absent both when the pointer is empty and when it points to a JSON null; an empty
// object or array is present and gets its block.
bool present(const SharedJson &value) { return value && !value->is_null(); }

QString directionIconName(EventDirection direction)
{
    if (direction == EventDirection::Incoming)
        return QStringLiteral("arrow-down-left");
    if (direction == EventDirection::Outgoing)
        return QStringLiteral("arrow-up-right");
    return QStringLiteral("info");
}

QColor directionColor(EventDirection direction)
{
    const ui::Theme &theme = ui::Theme::instance();
    if (direction == EventDirection::Incoming)
        return theme.tokens().success;
    if (direction == EventDirection::Outgoing)
        return theme.isDark() ? QColor(0x60, 0xa5, 0xfa) : QColor(0x25, 0x63, 0xeb);
    return theme.tokens().mutedForeground;
}

// Direction icons are drawn once per look, not once per row.
QPixmap directionPixmap(EventDirection direction, qreal dpr)
{
    static QHash<QString, QPixmap> cache;
    const QString name = directionIconName(direction);
    const QColor color = directionColor(direction);
    const QString key = name + color.name() + QString::number(dpr);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    const QPixmap pixmap = ui::iconPixmap(name, color, 14, dpr);
    cache.insert(key, pixmap);
    return pixmap;
}

// The locale's long time format without its time-zone part: hours, minutes and seconds.
const QString &timeFormat()
{
    // Built on the first call and kept, so a later change of the default locale does not alter it.
    // The three removals take the zone from the end, the start and the middle: "h:mm:ss AP t"
    // becomes "h:mm:ss AP". The lookahead in the last one leaves the following space, so "HH:mm:ss
    // t AP" keeps its parts separated.
    static const QString format = [] {
        QString f = QLocale().timeFormat(QLocale::LongFormat);
        f.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*$")));
        f.remove(QRegularExpression(QStringLiteral("^\\s*t+\\s*")));
        f.remove(QRegularExpression(QStringLiteral("\\s+t+(?=\\s)")));
        return f.trimmed();
    }();
    return format;
}

} // namespace

// An empty level or message counts as missing. A record with a message and an error has the shape
// 2 + 32 = 34.
int EventRow::shapeOf(const EventRecord &r)
{
    int shape = 0;
    if (r.level && !r.level->isEmpty())
        shape |= HasLevel;
    if (r.message && !r.message->isEmpty())
        shape |= HasMessage;
    if (present(r.params))
        shape |= HasParams;
    if (present(r.request))
        shape |= HasRequest;
    if (present(r.response))
        shape |= HasResponse;
    if (present(r.error))
        shape |= HasError;
    return shape;
}

QString EventRow::formatDuration(qint64 ms)
{
    if (ms < 1000)
        return QString::number(ms) + QStringLiteral(" ms");
    return QLocale().toString(double(ms) / 1000.0, 'f', ms < 10000 ? 2 : 1) + QStringLiteral(" s");
}

QString EventRow::formatTime(qint64 ts) { return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ts).time(), timeFormat()); }

namespace {
constexpr int kRowPadX = 10;
constexpr int kRowPadY = 8;
constexpr int kLineHeight = 20;
constexpr int kIconSize = 14;
constexpr int kGap = 6;
constexpr int kRadius = 10;

const QFont &methodFont()
{
    // The fonts are built on first use rather than as globals, because the application's font and
    // theme are not ready during static initialisation.
    static const QFont font = [] {
        QFont f(ui::Theme::monospaceFont().family());
        f.setPixelSize(12);
        return f;
    }();
    return font;
}

const QFont &badgeFont()
{
    static const QFont font = [] {
        QFont f = QApplication::font();
        f.setPointSizeF(8);
        f.setWeight(QFont::Medium);
        return f;
    }();
    return font;
}

const QFont &timeFont()
{
    static const QFont font = [] {
        QFont f = QApplication::font();
        f.setPixelSize(11);
        return f;
    }();
    return font;
}
} // namespace

EventRow::EventRow(const EventRecord &record, QWidget *parent) : QWidget(parent), m_shape(shapeOf(record))
{
    setObjectName(QStringLiteral("eventRow"));
    // With Maximum a row is never stretched beyond its size hint; spare height goes elsewhere in
    // the surrounding layout.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *col = new QVBoxLayout(this);
    // The level is left out because its badge is painted on the first line and needs no room
    // below. With a body the top margin is 8 + 20 + 6 = 34, without one 28.
    const bool hasBody = m_shape & (HasMessage | HasParams | HasRequest | HasResponse | HasError);
    // The first line is painted in the top margin.
    col->setContentsMargins(kRowPadX, kRowPadY + kLineHeight + (hasBody ? kGap : 0), kRowPadX, kRowPadY);
    col->setSpacing(6);

    if (m_shape & HasMessage) {
        m_message = new QLabel(this);
        m_message->setObjectName(QStringLiteral("eventMessage"));
        m_message->setTextFormat(Qt::PlainText);
        m_message->setWordWrap(true);
        m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        col->addWidget(m_message);
    }
    // Returns null for a part outside the shape; setRecord and viewers() skip such pointers.
    const auto viewer = [&](int bit, const char *label, bool collapsed) -> ui::JsonViewer * {
        if (!(m_shape & bit))
            return nullptr;
        auto *v = new ui::JsonViewer(ui::JsonViewer::DisplayText{}, QString::fromLatin1(label), collapsed, this);
        v->setPreviewLimit(kBodyPreviewBytes);
        col->addWidget(v);
        return v;
    };
    m_params = viewer(HasParams, "params", true);
    m_request = viewer(HasRequest, "Request", false);
    m_response = viewer(HasResponse, "Response", false);
    m_error = viewer(HasError, "Error", false);

    connect(&ui::Theme::instance(), &ui::Theme::changed, this, qOverload<>(&QWidget::update));
    // Runs last, because it fills the children created above.
    setRecord(record);
}

void EventRow::setRecord(const EventRecord &r)
{
    // The rounds of a call that asked for input say which round they are; a task's polls and the
    // call that started it name the task; an app's requests say so.
    QString labelled = r.method;
    if (r.round)
        labelled = QStringLiteral("round %1 · %2").arg(*r.round).arg(r.method);
    else if (r.call && r.call->startsWith(QLatin1String("task:")))
        labelled = QStringLiteral("task %1 · %2").arg(r.call->mid(5).left(8), r.method);
    // At the head of its rounds, a call is just the call; a task's keeps its task.
    QString plain = r.round ? r.method : labelled;
    if (r.origin) {
        labelled = *r.origin + QStringLiteral(" · ") + labelled;
        plain = *r.origin + QStringLiteral(" · ") + plain;
    }
    if (r.id == m_id && r.ts == m_ts && labelled == m_labelled)
        return;
    Q_ASSERT(shapeOf(r) == m_shape);
    m_id = r.id;
    m_ts = r.ts;
    m_direction = r.direction;
    m_labelled = labelled;
    m_plain = plain;
    refreshLabel();
    m_level = r.level.value_or(QString());
    m_time = formatTime(r.ts);
    m_duration = r.durationMs ? formatDuration(*r.durationMs) : QString();
    if (m_message)
        m_message->setText(r.message.value_or(QString()));
    // A reused row starts with its blocks as a new one would.
    const auto show = [](ui::JsonViewer *v, const SharedJson &value, bool expanded) {
        if (!v)
            return;
        v->setExpanded(false);
        v->setValue(value);
        v->setExpanded(expanded);
    };
    show(m_params, r.params, false);
    show(m_request, r.request, true);
    show(m_response, r.response, true);
    show(m_error, r.error, true);
    refreshAccessibleText();
    update();
}

void EventRow::showRecordAgain(const EventRecord &record)
{
    // Setting the id to -1 defeats the early return in setRecord, which would otherwise see the
    // same id, time and method and keep the old body.
    m_id = -1;
    setRecord(record);
}

void EventRow::setGroupPart(GroupPart part)
{
    if (part == m_groupPart)
        return;
    const bool wasMember = m_groupPart == GroupPart::Member;
    m_groupPart = part;
    if (wasMember != (part == GroupPart::Member)) {
        QMargins margins = layout()->contentsMargins();
        margins.setLeft(kRowPadX + (part == GroupPart::Member ? kGroupIndent : 0));
        layout()->setContentsMargins(margins);
    }
    refreshLabel();
    update();
}

void EventRow::refreshLabel()
{
    // The group's head stands for the whole call; its rows below say their rounds.
    m_method = m_groupPart == GroupPart::Head ? m_plain : m_labelled;
    refreshAccessibleText();
}

void EventRow::refreshAccessibleText()
{
    QStringList parts = {eventDirectionText(m_direction), m_method};
    if (m_groupPart == GroupPart::Member)
        parts.prepend(QStringLiteral("in call:"));
    if (!m_level.isEmpty())
        parts.append(m_level);
    if (!m_duration.isEmpty())
        parts.append(m_duration);
    parts.append(m_time);
    setAccessibleName(parts.join(QLatin1Char(' ')));
}

EventRow::Line EventRow::lineGeometry() const
{
    Line line;
    const int top = kRowPadY;
    const int left = kRowPadX + (m_groupPart == GroupPart::Member ? kGroupIndent : 0);
    line.icon = QRect(left, top + (kLineHeight - kIconSize) / 2, kIconSize, kIconSize);
    const int timeWidth = QFontMetrics(timeFont()).horizontalAdvance(m_time);
    line.time = QRect(width() - kRowPadX - timeWidth, top, timeWidth, kLineHeight);
    int right = line.time.left() - kGap;
    if (!m_duration.isEmpty()) {
        const int durationWidth = QFontMetrics(timeFont()).horizontalAdvance(m_duration);
        line.duration = QRect(right - durationWidth, top, durationWidth, kLineHeight);
        right = line.duration.left() - kGap * 2;
    }
    if (m_shape & HasLevel) {
        const int badgeWidth = QFontMetrics(badgeFont()).horizontalAdvance(m_level) + 16;
        line.level = QRect(right - badgeWidth, top + 1, badgeWidth, kLineHeight - 2);
        right = line.level.left() - kGap;
    }
    const int methodLeft = line.icon.right() + 1 + kGap;
    line.method = QRect(methodLeft, top, std::max(0, right - methodLeft), kLineHeight);
    return line;
}

QRect EventRow::levelBadgeRect() const { return lineGeometry().level; }
QRect EventRow::timeRect() const { return lineGeometry().time; }

void EventRow::paintEvent(QPaintEvent *)
{
    const ui::ThemeTokens &t = ui::Theme::instance().tokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF cardRect = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_groupPart == GroupPart::Member) {
        // The rail on the left ties the rows of one call together under it.
        cardRect.setLeft(cardRect.left() + kGroupIndent);
        QPainterPath rail;
        rail.addRoundedRect(QRectF(kGroupIndent / 2.0 - 1.5, 0, 3, height()), 1.5, 1.5);
        p.fillPath(rail, t.border);
    }
    QPainterPath card;
    card.addRoundedRect(cardRect, kRadius, kRadius);
    p.fillPath(card, t.card);
    p.strokePath(card, QPen(t.border, 1));

    const Line line = lineGeometry();
    p.drawPixmap(line.icon.topLeft(), directionPixmap(m_direction, devicePixelRatioF()));
    p.setFont(methodFont());
    p.setPen(t.foreground);
    p.drawText(line.method, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(methodFont()).elidedText(m_method, Qt::ElideRight, line.method.width()));
    if (!line.level.isNull()) {
        QPainterPath pill;
        pill.addRoundedRect(QRectF(line.level), line.level.height() / 2.0, line.level.height() / 2.0);
        p.fillPath(pill, t.muted);
        p.setFont(badgeFont());
        p.setPen(t.mutedForeground);
        p.drawText(line.level, Qt::AlignCenter, m_level);
    }
    p.setFont(timeFont());
    p.setPen(t.mutedForeground);
    p.drawText(line.time, Qt::AlignRight | Qt::AlignVCenter, m_time);
    if (!line.duration.isNull()) {
        p.setPen(t.foreground);
        p.drawText(line.duration, Qt::AlignRight | Qt::AlignVCenter, m_duration);
    }
}

void EventRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
}

bool EventRow::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        // The painted first line has no widgets of its own to carry tooltips.
        const QPoint at = static_cast<QHelpEvent *>(event)->pos();
        const Line line = lineGeometry();
        QString tip;
        if (line.method.contains(at))
            tip = m_method;
        else if (line.icon.contains(at))
            tip = eventDirectionText(m_direction);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), tip, this);
        return true;
    }
    return QWidget::event(event);
}

QString EventRow::messageText() const { return m_message ? m_message->text() : QString(); }
QString EventRow::directionIcon() const { return directionIconName(m_direction); }

QList<ui::JsonViewer *> EventRow::viewers() const
{
    QList<ui::JsonViewer *> out;
    for (ui::JsonViewer *v : {m_params, m_request, m_response, m_error})
        if (v)
            out.append(v);
    return out;
}

} // namespace corvanta
