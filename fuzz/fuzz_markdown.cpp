// Markdown text from a server, shown by the viewer as the app shows it and painted offscreen in
// the light theme, with the dark theme's rendering alongside. Embedded HTML never becomes
// structure (code blocks are the only tables), no address of an unsafe scheme reaches the
// document, and both themes hold the same text.
#include "ui/render/MarkdownViewer.h"

#include <QApplication>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

using namespace corvanta;

namespace {

int tableCount(const QTextFrame *frame)
{
    int n = 0;
    for (const QTextFrame *child : frame->childFrames())
        n += (qobject_cast<const QTextTable *>(child) ? 1 : 0) + tableCount(child);
    return n;
}

void checkAddresses(const QTextDocument &doc)
{
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                __builtin_trap(); // images stand as their text, never fetched
            const QString href = format.anchorHref();
            if (!href.isEmpty() && ui::MarkdownViewer::filterUrl(href) != href)
                __builtin_trap();
        }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ui::MarkdownViewer *viewer = [] {
        auto *v = new ui::MarkdownViewer;
        v->resize(480, 10);
        return v;
    }();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    viewer->setMarkdownText(text);
    const QTextDocument &shown = *viewer->document();
    if (tableCount(shown.rootFrame()) != int(viewer->codeBlockLooks().size()))
        __builtin_trap();
    checkAddresses(shown);

    const ui::MarkdownViewer::Rendered dark = ui::MarkdownViewer::render(text, true);
    QTextDocument other;
    other.setHtml(dark.html);
    if (dark.codeBlocks != viewer->codeBlockLooks() || other.toPlainText() != shown.toPlainText())
        __builtin_trap();
    if (text.isEmpty() && (!dark.html.isEmpty() || viewer->height() != 0))
        __builtin_trap(); // an empty text renders nothing

    // Paint what a window would show of it: the painter walks code frames, inline code and quotes.
    QImage image(viewer->width(), std::min(viewer->height(), 600) + 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    viewer->QWidget::render(&image);
    return 0;
}
