#pragma once

#include "ui/render/CodeText.h"
#include "ui/render/Highlighter.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::ui {

// Read-only view of a large highlighted JSON text with a line-number gutter.
// Only the lines in view are decoded, measured, highlighted and drawn, so megabytes of text open
// and scroll at once; the text itself is shared, never copied.
class CodeTextView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit CodeTextView(QWidget *parent = nullptr);

    using LineIndex = ui::LineIndex;

    void setText(const QString &text) { setText(CodeText::fromQString(text)); }
    void setText(CodeText text);
    void setText(CodeText text, LineIndex index);
    // Hands the line index back (before the view goes), leaving the view empty.
    LineIndex takeLineIndex();
    // JSON colouring is on by default; plain text turns it off.
    void setHighlighting(bool on);
    bool highlights() const { return m_highlight; }
    const CodeText &content() const { return m_text; }
    QString text() const { return m_text.toQString(); }
    int lineCount() const { return int(rowStarts().size()); }
    // A row's text without its line break.
    QString line(int index) const { return decodeRow(index); }

    // Long lines continue on the next row instead of scrolling sideways; continuation rows have
    // no line number.
    void setWrapLines(bool wrap);
    bool wrapsLines() const { return m_wrap; }
    // The line number shown beside a row (0 for a continuation row).
    int lineNumberOf(int row) const;

    // The widget is as tall as its content up to this height, then scrolls.
    void setMaximumContentHeight(int px);
    int contentHeight() const;
    int contentWidth() const;

    QString selectedText() const;
    bool hasSelection() const { return m_anchor != m_cursor; }
    void selectAll();
    void copy() const;

    // Layout numbers, exposed for tests and the benchmark.
    qreal lineHeight() const { return m_lineHeight; }
    int gutterWidth() const { return m_gutterWidth; }
    static constexpr int kPadding = 16;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Pos
    {
        int line = 0;
        int col = 0;
        bool operator==(const Pos &) const = default;
        bool operator<(const Pos &o) const { return line < o.line || (line == o.line && col < o.col); }
    };

    void layoutLines();
    const std::vector<quint32> &rowStarts() const { return m_wrap ? m_lineStarts : m_lines.starts; }
    int wrapColumns() const;
    void updateMetrics();
    void updateScrollBars();
    void updateHeight();
    int textLeft() const; // x of column 0 in viewport coordinates, before horizontal scrolling
    // A row's bytes, without the line break that ends it.
    std::string_view rowBytes(int row) const;
    // The row's text up to column `limit` (the whole row by default).
    QString decodeRow(int row, qsizetype limit = -1) const;
    qsizetype rowColumns(int row) const;
    qsizetype byteOffset(int row, qsizetype col) const; // in the whole text
    bool usesGrid(int row) const;
    qreal columnX(const QString &line, bool grid, int col) const;
    Pos hitTest(const QPoint &viewportPos) const;
    void autoScroll();

    CodeText m_text;
    LineIndex m_lines; // logical lines
    // Where each row starts in m_text: one per line, more for a long line while wrapping.
    std::vector<quint32> m_lineStarts;
    int m_logicalLines = 1;
    bool m_wrap = false;
    bool m_highlight = true;
    int m_wrapColumns = 0;
    int m_longestLine = 0; // in characters
    QFont m_font;
    qreal m_charWidth = 8;
    qreal m_lineHeight = 19.5;
    qreal m_ascent = 12;
    qreal m_fontHeight = 15;
    int m_gutterWidth = 33;
    int m_maxContentHeight = 500;
    Pos m_anchor;
    Pos m_cursor;
    bool m_selecting = false;
    QPoint m_lastMouse;
    QTimer m_autoScroll;
    mutable std::vector<Token> m_tokens;
};

} // namespace corvanta::ui
