#include "ui/views/JsonViewer.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/views/CodeTextView.h"
#include "ui/views/Highlighter.h"
#include "ui/views/JsonText.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta::ui {

namespace {
constexpr int kRadius = 8;

QColor frameBackground(bool dark)
{
    return dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xf7, 0xf7, 0xf8);
}
} // namespace

JsonViewer::JsonViewer(const Json &value, const QString &label, bool collapsedByDefault, QWidget *parent)
    : QFrame(parent), m_text(jsonDisplayText(value)), m_label(label)
{
    build(collapsedByDefault);
}

JsonViewer::JsonViewer(DisplayText text, const QString &label, bool collapsedByDefault, QWidget *parent)
    : QFrame(parent), m_text(std::move(text.text)), m_label(label)
{
    build(collapsedByDefault);
}

void JsonViewer::build(bool collapsedByDefault)
{
    setObjectName(QStringLiteral("JsonViewer"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(1, 1, 1, 1);
    m_layout->setSpacing(0);

    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(6, 3, 4, 3);
    row->setSpacing(4);
    m_toggle = new QToolButton(header);
    m_toggle->setObjectName(QStringLiteral("jsonViewerToggle"));
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setIconSize(QSize(14, 14));
    m_toggle->setCursor(Qt::PointingHandCursor);
    m_toggle->setAutoRaise(true);
    connect(m_toggle, &QToolButton::clicked, this, &JsonViewer::toggle);
    row->addWidget(m_toggle);
    row->addStretch(1);
    m_wrapButton = new QToolButton(header);
    m_wrapButton->setObjectName(QStringLiteral("jsonViewerWrap"));
    m_wrapButton->setProperty("variant", QStringLiteral("icon"));
    m_wrapButton->setCheckable(true);
    m_wrapButton->setToolTip(QStringLiteral("Wrap long lines"));
    m_wrapButton->setAccessibleName(QStringLiteral("Wrap long lines"));
    m_wrapButton->setIconSize(QSize(14, 14));
    m_wrapButton->setCursor(Qt::PointingHandCursor);
    m_wrapButton->setAutoRaise(true);
    connect(m_wrapButton, &QToolButton::toggled, this, &JsonViewer::setWrapLines);
    row->addWidget(m_wrapButton);
    m_copy = new QToolButton(header);
    m_copy->setObjectName(QStringLiteral("jsonViewerCopy"));
    m_copy->setProperty("variant", QStringLiteral("icon"));
    m_copy->setToolTip(QStringLiteral("Copy"));
    m_copy->setAccessibleName(QStringLiteral("Copy"));
    m_copy->setIconSize(QSize(14, 14));
    m_copy->setCursor(Qt::PointingHandCursor);
    m_copy->setAutoRaise(true);
    connect(m_copy, &QToolButton::clicked, this, &JsonViewer::copy);
    row->addWidget(m_copy);
    m_layout->addWidget(header);

    m_rule = new QFrame(this);
    m_rule->setProperty("hline", true);
    m_layout->addWidget(m_rule);

    m_copiedTimer.setSingleShot(true);
    m_copiedTimer.setInterval(kCopiedMs);
    connect(&m_copiedTimer, &QTimer::timeout, this, [this] {
        m_copied = false;
        applyTheme();
    });
    connect(&Theme::instance(), &Theme::changed, this, &JsonViewer::applyTheme);

    m_expanded = collapsedByDefault; // so that setExpanded below builds what is needed
    setExpanded(!collapsedByDefault);
    refreshHeader();
    applyTheme();
}

void JsonViewer::setValue(const Json &value)
{
    setDisplayText(jsonDisplayText(value));
}

void JsonViewer::setDisplayText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    if (m_body)
        m_body->setText(m_text);
}

void JsonViewer::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    refreshHeader();
}

void JsonViewer::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    if (expanded) {
        m_body = new CodeTextView(this);
        m_body->setMaximumContentHeight(kMaxBodyHeight);
        m_body->setWrapLines(m_wrap);
        m_body->setText(m_text);
        m_layout->addWidget(m_body);
    } else {
        delete m_body;
        m_body = nullptr;
    }
    m_rule->setVisible(expanded);
    refreshHeader();
    emit expandedChanged(expanded);
}

void JsonViewer::setWrapLines(bool wrap)
{
    m_wrap = wrap;
    // setChecked() emits toggled, which calls this method again. By then the button already has
    // the wanted state, so the nested call does not go round once more.
    if (m_wrapButton->isChecked() != wrap)
        m_wrapButton->setChecked(wrap);
    if (m_body)
        m_body->setWrapLines(wrap);
    applyTheme();
}

void JsonViewer::refreshHeader()
{
    m_toggle->setText((m_expanded ? QStringLiteral("\u25BE ") : QStringLiteral("\u25B8 ")) + m_label);
    m_toggle->setAccessibleName(m_label);
}

void JsonViewer::copy()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(m_text);
    // The clipboard reports no failure; reading it back tells whether the write took.
    if (clipboard->text() != m_text)
        return;
    m_copied = true;
    m_copiedTimer.start();
    applyTheme();
}

// Also runs when the wrap or copied state changes, because the icons carry their colour and must
// be made anew for each state.
void JsonViewer::applyTheme()
{
    const ThemeTokens &t = Theme::instance().tokens();
    m_toggle->setIcon(icon(QStringLiteral("file-braces"), t.mutedForeground));
    m_toggle->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 3px 4px; "
                                           "font-family: '%1'; font-size: 12px; color: %2; }"
                                           "QToolButton:hover { color: %3; }")
                                .arg(Theme::monospaceFont().family(), t.mutedForeground.name(), t.foreground.name()));
    m_wrapButton->setIcon(icon(QStringLiteral("wrap-text"), m_wrap ? t.primary : t.mutedForeground));
    m_copy->setIcon(m_copied ? icon(QStringLiteral("check"), t.success) : icon(QStringLiteral("copy"), t.mutedForeground));
    update();
}

void JsonViewer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeTokens &t = Theme::instance().tokens();
    const bool dark = Theme::instance().isDark();
    QPainterPath frame;
    // The half-pixel inset centres the one-pixel border on whole pixels, which keeps its straight
    // edges sharp.
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p.fillPath(frame, frameBackground(dark));
    if (m_body && !dark) {
        // The highlighted body keeps the dark code scheme on the light frame: its token colours
        // are made for a dark ground and would not be legible on light grey.
        p.save();
        p.setClipPath(frame);
        // Widened by one pixel at the left, right and bottom to cover the layout margin beside the
        // body; the clip keeps the corners round.
        p.fillRect(QRectF(m_body->geometry()).adjusted(-1, 0, 1, 1), CodeScheme::background());
        p.restore();
    }
    // Stroked last, so that neither fill covers the border.
    p.strokePath(frame, QPen(t.border, 1));
}

} // namespace corvanta::ui
