#include "ui/common/Theme.h"
#include "ui/render/Highlighter.h"
#include "ui/render/MarkdownViewer.h"

#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QTextList>
#include <QTextTable>

using namespace corvanta::ui;

namespace {

// The character format at the first occurrence of `piece` in the rendered document.
QTextCharFormat formatAt(MarkdownViewer &viewer, const QString &piece)
{
    // A cursor reports the format of the character before it, so it is placed one past the start
    // of the match to read the first character. Text that is not found gives a default format,
    // which a caller cannot tell from unstyled text.
    QTextCursor found = viewer.document()->find(piece);
    if (found.isNull())
        return {};
    QTextCursor at(viewer.document());
    at.setPosition(found.selectionStart() + 1);
    return at.charFormat();
}

} // namespace

class TestMarkdown : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Theme::instance().setSetting(QStringLiteral("light")); }

    void urlFilter_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("kept");
        // Kept addresses come back unchanged, capitals included. A colon marks a scheme only if no
        // slash, question mark or hash comes before it, so "a/b:c" is a relative path. The empty
        // address needs a row name of its own.
        for (const char *safe : {"http://example.com/a:b", "HTTPS://example.com", "mailto:a@b.c", "irc://irc.libera.chat/x", "ircs://x",
                 "xmpp:someone@example.com", "./docs/a.md", "../up", "page", "/abs:path", "?q=a:b", "#frag:x", "a/b:c", ""})
            QTest::newRow(safe[0] ? safe : "(empty)") << safe << safe;
        // A refused address becomes an empty string. This goes for everyday schemes such as tel
        // and ftp too, and a leading space does not make " javascript:x" pass as a relative path.
        for (const char *unsafe : {"javascript:alert(1)", "JavaScript:alert(1)", "vbscript:x",
                 "data:text/html;base64,PHNjcmlwdD4=", "file:///etc/passwd", "tel:+123", "ftp://x", "about:blank", " javascript:x"})
            QTest::newRow(unsafe) << unsafe << "";
    }
    void urlFilter()
    {
        QFETCH(QString, url);
        QFETCH(QString, kept);
        QCOMPARE(MarkdownViewer::filterUrl(url), kept);
    }

    // Strict CommonMark: no extensions, no HTML; what the reader sees is the literal text.
    void rendersAsPlainCommonMark_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");
        // A single line break within a paragraph shows as a space, so the three table lines join
        // into one. The block HTML row below keeps its line breaks instead.
        QTest::newRow("table stays text") << "| a | b |\n|---|---|\n| 1 | 2 |"
                                          << "| a | b | |---|---| | 1 | 2 |";
        QTest::newRow("tildes stay") << "some ~~struck~~ text"
                                     << "some ~~struck~~ text";
        QTest::newRow("inline html") << "a <b>word</b> here"
                                     << "a <b>word</b> here";
        QTest::newRow("block html") << "<div class=\"x\">\nhi\n</div>"
                                    << "<div class=\"x\">\nhi\n</div>";
        QTest::newRow("script tag") << "<script>alert(1)</script>"
                                    << "<script>alert(1)</script>";
        // The dash is consumed as the list marker and is not part of the document's text; the
        // brackets remain as ordinary characters.
        QTest::newRow("task list") << "- [ ] todo"
                                   << "[ ] todo";
        QTest::newRow("bare address") << "see https://example.com now"
                                      << "see https://example.com now";
        QTest::newRow("entities") << "&amp; &lt;x&gt; &copy;"
                                  << "& <x> \u00a9";
    }
    void rendersAsPlainCommonMark()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        MarkdownViewer viewer(markdown);
        // The rows are written with plain line feeds and spaces, so line separators and no-break
        // spaces are folded into those before comparing.
        QCOMPARE(viewer.document()->toPlainText().replace(QChar::LineSeparator, u'\n').replace(QChar::Nbsp, u' '), shown);
        // Nothing was interpreted as markup: no bold, no struck text, no anchors.
        for (QTextBlock b = viewer.document()->begin(); b.isValid(); b = b.next()) {
            // A fragment is a run of characters sharing one format, so visiting each fragment of
            // each block covers all of the text.
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                QVERIFY(f.fontWeight() <= QFont::Normal);
                QVERIFY(!f.fontStrikeOut());
                QVERIFY(!f.isAnchor());
            }
        }
    }

    void linksKeepSafeAddressesOnly()
    {
        MarkdownViewer viewer("[bad](javascript:alert(1)) [rel](./guide.md) [web](https://example.com/x?y=1) ![pic](vbscript:x)");
        const QTextCharFormat bad = formatAt(viewer, "bad");
        // The link stays an anchor and loses only its address, so its text is still shown as a
        // link.
        QVERIFY(bad.isAnchor());
        QCOMPARE(bad.anchorHref(), QString());
        QCOMPARE(formatAt(viewer, "rel").anchorHref(), QStringLiteral("./guide.md"));
        QCOMPARE(formatAt(viewer, "web").anchorHref(), QStringLiteral("https://example.com/x?y=1"));
        // An image is not fetched; its alternative text stands in, and no address survived to link it.
        QVERIFY(viewer.document()->toPlainText().contains("pic"));
        // The text check above has to come first: if "pic" were missing, formatAt would return a
        // default format, which is not an anchor either.
        QVERIFY(!formatAt(viewer, "pic").isAnchor());
        // Even an https address that the filter would keep yields no resource, so image loading is
        // blocked apart from the address filter.
        QVERIFY(!viewer.loadResource(QTextDocument::ImageResource, QUrl("https://example.com/a.png")).isValid());
    }

    void activatingLinks()
    {
        QStringList opened;
        MarkdownViewer::setLinkOpener([&](const QString &href) { opened << href; });
        MarkdownViewer viewer("[site](https://example.com/docs) and [bad](javascript:alert(1)) and [upper](HTTPS://example.com/UP)");
        viewer.resize(400, viewer.height());
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        // Clicks between the first and second character of the piece, which lies inside the link
        // even if the line wraps. cursorRect and mouseClick both use viewport coordinates, so no
        // mapping is needed.
        auto clickOn = [&](const QString &piece) {
            QTextCursor c = viewer.document()->find(piece);
            c.setPosition(c.selectionStart() + 1);
            QTest::mouseClick(viewer.viewport(), Qt::LeftButton, {}, viewer.cursorRect(c).center());
        };
        clickOn("site");
        QCOMPARE(opened, QStringList{"https://example.com/docs"});
        clickOn("bad");
        QCOMPARE(opened.size(), 1); // an emptied address opens nothing
        // The opener gets the address as written, so the case-sensitive open-URL rule sees "HTTPS:".
        clickOn("upper");
        // value(1) gives an empty string if the click opened nothing, so the comparison fails
        // instead of reading past the end of the list.
        QCOMPARE(opened.value(1), QStringLiteral("HTTPS://example.com/UP"));
        // The opener is static and its lambda refers to the local list, so it is cleared before
        // that list goes out of scope.
        MarkdownViewer::setLinkOpener({});
    }

    void codeBlocks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<int>("look");
        QTest::addColumn<bool>("highlighted");
        QTest::newRow("py") << "```py\ndef f(): return 1\n```" << int(MarkdownViewer::CodeBlockLook::Highlighted) << true;
        // Only the first word after the fence names the language; the rest of the line is ignored.
        QTest::newRow("json with attributes") << "```json title=x\n{\"a\": true}\n```" << int(MarkdownViewer::CodeBlockLook::Highlighted)
                                              << true;
        QTest::newRow("language outside the table")
            << "```rust\nfn main() { let x = 1; }\n```" << int(MarkdownViewer::CodeBlockLook::Dark) << false;
        // The name ends at the plus sign: "c++" is looked up as "c", which gets the dark look
        // without token colours, while "ts+x" below is looked up as "ts" and is highlighted.
        QTest::newRow("plus sign asks for c") << "```c++\nint x = 1;\n```" << int(MarkdownViewer::CodeBlockLook::Dark) << false;
        QTest::newRow("ts plus suffix asks for ts")
            << "```ts+x\nconst a = 1;\n```" << int(MarkdownViewer::CodeBlockLook::Highlighted) << true;
        QTest::newRow("no language") << "```\nconst a = 1;\n```" << int(MarkdownViewer::CodeBlockLook::Plain) << false;
        QTest::newRow("indented") << "    const a = 1;" << int(MarkdownViewer::CodeBlockLook::Plain) << false;
    }
    void codeBlocks()
    {
        QFETCH(QString, markdown);
        QFETCH(int, look);
        QFETCH(bool, highlighted);
        const MarkdownViewer::Rendered rendered = MarkdownViewer::render(markdown, false);
        // front() needs a non-empty container, and a failed size check leaves the slot before it
        // is called.
        QCOMPARE(rendered.codeBlocks.size(), size_t(1));
        QCOMPARE(int(rendered.codeBlocks.front()), look);
        // Only keyword and number colours are looked for, so a new highlighted row must contain a
        // keyword or a number.
        const bool hasTokenColour = rendered.html.contains(CodeScheme::color(TokenKind::Keyword).name())
            || rendered.html.contains(CodeScheme::color(TokenKind::Number).name());
        QCOMPARE(hasTokenColour, highlighted);

        MarkdownViewer viewer(markdown);
        // The code lost its final line break: the code's last line is not empty.
        const QList<QTextFrame *> frames = viewer.document()->rootFrame()->childFrames();
        // The code block is the document's only frame, a table whose first cell holds the code. A
        // line break left at the end would add an empty last block to that cell.
        QCOMPARE(frames.size(), 1);
        auto *table = qobject_cast<QTextTable *>(frames.front());
        QVERIFY(table);
        const QTextBlock last = table->cellAt(0, 0).lastCursorPosition().block();
        QVERIFY(!last.text().isEmpty());
        // The JSON row has no "1" and is found by "true"; a new row needs one of the two. The
        // search leaves the cursor at the end of the match, so the format read is that of the last
        // matched character.
        QTextCursor code = viewer.document()->find("1");
        if (code.isNull())
            code = viewer.document()->find("true");
        const QTextCharFormat f = code.charFormat();
        const bool dark = look != int(MarkdownViewer::CodeBlockLook::Plain);
        QCOMPARE(f.font().pixelSize(), dark ? 13 : 14);
        // The requested font may name a fixed-width family without setting the flag, so the font
        // actually chosen is asked as well.
        QVERIFY(f.font().fixedPitch() || QFontInfo(f.font()).fixedPitch());
    }

    void headings_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("weight");
        QTest::addColumn<int>("above");
        // The last column is the space above in pixels. The space below is 8 for all levels, so it
        // is checked without a column.
        QTest::newRow("h1") << 1 << 24 << 700 << 32;
        QTest::newRow("h2") << 2 << 20 << 600 << 24;
        QTest::newRow("h3") << 3 << 18 << 600 << 16;
        QTest::newRow("h4") << 4 << 16 << 600 << 12;
        QTest::newRow("h5") << 5 << 14 << 600 << 8;
        QTest::newRow("h6") << 6 << 14 << 600 << 8;
    }
    void headings()
    {
        QFETCH(int, level);
        QFETCH(int, size);
        QFETCH(int, weight);
        QFETCH(int, above);
        // The paragraph before the heading keeps it from being the first block. Level 3, for
        // example, produces "### Title".
        MarkdownViewer viewer("intro\n\n" + QString(level, u'#') + " Title\n\nbody");
        const QTextCursor c = viewer.document()->find("Title");
        QVERIFY(!c.isNull());
        QCOMPARE(c.charFormat().font().pixelSize(), size);
        // The format holds the requested size; QFontInfo tells the size of the font really used,
        // which can differ after font matching.
        QCOMPARE(QFontInfo(c.charFormat().font()).pixelSize(), size);
        QCOMPARE(c.charFormat().fontWeight(), weight);
        QCOMPARE(c.block().blockFormat().topMargin(), qreal(above));
        QCOMPARE(c.block().blockFormat().bottomMargin(), 8.0);
    }

    void lists()
    {
        // The text of "2. two" starts in the fourth column, so "- inner" needs three spaces to
        // nest. With two it would end the numbered list and start a bullet list at the same level.
        MarkdownViewer viewer("1. one\n2. two\n   - inner\n\n- a\n- b");
        QTextBlock one = viewer.document()->find("one").block();
        QVERIFY(one.textList());
        QCOMPARE(one.textList()->format().style(), QTextListFormat::ListDecimal);
        QTextBlock inner = viewer.document()->find("inner").block();
        QCOMPARE(inner.textList()->format().style(), QTextListFormat::ListDisc);
        QVERIFY(inner.textList()->format().indent() > one.textList()->format().indent());
        QCOMPARE(viewer.document()->indentWidth(), 24.0);
        // Markers are muted, the item text is not.
        const ThemeTokens &t = Theme::instance().tokens();
        // A block's own character format colours the list marker, while the item's text takes the
        // format of its characters, which is why the two are read in different ways.
        QCOMPARE(one.charFormat().foreground().color(), t.mutedForeground);
        QVERIFY(viewer.document()->find("one").charFormat().foreground().color() != t.mutedForeground);
    }

    void emptyTextRendersNothing()
    {
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        auto *empty = new MarkdownViewer(QString{}, &page);
        auto *some = new MarkdownViewer("text", &page);
        layout->addWidget(empty);
        layout->addWidget(some);
        page.resize(300, 200);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(MarkdownViewer::render(QString{}, false).html.isEmpty());
        QVERIFY(MarkdownViewer::render("   \n\n", false).html.isEmpty());
        // The empty viewer stays in the layout and takes no height, while its neighbour gets its
        // height from its text.
        QCOMPARE(empty->height(), 0);
        QTRY_VERIFY(some->height() > 0);
    }

    // Many code spans in one paragraph are decorated in one edit, not one layout pass each
    // (which made a long paragraph quadratic: 3,000 spans took minutes).
    void codeSpansDecoratedInOneEdit()
    {
        QStringList words;
        for (int i = 0; i < 300; ++i)
            words << QStringLiteral("`c%1` word").arg(i);
        MarkdownViewer viewer;
        int changes = 0;
        connect(viewer.document(), &QTextDocument::contentsChange, &viewer, [&] { ++changes; });
        viewer.setMarkdownText(words.join(u' '));
        QVERIFY2(changes < 10, qPrintable(QString::number(changes)));
        // Each span still lost its marker background, which the painter draws rounded instead.
        QCOMPARE(formatAt(viewer, "c299").background().style(), Qt::NoBrush);
        // And each is set in the code font, from the one rule they share.
        const QFont code = formatAt(viewer, "c299").font();
        QCOMPARE(code.pixelSize(), 14);
        QVERIFY(QFontInfo(code).fixedPitch());
        QVERIFY(!QFontInfo(formatAt(viewer, "word").font()).fixedPitch());
        QCOMPARE(viewer.document()->blockCount(), 1);
    }

    // The height follows the content as the width changes, so no inner scrolling is needed.
    void autoHeight()
    {
        MarkdownViewer viewer(QString("word ").repeated(200));
        viewer.resize(600, viewer.height());
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        const int wide = viewer.height();
        // The old height is passed on purpose: the viewer has to grow by itself once the narrower
        // width wraps the words onto more lines.
        viewer.resize(200, wide);
        QTRY_VERIFY(viewer.height() > wide);
        // The document height can be fractional and is rounded up, so 118.4 needs 119 pixels;
        // rounding down would cut off part of the last line.
        QCOMPARE(viewer.height(), qCeil(viewer.document()->size().height()));
    }
};

QTEST_MAIN(TestMarkdown)
#include "tst_markdown.moc"
