// Markdown text from a server, rendered as the viewer does (light and dark).
#include "ui/views/MarkdownViewer.h"

#include <QApplication>

using namespace corvanta;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto light = ui::MarkdownViewer::render(text, false);
    const auto dark = ui::MarkdownViewer::render(text, true);
    if (light.html.isEmpty() != dark.html.isEmpty())
        __builtin_trap();
    return 0;
}
