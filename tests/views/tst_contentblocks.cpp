#include "TestSupport.h"

#include "ui/common/Theme.h"
#include "ui/render/CodeTextView.h"
#include "ui/render/ContentBlockList.h"
#include "ui/render/ContentBlockView.h"
#include "ui/render/JsonText.h"
#include "ui/render/JsonViewer.h"
#include "ui/render/MarkdownViewer.h"
#include "ui/render/MediaViews.h"
#include "ui/render/ResourceContentsView.h"
#include "ui/common/WrapLabel.h"

#include <QClipboard>
#include <QFile>
#include <QBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace corvanta;
using namespace corvanta::ui;

namespace {

// Reads below the source directory, so the result does not depend on where the test is started. A
// file that cannot be opened ends the whole run through qFatal instead of handing an empty value
// to the test.
Json fixture(const QString &name)
{
    QFile f(test::sourceDir() + "/tests/views/fixtures/" + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return Json::parse(f.readAll().toStdString());
}

// Leaves out deeper descendants, so widgets that belong to a nested view are not counted as the
// parent's own.
template<typename T> QList<T *> direct(QWidget *w) { return w->findChildren<T *>(QString(), Qt::FindDirectChildrenOnly); }

} // namespace

class TestContentBlocks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Theme::instance().setSetting(QStringLiteral("light")); }

    void textBlockReading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isJson");
        QTest::addColumn<QString>("prefix");
        // Filled only for rows read as JSON; the check formats it the same way as the block, so
        // rows need not spell out indentation.
        QTest::addColumn<QString>("json"); // compact form of the value shown
        QTest::newRow("object with spaces around") << "  \n {\"a\": 1}\t " << true << ""
                                                   << "{\"a\":1}";
        QTest::newRow("array") << "[1, 2]" << true << ""
                               << "[1,2]";
        QTest::newRow("word, colon, object") << "Result: {\"sum\": 3}" << true << "Result"
                                             << "{\"sum\":3}";
        QTest::newRow("sentence, colon, line break, array") << "The items are:\n[\"a\", \"b\"]" << true << "The items are"
                                                            << "[\"a\",\"b\"]";
        QTest::newRow("run of colons and spaces") << "Note :: : \n {\"x\": true}" << true << "Note"
                                                  << "{\"x\":true}";
        // The run of colons before the value is stripped as a separator, which leaves no prefix to
        // show.
        QTest::newRow("prefix only colons") << "::{\"a\": 1}" << true << ""
                                            << "{\"a\":1}";
        // Trimming covers Unicode spaces too: a no-break and an ideographic space in front, a line
        // separator behind.
        QTest::newRow("no-break spaces trimmed") << "\u00a0\u3000{\"a\": 1}\u2028" << true << ""
                                                 << "{\"a\":1}";
        // Everything from the first bracket to the end must parse as one value. Here "[1]" would
        // parse, but the words after it make the whole text prose.
        QTest::newRow("begins with [ but prose") << "[1] is the first reference" << false << ""
                                                 << "";
        QTest::newRow("brace in prose") << "use {braces} wisely" << false << ""
                                        << "";
        // The object at the end would parse alone, but the reading starts at "[" and does not try
        // again at a later bracket.
        QTest::newRow("first bracket decides") << "see [1] and {\"a\": 1}" << false << ""
                                               << "";
        QTest::newRow("JSON followed by prose") << "{\"a\": 1} and more" << false << ""
                                                << "";
        QTest::newRow("prefix then JSON then prose") << "x {\"a\": 1} y" << false << ""
                                                     << "";
        // A bare number is valid JSON, yet only objects and arrays are shown as JSON; the quoted
        // string below is text for the same reason.
        QTest::newRow("only a number") << "42" << false << ""
                                       << "";
        QTest::newRow("string literal") << "\"quoted\"" << false << ""
                                        << "";
        QTest::newRow("empty") << "" << false << ""
                               << "";
        QTest::newRow("only spaces") << "   " << false << ""
                                     << "";
    }
    void textBlockReading()
    {
        QFETCH(QString, text);
        QFETCH(bool, isJson);
        QFETCH(QString, prefix);
        QFETCH(QString, json);
        // The reading works on UTF-8, so the text is converted before the call and the shown value
        // is converted back for the comparison.
        const TextBlockReading reading = readTextBlock(text.toStdString());
        QCOMPARE(reading.isJson, isJson);
        QCOMPARE(reading.prefix, prefix);
        if (isJson)
            QCOMPARE(reading.displayText.toQString(), toQString(jsonDisplayText(Json::parse(json.toStdString()))));
    }

    // What each block shows, checked on the widgets it builds.
    void blockWidgets()
    {
        {
            ContentBlockView v(Json{{"type", "text"}, {"text", "Result: {\"a\": 1}"}});
            QCOMPARE(v.kind(), ContentBlockView::Kind::Json);
            const QList<QLabel *> lead = direct<QLabel>(v.findChild<TextBody *>());
            QCOMPARE(lead.size(), 1);
            QCOMPARE(lead.front()->text(), QStringLiteral("Result"));
            QCOMPARE(lead.front()->property("muted").toBool(), true);
            JsonViewer *viewer = v.findChild<JsonViewer *>();
            QVERIFY(viewer);
            QCOMPARE(viewer->label(), QStringLiteral("JSON Result"));
            QCOMPARE(viewer->displayText(), QStringLiteral("{\n  \"a\": 1\n}"));
        }
        {
            // Markdown keeps the untrimmed text, in a card.
            ContentBlockView v(Json{{"type", "text"}, {"text", "  **bold** text  "}});
            QCOMPARE(v.kind(), ContentBlockView::Kind::Markdown);
            MarkdownViewer *md = v.findChild<MarkdownViewer *>();
            QVERIFY(md);
            QCOMPARE(md->markdownText(), QStringLiteral("  **bold** text  "));
            QVERIFY(md->parentWidget()->property("card").toBool());
            QCOMPARE(md->parentWidget()->layout()->contentsMargins(), QMargins(16, 10, 16, 10));
            QVERIFY(!v.findChild<JsonViewer *>());
        }
        {
            ContentBlockView v(Json{{"type", "text"}});
            QCOMPARE(v.kind(), ContentBlockView::Kind::Markdown);
            QCOMPARE(v.findChild<MarkdownViewer *>()->markdownText(), QString());
        }
    }

    void largeTextsStayResponsive()
    {
        // Prose past the Markdown limit: plain text in the code frame, wrapped, with a note.
        {
            // Grows by 35 bytes at a time and stops at the first size above the limit, so the text
            // is at most 35 bytes too long for Markdown. The backticks would vanish if it were
            // rendered; the plain view must keep them.
            std::string prose;
            while (prose.size() <= TextBody::kMarkdownBytes)
                prose += "Lorem ipsum `code` dolor sit amet.\n";
            ContentBlockView v(Json{{"type", "text"}, {"text", prose}});
            QCOMPARE(v.kind(), ContentBlockView::Kind::PlainText);
            QVERIFY(!v.findChild<MarkdownViewer *>());
            QVERIFY(v.findChild<QLabel *>("plainTextNote")->text().startsWith("Shown as plain text: about 128"));
            auto *text = v.findChild<JsonViewer *>("plainTextView");
            QCOMPARE(text->displayText(), toQString(prose));
            QVERIFY(text->wrapsLines());
            QVERIFY(!text->body()->highlights());
        }
        // JSON past the background limit: read off the GUI thread, then shown as JSON.
        {
            // Each record dumps to at least 39 bytes and a comma, so counting 40 apiece never
            // overstates the text, and the dump is sure to exceed the limit.
            Json records = Json::array();
            for (std::size_t size = 0; size <= TextBody::kBackgroundBytes; size += 40)
                records.push_back({{"id", records.size()}, {"name", "item"}, {"tags", {"a", "b"}}});
            const std::string text = records.dump();
            ContentBlockView v(Json{{"type", "text"}, {"text", text}});
            // No events are processed between the constructor and this check, so a result read on
            // another thread cannot have been delivered yet.
            QCOMPARE(v.kind(), ContentBlockView::Kind::Pending);
            const QString size = QLocale::c().formattedDataSize(qint64(text.size()), 1, QLocale::DataSizeTraditionalFormat);
            QCOMPARE(v.findChild<QLabel *>("textBodyPending")->text(), "Reading about " + size + u'\u2026');
            QTRY_COMPARE(v.kind(), ContentBlockView::Kind::Json);
            // The waiting label must be gone from the tree once the result is in, not just covered
            // by the viewer.
            QVERIFY(!v.findChild<QLabel *>("textBodyPending"));
            auto *viewer = v.findChild<JsonViewer *>();
            QCOMPARE(viewer->displayText(), toQString(records.dump(2)));
            // The formatted text does not end in a line break, so it has one line more than it has
            // breaks.
            QCOMPARE(viewer->body()->lineCount(), int(viewer->displayText().count(u'\n')) + 1);
            QCOMPARE(viewer->body()->line(1), QStringLiteral("  {"));
        }
        // A large value is formatted off the GUI thread; past a preview limit only its start shows,
        // and Copy still copies it whole.
        {
            Json big = Json::array();
            while (big.size() < 8000)
                big.push_back({{"id", big.size()}, {"text", "some words to fill the record"}});
            // Guards the test itself: if the limit were raised above this value, the formatting
            // state checked below would not occur.
            QVERIFY(jsonFootprint(big) > JsonViewer::kBackgroundBytes);
            // The last argument tells whether the viewer starts collapsed; false opens it at once,
            // and that sets off the formatting.
            JsonViewer viewer(SharedJson(big), "JSON", false);
            QVERIFY(viewer.isFormatting());
            QVERIFY(viewer.noteLabel()->text().startsWith("Formatting about"));
            QTRY_VERIFY(!viewer.isFormatting());
            QVERIFY(viewer.noteLabel()->isHidden());
            QCOMPARE(viewer.body()->text(), toQString(big.dump(2)));

            // Starts collapsed, and so without a body, to have the limit in place before expanding
            // builds one.
            JsonViewer preview(SharedJson(big), "JSON", true);
            preview.setPreviewLimit(4096);
            preview.setExpanded(true);
            QVERIFY(preview.isPreview());
            QVERIFY(preview.noteLabel()->text().contains("Copy copies it whole"));
            QString start = preview.body()->text();
            // The limit of 4096 is not an exact length, so the check leaves about a hundred
            // characters of slack for where the cut falls and for the ellipsis.
            QVERIFY(start.size() < 4200);
            QVERIFY(start.endsWith(u'\u2026'));
            // Without the ellipsis, what remains must be an exact beginning of the full text, with
            // nothing reformatted or left out.
            start.chop(1);
            QVERIFY(toQString(big.dump(2)).startsWith(start));
            QGuiApplication::clipboard()->clear();
            preview.copy();
            // Polled because a large value need not be on the clipboard when copy() returns,
            // whereas the small one in copyPutsWholeTextOnClipboard is checked straight after the
            // click.
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), toQString(big.dump(2)));
        }
    }

    void fallbackLabels_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("label");
        // A text field does not make an unknown type a text block; the block goes whole to a JSON
        // viewer labelled with its type.
        QTest::newRow("unknown type") << QByteArray("{\"type\":\"thinking\",\"text\":\"hm\"}") << "thinking";
        QTest::newRow("no type") << QByteArray("{\"text\":\"hm\"}") << "content";
        QTest::newRow("not an object") << QByteArray("\"just text\"") << "content";
        QTest::newRow("null") << QByteArray("null") << "content";
        // A numeric type is still used as the label, written out as text.
        QTest::newRow("numeric type") << QByteArray("{\"type\":5}") << "5";
    }
    void fallbackLabels()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, label);
        const Json value = Json::parse(block.toStdString());
        ContentBlockView v(value);
        QCOMPARE(v.kind(), ContentBlockView::Kind::Other);
        JsonViewer *viewer = v.findChild<JsonViewer *>();
        QVERIFY(viewer);
        QCOMPARE(viewer->label(), label);
        // The viewer shows the entire block, its type included, so nothing the server sent is
        // hidden by the fallback.
        QCOMPARE(viewer->displayText(), toQString(jsonDisplayText(value)));
    }

    // The image block of server-everything's get-tiny-image shows a picture.
    void imageFromRealPng()
    {
        const Json result = fixture("get-tiny-image.json");
        Json image;
        for (const Json &b : result["content"]) {
            if (b["type"] == "image")
                image = b;
        }
        // The loop leaves a null value if the fixture holds no image block; stopping here gives a
        // clearer failure than the checks on the view.
        QVERIFY(image.is_object());
        image.erase("mimeType"); // without a type the data is taken as PNG
        ContentBlockView v(image);
        QCOMPARE(v.kind(), ContentBlockView::Kind::Image);
        auto *view = v.findChild<ImageView *>();
        QVERIFY(view);
        QVERIFY(view->isValid());
        QCOMPARE(view->accessibleName(), QStringLiteral("tool result"));
        // The address repeats the base64 text exactly as received, behind the type that was
        // assumed.
        QCOMPARE(
            view->property("dataUrl").toString(), QStringLiteral("data:image/png;base64,") + toQString(image["data"].get<std::string>()));
        // Rendered: the picture's own pixels appear, not only the background.
        v.resize(300, 100);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        const QImage shot = view->grab().toImage();
        const QImage &source = view->image();
        int matched = 0;
        int opaque = 0;
        // Away from the rounded corners and the border.
        for (int y = 6; y < source.height() - 6; ++y) {
            for (int x = 6; x < source.width() - 6; ++x) {
                // Pixels that are partly transparent blend with the background in the grab, so
                // only fully opaque ones can be compared exactly.
                if (source.pixelColor(x, y).alpha() != 255)
                    continue;
                ++opaque;
                matched += shot.pixelColor(x, y).rgb() == source.pixelColor(x, y).rgb();
            }
        }
        // Without this, a picture with no opaque pixel would pass, as 0 matches of 0.
        QVERIFY(opaque > 0);
        QCOMPARE(matched, opaque);
        // Scaled down to the available width, keeping the aspect ratio.
        QCOMPARE(view->heightForWidth(source.width() / 2), source.height() / 2);
        // A width four times the picture's still gives its natural height: it shrinks to fit but
        // is not enlarged.
        QCOMPARE(view->heightForWidth(source.width() * 4), source.height());
    }

    void brokenImageShowsPlaceholder()
    {
        // The declared type does not make the data a picture. The view is built all the same,
        // reports itself invalid and carries a text to show instead.
        ContentBlockView v(Json{{"type", "image"}, {"data", "bm90IGFuIGltYWdl"}, {"mimeType", "image/png"}});
        auto *view = v.findChild<ImageView *>();
        QVERIFY(view);
        QVERIFY(!view->isValid());
        QCOMPARE(view->alternativeText(), QStringLiteral("tool result"));
    }

    void audioBlock()
    {
        ContentBlockView v(Json{{"type", "audio"}, {"data", "SUQz"}});
        QCOMPARE(v.kind(), ContentBlockView::Kind::Audio);
        auto *player = v.findChild<AudioPlayer *>();
        QVERIFY(player);
        // The block names no type, so this one is assumed, and it also goes into the data address
        // below.
        QCOMPARE(player->mimeType(), QStringLiteral("audio/mpeg"));
        // Counts decoded bytes: four base64 characters without padding hold three bytes.
        QCOMPARE(player->dataSize(), 3);
        QCOMPARE(player->property("dataUrl").toString(), QStringLiteral("data:audio/mpeg;base64,SUQz"));
        QVERIFY(!player->player()); // nothing is loaded until played
    }

    void resourceLinks()
    {
        const Json result = fixture("get-resource-links.json");
        // The links follow another block in this result, so the first one is at index 1.
        const Json &link = result["content"][1];
        ContentBlockView v(link);
        QCOMPARE(v.kind(), ContentBlockView::Kind::ResourceLink);
        QCOMPARE(v.findChild<QLabel *>("resourceLinkName")->text(), toQString(link["name"].get<std::string>()));
        QCOMPARE(v.findChild<WrapLabel *>("resourceLinkUri")->text(), toQString(link["uri"].get<std::string>()));
        QCOMPARE(v.findChild<QLabel *>("resourceLinkDescription")->text(), toQString(link["description"].get<std::string>()));

        // Without a name the address stands in for it, and without a description no label is made,
        // so no empty line takes up room.
        ContentBlockView bare(Json{{"type", "resource_link"}, {"uri", "file:///x"}});
        QCOMPARE(bare.findChild<QLabel *>("resourceLinkName")->text(), QStringLiteral("file:///x"));
        QVERIFY(!bare.findChild<QLabel *>("resourceLinkDescription"));
    }

    void embeddedResource()
    {
        const Json result = fixture("get-resource-reference.json");
        ContentBlockView v(result["content"][1]);
        QCOMPARE(v.kind(), ContentBlockView::Kind::Resource);
        auto *contents = v.findChild<ResourceContentsView *>();
        QVERIFY(contents);
        QCOMPARE(contents->findChild<WrapLabel *>("resourceUri")->text(), QStringLiteral("demo://resource/dynamic/text/1"));
        QCOMPARE(contents->findChild<QLabel *>("resourceMimeType")->text(), QStringLiteral("text/plain"));
        QVERIFY(contents->findChild<MarkdownViewer *>()->markdownText().startsWith("Resource 1:"));

        // A resource block that lacks its resource falls back to an empty object under the label
        // "resource", so the card still has something to show.
        ContentBlockView empty(Json{{"type", "resource"}});
        JsonViewer *fallback = empty.findChild<JsonViewer *>();
        QVERIFY(fallback);
        QCOMPARE(fallback->label(), QStringLiteral("resource"));
        QCOMPARE(fallback->displayText(), QStringLiteral("{}"));
    }

    void resourceBodies_data()
    {
        QTest::addColumn<QByteArray>("entry");
        // Stored as int so that QtTest needs no registration of the enum; the test casts it back.
        QTest::addColumn<int>("kind");
        using K = ResourceContentsView::BodyKind;
        QTest::newRow("text") << QByteArray("{\"uri\":\"a\",\"text\":\"# hi\"}") << int(K::Markdown);
        // Empty text counts as present, unlike an empty blob, which falls through to JSON further
        // down.
        QTest::newRow("empty text is still text") << QByteArray("{\"uri\":\"a\",\"text\":\"\"}") << int(K::Markdown);
        QTest::newRow("text wins over blob") << QByteArray("{\"text\":\"x\",\"blob\":\"QUJD\"}") << int(K::Markdown);
        QTest::newRow("text of any mime type") << QByteArray("{\"text\":\"x\",\"mimeType\":\"application/json\"}") << int(K::Markdown);
        QTest::newRow("blob") << QByteArray("{\"uri\":\"a\",\"blob\":\"QUJD\"}") << int(K::Binary);
        // Text wins only if it is a string; a number in its place is passed over and the blob is
        // used.
        QTest::newRow("non-text text and blob") << QByteArray("{\"text\":5,\"blob\":\"QUJD\"}") << int(K::Binary);
        QTest::newRow("empty blob") << QByteArray("{\"uri\":\"a\",\"blob\":\"\"}") << int(K::Json);
        QTest::newRow("neither") << QByteArray("{\"uri\":\"a\"}") << int(K::Json);
        QTest::newRow("not an object") << QByteArray("7") << int(K::Json);
    }
    void resourceBodies()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, kind);
        const Json value = Json::parse(entry.toStdString());
        QCOMPARE(int(ResourceContentsView::bodyKind(value)), kind);
        ResourceContentsView view(Json::array({value}));
        switch (ResourceContentsView::BodyKind(kind)) {
        case ResourceContentsView::BodyKind::Markdown:
            // Reading the text as a string is possible here because this kind is chosen only when
            // the entry has a string there.
            QCOMPARE(view.findChild<MarkdownViewer *>()->markdownText(), toQString(value["text"].get<std::string>()));
            QVERIFY(!view.findChild<JsonViewer *>());
            break;
        case ResourceContentsView::BodyKind::Binary:
            // The note counts the base64 characters as they arrive, four in "QUJD", not the three
            // bytes they decode to.
            QCOMPARE(view.findChild<QLabel *>("binaryNote")->text(), QStringLiteral("Binary content (4 base64 chars)"));
            break;
        case ResourceContentsView::BodyKind::Json:
            QCOMPARE(view.findChild<JsonViewer *>()->label(), QStringLiteral("resource"));
            QVERIFY(!view.findChild<MarkdownViewer *>());
            break;
        }
    }

    void resourceHeader()
    {
        const Json contents = Json::parse(
            "[{\"uri\":\"a://1\",\"mimeType\":\"text/markdown\",\"text\":\"x\"},{\"uri\":\"a://2\",\"mimeType\":\"\",\"text\":\"y\"}]");
        ResourceContentsView view(contents);
        const QList<QFrame *> cards = view.findChildren<QFrame *>("resourceCard");
        QCOMPARE(cards.size(), 2);
        QCOMPARE(cards[0]->findChild<QLabel *>("resourceMimeType")->text(), QStringLiteral("text/markdown"));
        QCOMPARE(cards[0]->findChild<QLabel *>("resourceMimeType")->property("badge").toString(), QStringLiteral("muted"));
        // An empty type is treated like a missing one, so the second card gets no badge at all.
        QVERIFY(!cards[1]->findChild<QLabel *>("resourceMimeType"));
        QCOMPARE(static_cast<QBoxLayout *>(view.layout())->spacing(), 12);
    }

    void emptyLists()
    {
        const Json null;
        const Json empty = Json::array();
        // Three ways to have nothing: no pointer, a null value and an empty array. The cast gives
        // the list a single element type, which a bare nullptr would prevent.
        for (const Json *blocks : {static_cast<const Json *>(nullptr), &null, &empty}) {
            ContentBlockList list(blocks);
            QVERIFY(list.isEmpty());
            QCOMPARE(list.findChild<QLabel *>()->text(), QStringLiteral("No content returned."));
            ResourceContentsView contents(blocks);
            QVERIFY(contents.isEmpty());
            QCOMPARE(contents.findChild<QLabel *>()->text(), QStringLiteral("Empty resource."));
        }
    }

    void listOfRealBlocks()
    {
        const Json result = fixture("get-resource-reference.json");
        ContentBlockList list(result["content"]);
        QVERIFY(!list.isEmpty());
        // Looks at direct children only, so a block view nested inside another one would not
        // change the count or the order.
        const QList<ContentBlockView *> views = direct<ContentBlockView>(&list);
        QCOMPARE(views.size(), 3);
        QCOMPARE(views[0]->kind(), ContentBlockView::Kind::Markdown);
        QCOMPARE(views[1]->kind(), ContentBlockView::Kind::Resource);
        QCOMPARE(views[2]->kind(), ContentBlockView::Kind::Markdown);
        QCOMPARE(static_cast<QBoxLayout *>(list.layout())->spacing(), 12);
    }

    void jsonViewerCollapsedHasNoBody()
    {
        JsonViewer viewer(fixture("tools-list.json"), "tools", true);
        QVERIFY(!viewer.isExpanded());
        // There is no body while the viewer is collapsed, so callers must check the pointer before
        // using it.
        QVERIFY(!viewer.body());
        QVERIFY(!viewer.findChild<CodeTextView *>());
        QVERIFY(viewer.toggleButton()->text().startsWith(u"\u25B8 "));
        QVERIFY(viewer.toggleButton()->text().endsWith("tools"));

        QTest::mouseClick(viewer.toggleButton(), Qt::LeftButton);
        QVERIFY(viewer.isExpanded());
        QVERIFY(viewer.findChild<CodeTextView *>());
        QCOMPARE(viewer.body()->text(), viewer.displayText());
        QVERIFY(viewer.toggleButton()->text().startsWith(u"\u25BE "));

        QTest::mouseClick(viewer.toggleButton(), Qt::LeftButton);
        // Collapsing takes the view out of the tree at once; one that was merely hidden would
        // still be found here.
        QVERIFY(!viewer.findChild<CodeTextView *>());
    }

    void copyPutsWholeTextOnClipboard()
    {
        const Json value = fixture("tools-list.json");
        JsonViewer viewer(value, "JSON", true); // collapsed: still copies everything
        QGuiApplication::clipboard()->clear();
        QCOMPARE(viewer.copyButton()->toolTip(), QStringLiteral("Copy"));
        QVERIFY(!viewer.showsCopied());
        const QImage idle = viewer.copyButton()->icon().pixmap(14).toImage();
        QTest::mouseClick(viewer.copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), toQString(value.dump(2)));
        QVERIFY(viewer.showsCopied());
        QVERIFY(viewer.copyButton()->icon().pixmap(14).toImage() != idle); // the check mark
        // Stops 300 ms before the mark is due to go, to see that it lasts nearly its full time;
        // the poll below then allows a second for it to disappear.
        QTest::qWait(JsonViewer::kCopiedMs - 300);
        QVERIFY(viewer.showsCopied());
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.showsCopied(), 1000);
        QCOMPARE(viewer.copyButton()->icon().pixmap(14).toImage(), idle);
    }

    void bodyHeight()
    {
        JsonViewer small(Json{{"a", 1}});
        small.resize(500, 300);
        small.show();
        QVERIFY(QTest::qWaitForWindowExposed(&small));
        QCOMPARE(small.body()->height(), small.body()->contentHeight());
        // The object takes three lines of 13 * 1.5 = 19.5 each, plus a fixed 2 * 16 = 32: together
        // 90.5, rounded up to 91.
        QCOMPARE(small.body()->contentHeight(), qCeil(2 * 16 + 3 * 13 * 1.5));

        JsonViewer large(fixture("tools-list.json"));
        large.resize(500, 800);
        large.show();
        QVERIFY(QTest::qWaitForWindowExposed(&large));
        // Content taller than the limit stops the body growing; the rest is reached through its
        // scroll bar, whose range must then be above zero.
        QCOMPARE(large.body()->height(), JsonViewer::kMaxBodyHeight);
        QVERIFY(large.body()->verticalScrollBar()->maximum() > 0);
        // Selecting everything and copying gives the text back unchanged.
        QGuiApplication::clipboard()->clear();
        // The selection must also take in the lines scrolled out of view.
        large.body()->selectAll();
        large.body()->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), large.displayText());
    }

    // Dragging from the start of line 2 to the start of line 3 selects line 2 and its line break,
    // whatever its characters: the view keeps UTF-8 and counts columns in UTF-16 units.
    void bodySelectsByMouse_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("line2");
        QTest::newRow("ascii") << QStringLiteral("{\"alpha\": 1, \"beta\": 2}") << QStringLiteral("  \"alpha\": 1,\n");
        // Here bytes and columns differ: é has two bytes and one unit, 中 three bytes and one unit,
        // 😀 four bytes and two units. The expected line also shows that keys keep their written
        // order, since "b" would sort before "é".
        QTest::newRow("several bytes, a surrogate pair")
            << QStringLiteral("{\"é\": \"中😀\", \"b\": 2}") << QStringLiteral("  \"é\": \"中😀\",\n");
    }
    void bodySelectsByMouse()
    {
        QFETCH(QString, json);
        QFETCH(QString, line2);
        JsonViewer viewer(Json::parse(json.toStdString()));
        viewer.resize(500, 300);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        CodeTextView *body = viewer.body();
        // Confirms the line before the mouse is used, so a failure below points to the selection.
        // line() leaves out the break, so it is added here.
        QCOMPARE(body->line(1) + u'\n', line2);
        // The left edge of the text column, on a given line.
        auto lineStart = [&](int line) {
            return QPoint(
                CodeTextView::kPadding + body->gutterWidth() + 13, qRound(CodeTextView::kPadding + (line + 0.5) * body->lineHeight()));
        };
        QTest::mousePress(body->viewport(), Qt::LeftButton, {}, lineStart(1));
        // The move between press and release is what makes this a drag; it ends at the start of
        // the next line, so the break is included.
        QTest::mouseMove(body->viewport(), lineStart(2));
        QTest::mouseRelease(body->viewport(), Qt::LeftButton, {}, lineStart(2));
        QCOMPARE(body->selectedText(), line2);
        body->selectAll();
        QCOMPARE(body->selectedText(), viewer.displayText());
    }

    // Wrapped rows of characters of several bytes (and UTF-16 pairs) are cut between characters.
    void wrappedRowsKeepCharactersWhole()
    {
        // Narrow enough for the fewest columns a wrapped row has (20).
        CodeTextView wrapped;
        const QString emoji = QStringLiteral("😀");
        // 45 + 1 + 12 * 2 = 70 UTF-16 units, which at 20 to a row make three full rows and one of
        // 10.
        const QString longLine = QString(45, u'é') + QStringLiteral("a") + emoji.repeated(12);
        wrapped.setText(longLine + QStringLiteral("\nshort"));
        wrapped.setWrapLines(true);
        wrapped.resize(60, 400);
        wrapped.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wrapped));
        QString joined;
        int lineRows = 0;
        // lineCount() counts wrapped rows here, and the last of them is "short", so the loop
        // covers just the rows of the long line.
        for (int row = 0; row < wrapped.lineCount() - 1; ++row) {
            const QString text = wrapped.line(row);
            QVERIFY2(text.size() <= 20, qPrintable(text));
            QVERIFY2(!text.isEmpty() && !text.back().isHighSurrogate(), qPrintable(text)); // a pair is never split
            // The first row of a line carries its number; the rows that continue it give 0.
            QCOMPARE(wrapped.lineNumberOf(row), row == 0 ? 1 : 0);
            joined += text;
            ++lineRows;
        }
        QCOMPARE(joined, longLine);
        QCOMPARE(lineRows, 4); // 20 é, 20 é, 5 é + a + 7 pairs, 5 pairs
        QCOMPARE(wrapped.line(lineRows), QStringLiteral("short"));
        QCOMPARE(wrapped.lineNumberOf(lineRows), 2);
        wrapped.selectAll();
        // Wrapping is for display only: the selection holds the one real line break and none at
        // the wrapped rows.
        QCOMPARE(wrapped.selectedText(), longLine + QStringLiteral("\nshort"));
    }
};

QTEST_MAIN(TestContentBlocks)
#include "tst_contentblocks.moc"
