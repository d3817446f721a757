#include "ui/render/CodeTextView.h"

#include "ui/common/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <utility>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace corvanta::ui {

namespace {
// Lines longer than this are placed on a fixed character grid instead of being measured.
constexpr qsizetype kMeasureLimit = 4096;
constexpr std::size_t kMaxTextBytes = kMaxCodeTextBytes;

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.'; }

// Bytes of the first `columns` UTF-16 units of `s`, never splitting a character.
qsizetype bytesForUnits(std::string_view s, qsizetype columns)
{
    qsizetype units = 0;
    size_t i = 0;
    while (i < s.size()) {
        const qsizetype width = static_cast<unsigned char>(s[i]) >= 0xF0 ? 2 : 1;
        if (units + width > columns)
            break;
        units += width;
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
    }
    return qsizetype(i);
}
} // namespace

CodeTextView::CodeTextView(QWidget *parent) : QAbstractScrollArea(parent)
{
    // Always on the dark code ground, whatever the theme. The scroll bars were made, and their
    // look looked up, before the property that the theme's rules for them go by was set.
    setProperty("codeView", true);
    for (QScrollBar *bar : {verticalScrollBar(), horizontalScrollBar()}) {
        bar->style()->unpolish(bar);
        bar->style()->polish(bar);
    }
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    m_autoScroll.setInterval(40);
    connect(&m_autoScroll, &QTimer::timeout, this, &CodeTextView::autoScroll);
    updateMetrics();
}

void CodeTextView::setText(CodeText text)
{
    LineIndex index = indexLines(text.bytes());
    setText(std::move(text), std::move(index));
}

CodeTextView::LineIndex CodeTextView::takeLineIndex()
{
    LineIndex index = std::exchange(m_lines, LineIndex{});
    m_text = CodeText();
    layoutLines();
    return index;
}

void CodeTextView::setText(CodeText text, LineIndex index)
{
    m_text = text.left(kMaxTextBytes);
    m_lines = std::move(index);
    layoutLines();
}

void CodeTextView::setHighlighting(bool on)
{
    m_highlight = on;
    viewport()->update();
}

void CodeTextView::setWrapLines(bool wrap)
{
    if (wrap == m_wrap)
        return;
    m_wrap = wrap;
    horizontalScrollBar()->setValue(0);
    layoutLines();
}

int CodeTextView::wrapColumns() const
{
    // The vertical scroll bar's room is kept free, so the columns stay when it comes and goes.
    int available = viewport()->width();
    if (!verticalScrollBar()->isVisible())
        available -= verticalScrollBar()->sizeHint().width();
    available -= textLeft() + kPadding;
    return std::max(20, int(available / m_charWidth));
}

void CodeTextView::layoutLines()
{
    m_logicalLines = int(m_lines.starts.size());
    m_wrapColumns = m_wrap ? wrapColumns() : 0;
    if (!m_wrap) {
        m_lineStarts.clear(); // the rows are the lines
        m_lineStarts.shrink_to_fit();
        m_longestLine = int(std::min<qsizetype>(m_lines.longest, INT_MAX));
    } else {
        // Rows from the line index: the work grows with the rows, not with the text.
        m_lineStarts.clear();
        m_longestLine = 0;
        const std::string_view text = m_text.bytes();
        if (m_lines.ascii) {
            // Counted first: millions of rows are allocated once.
            size_t rows = 0;
            for (size_t i = 0; i < m_lines.starts.size(); ++i) {
                const qsizetype end = i + 1 < m_lines.starts.size() ? m_lines.starts[i + 1] - 1 : m_text.size();
                rows += size_t(std::max<qsizetype>(1, (end - m_lines.starts[i] + m_wrapColumns - 1) / m_wrapColumns));
            }
            m_lineStarts.reserve(rows);
        } else {
            m_lineStarts.reserve(m_lines.starts.size());
        }
        for (size_t i = 0; i < m_lines.starts.size(); ++i) {
            const qsizetype pos = m_lines.starts[i];
            const qsizetype end = i + 1 < m_lines.starts.size() ? m_lines.starts[i + 1] - 1 : m_text.size();
            m_lineStarts.push_back(quint32(pos));
            // A line of no more bytes than columns fits (bytes bound its characters); only longer
            // lines of non-ASCII text are walked to cut between characters.
            if (m_lines.ascii || end - pos <= m_wrapColumns) {
                for (qsizetype cut = pos + m_wrapColumns; cut < end; cut += m_wrapColumns) {
                    m_lineStarts.push_back(quint32(cut));
                }
            } else {
                for (qsizetype cut = pos;;) {
                    const std::string_view rest = text.substr(size_t(cut), size_t(end - cut));
                    const qsizetype row = std::max<qsizetype>(1, bytesForUnits(rest, m_wrapColumns));
                    if (row >= qsizetype(rest.size()))
                        break;
                    cut += row;
                    m_lineStarts.push_back(quint32(cut));
                }
            }
            m_longestLine = std::max<int>(m_longestLine, int(std::min<qsizetype>(end - pos, m_wrapColumns)));
        }
    }
    m_anchor = m_cursor = Pos{};
    updateMetrics();
    viewport()->update();
}

