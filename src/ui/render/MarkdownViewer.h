#pragma once

#include <QString>
#include <QTextBrowser>
#include <QUrl>

#include <functional>
#include <vector>

class QTextFrame;

namespace corvanta::ui {

// Read-only rendering of a Markdown text (strict CommonMark): embedded HTML shows as text,
// addresses of unsafe schemes are emptied, fenced code is highlighted. As tall as its content.
class MarkdownViewer : public QTextBrowser
{
    Q_OBJECT
public:
    enum class CodeBlockLook {
        Highlighted, // fenced with a known language: dark scheme, highlighted
        Dark, // fenced with an unknown language: dark scheme, not highlighted
        Plain, // no language: monospace on the muted background
    };

    struct Rendered
    {
        QString html; // empty when the text renders nothing
        std::vector<CodeBlockLook> codeBlocks; // in document order; each is one table in the HTML
        int topMargin = 0; // outer space above the first block
        int bottomMargin = 0; // and below the last
    };

    explicit MarkdownViewer(const QString &markdown = {}, QWidget *parent = nullptr);

    void setMarkdownText(const QString &markdown);
    QString markdownText() const { return m_markdown; }
    const std::vector<CodeBlockLook> &codeBlockLooks() const { return m_codeBlocks; }

    // Markdown to the rich-text HTML this widget shows, in the light or dark theme's colours.
    static Rendered render(const QString &markdown, bool dark);

    // The address filter for links and images: addresses without a scheme and those of http,
    // https, irc, ircs, mailto and xmpp stay; any other becomes empty.
    static QString filterUrl(const QString &url);

    // What activating a link does, for every viewer, given the link's address exactly as the
    // document holds it (an open-URL policy must see the text unnormalised). The program hands
    // in the host's URL opener; with none, a link opens nothing.
    using LinkOpener = std::function<void(const QString &)>;
    static void setLinkOpener(LinkOpener opener);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Images are never fetched, neither from the web nor from disk.
    QVariant loadResource(int type, const QUrl &name) override;

signals:
    void linkActivated(const QUrl &url);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    struct InlineCode
    {
        int position;
        int length;
    };
    void rerender();
    void collectDecorations();
    void updateHeight();
    void onAnchorClicked(const QUrl &url);

    QString m_markdown;
    QString m_pressedAnchor; // the raw address under the last mouse press
    bool m_empty = true;
    qreal m_reportedHeight = 0; // the document's height as its layout last reported it
    std::vector<CodeBlockLook> m_codeBlocks;
    std::vector<QTextFrame *> m_codeFrames;
    std::vector<InlineCode> m_inlineCode;
};

} // namespace corvanta::ui
