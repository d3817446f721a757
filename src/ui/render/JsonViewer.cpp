#include "ui/render/JsonViewer.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/render/Background.h"
#include "ui/render/CodeTextView.h"
#include "ui/render/Highlighter.h"
#include "ui/render/JsonText.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta::ui {

namespace {
constexpr int kRadius = 8;

QColor frameBackground(bool dark) { return dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xf7, 0xf7, 0xf8); }

QString sizeText(std::size_t bytes) { return QLocale::c().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeTraditionalFormat); }
} // namespace

JsonViewer::JsonViewer(SharedJson value, const QString &label, bool collapsedByDefault, QWidget *parent)
    : QFrame(parent), m_value(std::move(value)), m_label(label)
{
    build(collapsedByDefault);
}

JsonViewer::JsonViewer(const Json &value, const QString &label, bool collapsedByDefault, QWidget *parent)
    : JsonViewer(SharedJson(value), label, collapsedByDefault, parent)
{ }

JsonViewer::JsonViewer(DisplayText text, const QString &label, bool collapsedByDefault, QWidget *parent)
    : QFrame(parent), m_text(std::move(text.text)), m_textReady(true), m_index(std::move(text.index)), m_label(label)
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

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("jsonViewerNote"));
    m_note->setProperty("muted", true);
    m_note->setProperty("small", true);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->setContentsMargins(10, 4, 10, 4);
    m_note->hide();
    m_layout->addWidget(m_note);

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

void JsonViewer::setValue(SharedJson value)
{
    if (value.pointer() == m_value.pointer() && (m_value || m_textReady))
        return;
    m_value = std::move(value);
    m_text = CodeText();
    m_index.reset();
    m_indexInBody = false;
    m_textReady = !m_value;
    ++m_generation;
    if (m_body)
        fillBody();
}

void JsonViewer::setDisplayText(const QString &text)
{
    CodeText bytes = CodeText::fromQString(text);
    if (m_textReady && !m_value && bytes.bytes() == m_text.bytes())
        return;
    m_value.reset();
    m_text = std::move(bytes);
    m_index.reset();
    m_indexInBody = false;
    m_textReady = true;
    ++m_generation;
    if (m_body)
        fillBody();
}

const CodeText &JsonViewer::displayBytes() const
{
    if (!m_textReady) {
        m_text = CodeText(jsonDisplayText(*m_value));
        m_textReady = true;
    }
    return m_text;
}

JsonViewer::DisplayText JsonViewer::format(const Json &value)
{
    DisplayText out{CodeText(jsonDisplayText(value))};
    out.index = indexLines(out.text.bytes());
    return out;
}

void JsonViewer::setBodyText()
{
    // The index moves into the body and comes back when it goes: megabytes of it, held once.
    if (m_index) {
        m_body->setText(m_text, std::move(*m_index));
        m_index.reset();
        m_indexInBody = true;
    } else {
        m_body->setText(m_text);
        m_indexInBody = false;
    }
}

void JsonViewer::showNote(const QString &text)
{
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
}

void JsonViewer::fillBody()
{
    m_preview = false;
    m_formatting = false;
    if (m_textReady) {
        showNote({});
        setBodyText();
        return;
    }
    const std::size_t footprint = jsonFootprint(*m_value);
    if (m_previewLimit && footprint > m_previewLimit) {
        // A log entry of megabytes shows its start; the views show it whole.
        m_preview = true;
        showNote(QStringLiteral("Showing the start of a value of about %1. Copy copies it whole.").arg(sizeText(footprint)));
        m_body->setText(CodeText(previewJson(*m_value, m_previewLimit, 2)));
        return;
    }
    if (footprint < kBackgroundBytes) {
        showNote({});
        m_body->setText(displayBytes());
        return;
    }
    m_formatting = true;
    showNote(QStringLiteral("Formatting about %1\u2026").arg(sizeText(footprint)));
    m_body->setText(CodeText());
    const quint64 generation = m_generation;
    runInBackground(
        this, [value = m_value] { return format(*value); },
        [this, generation](DisplayText shown) {
            if (generation != m_generation)
                return;
            m_text = std::move(shown.text);
            m_index = std::move(shown.index);
            m_textReady = true;
            m_formatting = false;
            if (m_body) {
                showNote({});
                setBodyText();
            }
        });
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
        m_body->setHighlighting(m_highlight);
        m_layout->addWidget(m_body);
        fillBody();
    } else {
        if (m_indexInBody && m_textReady && !m_preview)
            m_index = m_body->takeLineIndex();
        m_indexInBody = false;
        delete m_body;
        m_body = nullptr;
        showNote({});
    }
    m_rule->setVisible(expanded);
    refreshHeader();
    emit expandedChanged(expanded);
}

void JsonViewer::setWrapLines(bool wrap)
{
    m_wrap = wrap;
    if (m_wrapButton->isChecked() != wrap)
        m_wrapButton->setChecked(wrap);
    if (m_body)
        m_body->setWrapLines(wrap);
    applyTheme();
}

void JsonViewer::setHighlighting(bool on)
{
    m_highlight = on;
    if (m_body)
        m_body->setHighlighting(on);
}

void JsonViewer::refreshHeader()
{
    m_toggle->setText((m_expanded ? QStringLiteral("\u25BE ") : QStringLiteral("\u25B8 ")) + m_label);
    m_toggle->setAccessibleName(m_label);
}

void JsonViewer::copy()
{
    const auto put = [this](const QString &text) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(text);
        // The clipboard reports no failure; reading it back tells whether the write took.
        if (clipboard->text() != text)
            return;
        m_copied = true;
        m_copiedTimer.start();
        applyTheme();
    };
    if (m_textReady || jsonFootprint(*m_value) < kBackgroundBytes) {
        put(displayText());
        return;
    }
    const quint64 generation = m_generation;
    runInBackground(
        this, [value = m_value] { return CodeText(jsonDisplayText(*value)); },
        [this, generation, put](CodeText text) {
            if (generation != m_generation)
                return;
            m_text = std::move(text);
            m_textReady = true;
            put(displayText());
        });
}

void JsonViewer::applyTheme()
{
    const ThemeTokens &t = Theme::instance().tokens();
    m_toggle->setIcon(icon(QStringLiteral("file-braces"), t.mutedForeground));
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
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    p.fillPath(frame, frameBackground(dark));
    if (m_body && !dark) {
        // The highlighted body keeps the dark code scheme on the light frame: its token colours
        // are made for a dark ground and would not be legible on light grey.
        p.save();
        p.setClipPath(frame);
        p.fillRect(QRectF(m_body->geometry()).adjusted(-1, 0, 1, 1), CodeScheme::background());
        p.restore();
    }
    p.strokePath(frame, QPen(t.border, 1));
}

} // namespace corvanta::ui