int CodeTextView::lineNumberOf(int row) const
{
    if (!m_wrap)
        return row + 1;
    // A row that starts a line starts where the line does; a continuation never does.
    const quint32 start = m_lineStarts[size_t(row)];
    const auto it = std::lower_bound(m_lines.starts.begin(), m_lines.starts.end(), start);
    return it != m_lines.starts.end() && *it == start ? int(it - m_lines.starts.begin()) + 1 : 0;
}

std::string_view CodeTextView::rowBytes(int row) const
{
    const std::vector<quint32> &starts = rowStarts();
    const std::string_view text = m_text.bytes();
    const qsizetype start = std::min<qsizetype>(starts[size_t(row)], m_text.size());
    qsizetype end = size_t(row) + 1 < starts.size() ? std::min<qsizetype>(starts[size_t(row) + 1], m_text.size()) : m_text.size();
    // A row that ends a line stops before its line break; a wrapped row runs into the next.
    if (end > start && text[size_t(end - 1)] == '\n')
        --end;
    if (end > start && text[size_t(end - 1)] == '\r')
        --end;
    return text.substr(size_t(start), size_t(end - start));
}

QString CodeTextView::decodeRow(int row, qsizetype limit) const
{
    std::string_view bytes = rowBytes(row);
    if (limit >= 0 && limit < qsizetype(bytes.size()))
        bytes = bytes.substr(0, size_t(m_lines.ascii ? limit : bytesForUnits(bytes, limit)));
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

qsizetype CodeTextView::rowColumns(int row) const
{
    const std::string_view bytes = rowBytes(row);
    return m_lines.ascii ? qsizetype(bytes.size()) : utf16Units(bytes);
}

qsizetype CodeTextView::byteOffset(int row, qsizetype col) const
{
    const std::string_view bytes = rowBytes(row);
    const qsizetype start = qsizetype(bytes.data() - m_text.bytes().data());
    return start + (m_lines.ascii ? std::clamp<qsizetype>(col, 0, qsizetype(bytes.size())) : bytesForUnits(bytes, col));
}

void CodeTextView::setMaximumContentHeight(int px)
{
    m_maxContentHeight = px;
    updateHeight();
}

void CodeTextView::updateMetrics()
{
    m_font = QFont(Theme::monospaceFont().family());
    m_font.setStyleHint(QFont::Monospace);
    m_font.setPixelSize(CodeScheme::fontPx);
    const QFontMetricsF fm(m_font);
    // Measured over a run, the way drawn text advances, so grid columns match drawn glyphs.
    m_charWidth = fm.horizontalAdvance(QString(100, u'0')) / 100.0;
    m_lineHeight = CodeScheme::fontPx * CodeScheme::lineHeight;
    m_ascent = fm.ascent();
    m_fontHeight = fm.height();
    const int digits = int(QString::number(m_logicalLines).size());
    m_gutterWidth = int(std::ceil(std::max(2.5 * CodeScheme::fontPx, digits * m_charWidth)));
    updateScrollBars();
    updateHeight();
}

int CodeTextView::textLeft() const { return kPadding + m_gutterWidth + CodeScheme::fontPx; }

int CodeTextView::contentHeight() const { return int(std::ceil(2 * kPadding + lineCount() * m_lineHeight)); }

int CodeTextView::contentWidth() const { return int(std::ceil(textLeft() + m_longestLine * m_charWidth + kPadding)); }

void CodeTextView::updateScrollBars()
{
    const QSize vp = viewport()->size();
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - vp.height()));
    verticalScrollBar()->setPageStep(vp.height());
    verticalScrollBar()->setSingleStep(int(std::ceil(m_lineHeight)));
    horizontalScrollBar()->setRange(0, m_wrap ? 0 : std::max(0, contentWidth() - vp.width()));
    horizontalScrollBar()->setPageStep(vp.width());
    horizontalScrollBar()->setSingleStep(int(std::ceil(m_charWidth * 4)));
}

void CodeTextView::updateHeight()
{
    const int scrollBarExtent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const bool needsVertical = contentHeight() > m_maxContentHeight;
    const int availableWidth = width() - (needsVertical ? scrollBarExtent : 0);
    const bool needsHorizontal = !m_wrap && width() > 0 && contentWidth() > availableWidth;
    const int h = std::min(contentHeight() + (needsHorizontal ? scrollBarExtent : 0), m_maxContentHeight);
    if (h != height() || minimumHeight() != h)
        setFixedHeight(h);
}

