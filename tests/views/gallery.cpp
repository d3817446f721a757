// Renders the display components offscreen into PNG files, in the light and the dark theme,
// so they can be looked at without a display: views_gallery [output folder]
#include "TestSupport.h"

#include "ui/common/Badge.h"
#include "ui/common/EmptyState.h"
#include "ui/common/SkeletonRows.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"
#include "ui/common/Icons.h"
#include "ui/render/ContentBlockList.h"
#include "ui/render/JsonViewer.h"
#include "ui/render/MarkdownViewer.h"
#include "ui/render/ResourceContentsView.h"
#include "ui/features/SchemaForm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace corvanta;
using namespace corvanta::ui;

namespace {

// Renders six pages of display components to PNG files, once per theme. Each page function fills a
// fixed-width widget with components fed from the fixture files or from small inline JSON, often
// adding an empty case beside the filled one. The result goes straight to save, which lays the
// page out, grabs it and deletes it. Pages are therefore built anew for the second theme.
Json fixture(const QString &name)
{
    QFile f(test::sourceDir() + "/tests/views/fixtures/" + name);
    f.open(QIODevice::ReadOnly);
    return Json::parse(f.readAll().toStdString());
}

// Reads from the same folder as fixture() but returns the text undecoded by any JSON parser, for
// the Markdown page.
QString textFile(const QString &name)
{
    QFile f(test::sourceDir() + "/tests/views/fixtures/" + name);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// The page has no parent, so the caller owns it until save deletes it. The width is fixed and only
// the height follows the content: 760 wide less two margins of 24 leaves 712 for the components.
QWidget *page(int width)
{
    auto *w = new QWidget;
    w->setAttribute(Qt::WA_StyledBackground);
    w->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    w->setFixedWidth(width);
    return w;
}

// Takes ownership of the widget and deletes it after the picture has been written, so the pointer
// must not be used afterwards.
void save(QWidget *w, const QString &path)
{
    w->show();
    // Layout work is partly posted as events, and a wrapped text knows its height only once its
    // width is set. Several rounds of processing and resizing let the page settle before it is
    // grabbed.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        w->adjustSize();
    }
    w->grab().save(path);
    delete w;
}

QWidget *markdownPage()
{
    QWidget *w = page(760);
    w->layout()->addWidget(new MarkdownViewer(textFile("gallery.md"), w));
    return w;
}

QWidget *jsonPage()
{
    QWidget *w = page(760);
    w->layout()->addWidget(new JsonViewer(fixture("get-structured-content.json"), "structuredContent", false, w));
    w->layout()->addWidget(new JsonViewer(fixture("tools-list.json"), "JSON", false, w));
    // The same document as above, with the flag turned on, so both states can be compared in one
    // picture.
    w->layout()->addWidget(new JsonViewer(fixture("tools-list.json"), "collapsed", true, w));
    return w;
}

QWidget *contentPage()
{
    QWidget *w = page(760);
    // Joins the content of four recorded tool results into one array, so a single list shows their
    // block types together.
    Json blocks = Json::array();
    for (const char *name :
        {"get-tiny-image.json", "get-resource-links.json", "get-resource-reference.json", "get-structured-content.json"}) {
        const Json result = fixture(name);
        for (const Json &b : result["content"])
            blocks.push_back(b);
    }
    // The blocks added by hand cover cases of their own: JSON inside a sentence, Markdown in plain
    // text, and a type other than the usual content types.
    blocks.push_back(Json{{"type", "text"}, {"text", "Result: {\"sum\": 42, \"inputs\": [19, 23]}"}});
    blocks.push_back(Json{{"type", "text"}, {"text", "Plain **Markdown** with `code` and a [link](https://example.com)."}});
    blocks.push_back(Json{{"type", "thinking"}, {"text", "hmm"}});
    w->layout()->addWidget(new ContentBlockList(blocks, w));
    // A null value instead of an array shows how the list looks when there is no content.
    w->layout()->addWidget(new ContentBlockList(Json(), w));
    return w;
}

QWidget *resourcePage()
{
    QWidget *w = page(760);
    Json contents = fixture("read-architecture-md.json")["contents"];
    contents.push_back(
        Json{{"uri", "demo://resource/dynamic/blob/1"}, {"mimeType", "application/octet-stream"}, {"blob", "SGVsbG8sIHdvcmxkIQ=="}});
    // This entry has no mimeType, so the view has to manage without one.
    contents.push_back(Json{{"uri", "demo://resource/odd"}, {"blob", ""}});
    w->layout()->addWidget(new ResourceContentsView(contents, w));
    w->layout()->addWidget(new ResourceContentsView(Json::array(), w));
    return w;
}

QWidget *formPage()
{
    QWidget *w = page(640);
    // The second argument gives starting values, including one nested under options, so the form
    // is drawn partly filled in.
    w->layout()->addWidget(new SchemaForm(fixture("form-schema.json"), Json{{"verbose", true}, {"options", {{"depth", 2}}}}, w));
    // An object schema without properties shows the form with no fields to offer.
    w->layout()->addWidget(new SchemaForm(Json{{"type", "object"}}, Json::object(), w));
    return w;
}

QWidget *commonPage()
{
    QWidget *w = page(760);
    w->layout()->addWidget(new EmptyState("Select a tool", "Pick a tool to view its instructions and run it with custom inputs.", w));
    w->layout()->addWidget(new SkeletonRows(7, w));
    auto *row = new QHBoxLayout;
    for (auto look : {BadgeLook::Muted, BadgeLook::Outline, BadgeLook::Success, BadgeLook::Warning, BadgeLook::Primary})
        row->addWidget(makeBadge("badge", look, w));
    row->addWidget(makeSectionHeading("Parameters", w));
    auto *run = new QPushButton("Run tool", w);
    run->setProperty("variant", "solid");
    run->setIcon(icon("play", Theme::instance().tokens().primaryForeground));
    // This button is drawn busy next to an idle twin with the same text, icon and variant.
    Spinner::setBusy(run, true);
    row->addWidget(run);
    auto *idle = new QPushButton("Run tool", w);
    idle->setProperty("variant", "solid");
    idle->setIcon(icon("play", Theme::instance().tokens().primaryForeground));
    row->addWidget(idle);
    row->addWidget(new Spinner(16, w));
    row->addStretch();
    // QLayout itself has no addLayout. The cast is valid because page() installs a QVBoxLayout.
    static_cast<QVBoxLayout *>(w->layout())->addLayout(row);
    return w;
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the first widget is created.
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : test::binaryDir() + "/gallery";
    QDir().mkpath(out);
    for (const QString theme : {"light", "dark"}) {
        // Set before the pages are built, because the buttons in commonPage take their icon colour
        // from the theme's tokens at construction and would otherwise keep the previous one.
        Theme::instance().setSetting(theme);
        save(markdownPage(), out + "/markdown-" + theme + ".png");
        save(jsonPage(), out + "/json-" + theme + ".png");
        save(contentPage(), out + "/content-" + theme + ".png");
        save(resourcePage(), out + "/resource-" + theme + ".png");
        save(formPage(), out + "/form-" + theme + ".png");
        save(commonPage(), out + "/common-" + theme + ".png");
    }
    printf("written to %s\n", qPrintable(out));
    return 0;
}
