#pragma once

#include "core/Json.h"

#include <QFrame>
#include <QString>
#include <QTimer>

class QToolButton;
class QVBoxLayout;

namespace corvanta::ui {

class CodeTextView;

// A collapsible, copyable, highlighted JSON block. The display text is computed once per value;
// the highlighted body exists only while the block is expanded.
class JsonViewer : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kMaxBodyHeight = 500;
    static constexpr int kCopiedMs = 1200;

    explicit JsonViewer(const Json &value, const QString &label = QStringLiteral("JSON"), bool collapsedByDefault = false,
                        QWidget *parent = nullptr);

    // Text already laid out for display (e.g. by prettyJsonText), shown as it is.
    struct DisplayText
    {
        QString text;
    };
    JsonViewer(DisplayText text, const QString &label = QStringLiteral("JSON"), bool collapsedByDefault = false,
               QWidget *parent = nullptr);

    void setValue(const Json &value);
    void setDisplayText(const QString &text); // nothing happens when it is unchanged
    void setLabel(const QString &label);

    const QString &displayText() const { return m_text; }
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
    void refreshHeader();
    void applyTheme();

    QString m_text;
    QString m_label;
    bool m_expanded = true;
    bool m_copied = false;
    QVBoxLayout *m_layout = nullptr;
    QToolButton *m_toggle = nullptr;
    QToolButton *m_copy = nullptr;
    QToolButton *m_wrapButton = nullptr;
    bool m_wrap = false;
    QFrame *m_rule = nullptr;
    CodeTextView *m_body = nullptr;
    QTimer m_copiedTimer;
};

} // namespace corvanta::ui