QSize CodeTextView::sizeHint() const { return QSize(std::min(contentWidth(), 640), std::min(contentHeight(), m_maxContentHeight)); }

QSize CodeTextView::minimumSizeHint() const { return QSize(textLeft() + 40, std::min(contentHeight(), m_maxContentHeight)); }

void CodeTextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (m_wrap && wrapColumns() != m_wrapColumns) {
        layoutLines();
        return;
    }
    updateScrollBars();
    updateHeight();
}

void CodeTextView::scrollContentsBy(int, int) { viewport()->update(); }

bool CodeTextView::usesGrid(int row) const
{
    const std::string_view bytes = rowBytes(row);
    return m_lines.ascii || qsizetype(bytes.size()) > kMeasureLimit || isAscii(bytes);
}

qreal CodeTextView::columnX(const QString &line, bool grid, int col) const
{
    col = std::clamp(col, 0, int(line.size()));
    if (grid)
        return col * m_charWidth;
    return QFontMetricsF(m_font).horizontalAdvance(line.left(col));
}

void CodeTextView::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.setFont(m_font);
    const int scrollY = verticalScrollBar()->value();
    const int scrollX = horizontalScrollBar()->value();
    const QRect vp = viewport()->rect();
    const int lines = lineCount();
    const int first = std::max(0, int(std::floor((scrollY - kPadding) / m_lineHeight)));
    const int last = std::min(lines - 1, int(std::floor((scrollY + vp.height() - kPadding) / m_lineHeight)));

    QColor gutterColor(0x9c, 0xa3, 0xaf);
    gutterColor.setAlphaF(0.5);
    const QColor selection(0x26, 0x4f, 0x78);
    const qreal clipLeft = kPadding + m_gutterWidth + CodeScheme::fontPx / 2.0;
    const qreal x0 = textLeft() - scrollX;
    const Pos selStart = std::min(m_anchor, m_cursor);
    const Pos selEnd = std::max(m_anchor, m_cursor);
    const bool selecting = selStart != selEnd;
    const QFontMetricsF fm(m_font);

    for (int ln = first; ln <= last; ++ln) {
        const qreal y = kPadding + ln * m_lineHeight - scrollY;
        const qreal baseline = y + (m_lineHeight - m_fontHeight) / 2 + m_ascent;
        p.setClipping(false);
        p.setPen(gutterColor);
        if (const int number = lineNumberOf(ln))
            p.drawText(QRectF(kPadding, y, m_gutterWidth, m_lineHeight), Qt::AlignRight | Qt::AlignVCenter, QString::number(number));

        p.setClipRect(QRectF(clipLeft, 0, vp.width() - clipLeft, vp.height()));
        const bool grid = usesGrid(ln);
        // On the grid only the part up to the right edge is decoded: a line may run to megabytes.
        const QString text =
            grid ? decodeRow(ln, std::max<qsizetype>(0, qsizetype(std::ceil((vp.width() - x0) / m_charWidth)) + 1)) : decodeRow(ln);
        if (selecting && ln >= selStart.line && ln <= selEnd.line) {
            const int c0 = ln == selStart.line ? selStart.col : 0;
            const int c1 = ln == selEnd.line ? selEnd.col : int(text.size());
            const qreal xs = x0 + columnX(text, grid, c0);
            const qreal xe = x0 + columnX(text, grid, c1) + (ln != selEnd.line ? m_charWidth / 2 : 0);
            p.fillRect(QRectF(xs, y, xe - xs, m_lineHeight), selection);
        }
        if (text.isEmpty())
            continue;

        qsizetype from = 0;
        const qsizetype to = text.size();
        if (grid) {
            from = std::clamp<qsizetype>(qsizetype(std::floor((clipLeft - x0) / m_charWidth)) - 1, 0, text.size());
            if (from >= to)
                continue;
        }
        m_tokens.clear();
        if (m_highlight)
            tokenizeJsonLine(text, m_tokens);
        qreal x = x0 + (grid ? from * m_charWidth : 0);
        auto drawRun = [&](qsizetype a, qsizetype b, const QColor &color) {
            a = std::max(a, from);
            b = std::min(b, to);
            if (a >= b)
                return;
            const QString run = text.mid(a, b - a);
            p.setPen(color);
            if (grid) {
                p.drawText(QPointF(x0 + a * m_charWidth, baseline), run);
            } else {
                p.drawText(QPointF(x, baseline), run);
                x += fm.horizontalAdvance(run);
            }
        };
        qsizetype pos = 0;
        const QColor plain = CodeScheme::text();
        for (const Token &t : m_tokens) {
            if (t.start >= to)
                break;
            drawRun(pos, t.start, plain);
            drawRun(t.start, t.start + t.length, CodeScheme::color(t.kind));
            pos = t.start + t.length;
        }
        drawRun(pos, text.size(), plain);
    }
}

