#pragma once

#include "core/Json.h"
#include "ui/render/CodeTextView.h"

#include <QFrame>
#include <QString>
#include <QTimer>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace corvanta::ui {

// A collapsible, copyable, highlighted JSON block. The value is shared, not copied; its display
// text is computed when first needed (off the GUI thread for large values), and the highlighted
// body exists only while the block is expanded.
class JsonViewer : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kMaxBodyHeight = 500;
    static constexpr int kCopiedMs = 1200;
    // Values estimated larger than this are formatted off the GUI thread.
    static constexpr std::size_t kBackgroundBytes = 512u << 10;

    explicit JsonViewer(
        SharedJson value, const QString &label = QStringLiteral("JSON"), bool collapsedByDefault = false, QWidget *parent = nullptr);
    explicit JsonViewer(
        const Json &value, const QString &label = QStringLiteral("JSON"), bool collapsedByDefault = false, QWidget *parent = nullptr);

    // Text already laid out for display (e.g. by prettyJsonText), shown as it is.
    struct DisplayText
    {
        CodeText text;
        std::optional<CodeTextView::LineIndex> index = {}; // when already found off the GUI thread
    };
    // Formats a value for display with its line index: pure, for a worker thread.
    static DisplayText format(const Json &value);
    JsonViewer(DisplayText text, const QString &label = QStringLiteral("JSON"), bool collapsedByDefault = false, QWidget *parent = nullptr);

    void setValue(const Json &value) { setValue(SharedJson(value)); }
    void setValue(SharedJson value); // nothing happens when it is the shown value
    void setDisplayText(const QString &text); // nothing happens when it is unchanged
    void setLabel(const QString &label);
    // Values larger than this show a preview of about this many bytes (0: always whole); Copy
    // still copies the whole value.
    void setPreviewLimit(std::size_t bytes) { m_previewLimit = bytes; }

    // The whole display text, formatted now if it was not yet.
    const CodeText &displayBytes() const;
    QString displayText() const { return displayBytes().toQString(); }
    // What the body shows: the display text, or the preview of a value past the limit.
    bool isPreview() const { return m_preview; }
    bool isFormatting() const { return m_formatting; }
    QLabel *noteLabel() const { return m_note; }
    QString label() const { return m_label; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    bool showsCopied() const { return m_copied; }

    CodeTextView *body() const { return m_body; } // null while collapsed
    QToolButton *toggleButton() const { return m_toggle; }
    QToolButton *copyButton() const { return m_copy; }
    QToolButton *wrapButton() const { return m_wrapButton; }
    bool wrapsLines() const { return m_wrap; }
    void setWrapLines(bool wrap);
    // Plain text shown in the same frame goes without JSON colours.
    void setHighlighting(bool on);

public slots:
    void toggle() { setExpanded(!m_expanded); }
    // Writes the whole display text to the clipboard, expanded or not.
    void copy();

signals:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void build(bool collapsedByDefault);
    void fillBody();
    void showNote(const QString &text);
    void refreshHeader();
    void applyTheme();

    SharedJson m_value;
    mutable CodeText m_text;
    mutable bool m_textReady = false;
    std::optional<CodeTextView::LineIndex> m_index; // of m_text, once found
    bool m_indexInBody = false; // lent to the body
    void setBodyText();
    std::size_t m_previewLimit = 0;
    bool m_preview = false;
    bool m_formatting = false;
    quint64 m_generation = 0; // a background result for an older value is dropped
    QLabel *m_note = nullptr;
    QString m_label;
    bool m_expanded = true;
    bool m_copied = false;
    QVBoxLayout *m_layout = nullptr;
    QToolButton *m_toggle = nullptr;
    QToolButton *m_copy = nullptr;
    QToolButton *m_wrapButton = nullptr;
    bool m_wrap = false;
    bool m_highlight = true;
    QFrame *m_rule = nullptr;
    CodeTextView *m_body = nullptr;
    QTimer m_copiedTimer;
};

} // namespace corvanta::ui