CodeTextView::Pos CodeTextView::hitTest(const QPoint &viewportPos) const
{
    Pos pos;
    const qreal docY = viewportPos.y() + verticalScrollBar()->value() - kPadding;
    pos.line = std::clamp(int(std::floor(docY / m_lineHeight)), 0, lineCount() - 1);
    const qreal rel = viewportPos.x() + horizontalScrollBar()->value() - textLeft();
    if (rel <= 0) {
        pos.col = 0;
    } else if (usesGrid(pos.line)) {
        pos.col = int(std::clamp<qsizetype>(std::lround(rel / m_charWidth), 0, rowColumns(pos.line)));
    } else {
        const QString text = decodeRow(pos.line);
        const QFontMetricsF fm(m_font);
        qreal x = 0;
        pos.col = int(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qreal w = fm.horizontalAdvance(text[i]);
            if (rel < x + w / 2) {
                pos.col = int(i);
                break;
            }
            x += w;
        }
    }
    return pos;
}

QString CodeTextView::selectedText() const
{
    const Pos a = std::min(m_anchor, m_cursor);
    const Pos b = std::max(m_anchor, m_cursor);
    const qsizetype start = byteOffset(a.line, a.col);
    const qsizetype end = byteOffset(b.line, b.col);
    const std::string_view bytes = m_text.bytes().substr(size_t(start), size_t(std::max<qsizetype>(0, end - start)));
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

void CodeTextView::selectAll()
{
    m_anchor = Pos{};
    m_cursor = Pos{lineCount() - 1, int(rowColumns(lineCount() - 1))};
    viewport()->update();
}

void CodeTextView::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void CodeTextView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const Pos pos = hitTest(event->position().toPoint());
    m_cursor = pos;
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = pos;
    m_selecting = true;
    m_lastMouse = event->position().toPoint();
    viewport()->update();
}

void CodeTextView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting)
        return QAbstractScrollArea::mouseMoveEvent(event);
    m_lastMouse = event->position().toPoint();
    m_cursor = hitTest(m_lastMouse);
    if (viewport()->rect().contains(m_lastMouse))
        m_autoScroll.stop();
    else if (!m_autoScroll.isActive())
        m_autoScroll.start();
    viewport()->update();
}

void CodeTextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_selecting = false;
        m_autoScroll.stop();
        if (hasSelection() && QGuiApplication::clipboard()->supportsSelection())
            QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CodeTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const Pos pos = hitTest(event->position().toPoint());
    // Enough of the row for the word or token under the pointer, however long the row.
    const QString text = decodeRow(pos.line, pos.col + kMeasureLimit);
    int a = pos.col;
    int b = pos.col;
    // A whole string or number token, else a run of word characters.
    m_tokens.clear();
    tokenizeJsonLine(text, m_tokens);
    bool inToken = false;
    for (const Token &t : m_tokens) {
        if (pos.col >= t.start && pos.col < t.start + t.length) {
            a = t.start;
            b = t.start + t.length;
            inToken = true;
            break;
        }
    }
    if (!inToken) {
        while (a > 0 && isWordChar(text[a - 1]))
            --a;
        while (b < text.size() && isWordChar(text[b]))
            ++b;
    }
    m_anchor = Pos{pos.line, a};
    m_cursor = Pos{pos.line, b};
    m_selecting = false;
    viewport()->update();
}

void CodeTextView::autoScroll()
{
    const QRect vp = viewport()->rect();
    if (m_lastMouse.y() < vp.top())
        verticalScrollBar()->setValue(verticalScrollBar()->value() - int(m_lineHeight));
    else if (m_lastMouse.y() > vp.bottom())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + int(m_lineHeight));
    if (m_lastMouse.x() < vp.left())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - int(m_charWidth * 4));
    else if (m_lastMouse.x() > vp.right())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(m_charWidth * 4));
    m_cursor = hitTest(m_lastMouse);
    viewport()->update();
}

void CodeTextView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        verticalScrollBar()->setValue(0);
        return;
    }
    if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void CodeTextView::contextMenuEvent(QContextMenuEvent *event)
{
    // popup(), not exec(): no nested event loop on the GUI thread.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copyAction = menu->addAction(tr("Copy"), this, &CodeTextView::copy);
    copyAction->setEnabled(hasSelection());
    menu->addAction(tr("Select All"), this, &CodeTextView::selectAll);
    menu->popup(event->globalPos());
}

} // namespace corvanta::ui
