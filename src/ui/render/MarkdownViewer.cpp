#include "ui/render/MarkdownViewer.h"

#include "ui/common/Theme.h"
#include "ui/render/Highlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>
#include <QWheelEvent>

#include <cmark.h>

#include <algorithm>
#include <cmath>

namespace corvanta::ui {

namespace {

// Inline code is emitted with this background so it can be found after parsing and given
// rounded corners, which rich text cannot draw itself.
const QColor kInlineCodeMarker(0x01, 0x02, 0x03);
constexpr int kBaseFontPx = kMarkdownFontPx;
constexpr int kMaxNesting = 32; // deeper block quotes and lists are flattened

MarkdownViewer::LinkOpener &linkOpener()
{
    static MarkdownViewer::LinkOpener opener;
    return opener;
}

QString px(qreal v) { return QString::number(v) + QLatin1String("px"); }

QString text(const char *utf8) { return utf8 ? QString::fromUtf8(utf8) : QString(); }

class HtmlWriter
{
public:
    HtmlWriter(bool dark) : m_t(Theme::tokens(dark)), m_mono(Theme::monospaceFont().family()) { }

    MarkdownViewer::Rendered run(cmark_node *doc)
    {
        cmark_iter *iter = cmark_iter_new(doc);
        cmark_event_type ev;
        while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE)
            node(cmark_iter_get_node(iter), ev == CMARK_EVENT_ENTER);
        cmark_iter_free(iter);
        // Code spans share one style rule: a style of their own each is parsed again per span,
        // which made a text full of them many times slower to show.
        if (m_hasInlineCode)
            m_html.prepend(QStringLiteral("<style>.code { %1 background-color:%2; white-space:pre-wrap; }</style>")
                               .arg(monoCss(kBaseFontPx), kInlineCodeMarker.name()));
        return MarkdownViewer::Rendered{m_html, m_codeBlocks, std::max(0, m_topMargin), m_bottomMargin};
    }

private:
    const ThemeTokens &m_t;
    QString m_mono;
    QString m_html;
    std::vector<MarkdownViewer::CodeBlockLook> m_codeBlocks;
    int m_nesting = 0;
    int m_linkDepth = 0;
    bool m_hasInlineCode = false;
    std::vector<bool> m_containerOpened; // per block quote / list: whether its tag was written
    int m_topMargin = -1;
    int m_bottomMargin = 0;

    // Rich text drops the outer margins of the first and last block; they are kept aside and
    // given back as the document's own margins, as a browser would show them.
    void outerMargins(cmark_node *n, int top, int bottom)
    {
        cmark_node *parent = cmark_node_parent(n);
        if (!parent || cmark_node_get_type(parent) != CMARK_NODE_DOCUMENT)
            return;
        if (m_topMargin < 0)
            m_topMargin = top;
        m_bottomMargin = bottom;
    }

    QString monoCss(int sizePx) const { return QStringLiteral("font-family:'%1'; font-size:%2px;").arg(m_mono).arg(sizePx); }

    bool inTightList(cmark_node *paragraph) const
    {
        cmark_node *item = cmark_node_parent(paragraph);
        if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM)
            return false;
        cmark_node *list = cmark_node_parent(item);
        return list && cmark_node_get_list_tight(list);
    }

    bool isNestedInItem(cmark_node *list) const
    {
        cmark_node *parent = cmark_node_parent(list);
        return parent && cmark_node_get_type(parent) == CMARK_NODE_ITEM;
    }

    void openContainer(const QString &tag)
    {
        const bool open = m_nesting < kMaxNesting;
        m_containerOpened.push_back(open);
        ++m_nesting;
        if (open)
            m_html += tag;
    }
    void closeContainer(const QString &tag)
    {
        --m_nesting;
        const bool open = m_containerOpened.back();
        m_containerOpened.pop_back();
        if (open)
            m_html += tag;
    }

    void codeBlock(cmark_node *node)
    {
        QString literal = text(cmark_node_get_literal(node));
        if (literal.endsWith(u'\n'))
            literal.chop(1);
        const QString info = text(cmark_node_get_fence_info(node));
        const QString name = cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK ? languageNameFromInfo(info) : QString();
        if (name.isEmpty()) {
            outerMargins(node, 12, 12);
            m_codeBlocks.push_back(MarkdownViewer::CodeBlockLook::Plain);
            m_html += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" "
                                     "style=\"margin-top:12px; margin-bottom:12px; border-style:none;\"><tr>"
                                     "<td style=\"padding-left:4.8px; padding-right:4.8px; padding-top:3.2px; padding-bottom:3.2px;\">"
                                     "<pre style=\"margin:0px; %1 color:%2;\">%3</pre></td></tr></table>")
                          .arg(monoCss(kBaseFontPx), m_t.foreground.name(), htmlEscape(literal));
            return;
        }
        outerMargins(node, 0, 0);
        const std::optional<CodeLanguage> language = languageForName(name);
        m_codeBlocks.push_back(language ? MarkdownViewer::CodeBlockLook::Highlighted : MarkdownViewer::CodeBlockLook::Dark);
        const QString body = language ? highlightedHtml(*language, literal) : htmlEscape(literal);
        // One em of the code font as padding; no outer margin.
        m_html += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"%1\" "
                                 "style=\"margin-top:0px; margin-bottom:0px; border-style:none;\"><tr><td>"
                                 "<pre style=\"margin:0px; %2 line-height:%3px; color:%4;\">%5</pre></td></tr></table>")
                      .arg(CodeScheme::fontPx)
                      .arg(monoCss(CodeScheme::fontPx))
                      .arg(qRound(CodeScheme::fontPx * CodeScheme::lineHeight))
                      .arg(CodeScheme::text().name(), body);
    }

    void heading(cmark_node *n, int level, bool entering)
    {
        struct Style
        {
            int above;
            int size;
            int weight;
        };
        static constexpr Style kStyles[] = {{32, 24, 700}, {24, 20, 600}, {16, 18, 600}, {12, 16, 600}, {8, 14, 600}, {8, 14, 600}};
        const Style s = kStyles[std::clamp(level, 1, 6) - 1];
        if (entering) {
            outerMargins(n, s.above, 8);
            // A paragraph, not <hN>: rich text would scale an <hN>'s font on top of the size given here.
            m_html += QStringLiteral("<p style=\"margin-top:%1; margin-bottom:8px; font-size:%2; font-weight:%3; color:%4;%5\">")
                          .arg(px(s.above), px(s.size))
                          .arg(s.weight)
                          .arg(m_t.foreground.name(), level == 1 ? QStringLiteral(" line-height:125%;") : QString());
        } else {
            m_html += QStringLiteral("</p>");
        }
    }

    void node(cmark_node *n, bool entering)
    {
        switch (cmark_node_get_type(n)) {
        case CMARK_NODE_DOCUMENT:
            break;
        case CMARK_NODE_BLOCK_QUOTE:
            if (entering)
                outerMargins(n, 12, 12);
            if (entering)
                openContainer(QStringLiteral(
                    "<blockquote style=\"margin-top:12px; margin-bottom:12px; margin-left:16px; margin-right:0px; color:%1;\">")
                                  .arg(m_t.mutedForeground.name()));
            else
                closeContainer(QStringLiteral("</blockquote>"));
            break;
        case CMARK_NODE_LIST: {
            const bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
            const int space = (!ordered && isNestedInItem(n)) ? 6 : 12;
            if (entering)
                outerMargins(n, space, space);
            if (entering)
                openContainer(QStringLiteral("<%1 style=\"margin-top:%2; margin-bottom:%2; list-style-type:%3;\">")
                                  .arg(ordered ? QStringLiteral("ol") : QStringLiteral("ul"), px(space),
                                      ordered ? QStringLiteral("decimal") : QStringLiteral("disc")));
            else
                closeContainer(ordered ? QStringLiteral("</ol>") : QStringLiteral("</ul>"));
            break;
        }
        case CMARK_NODE_ITEM:
            if (entering)
                m_html += QStringLiteral("<li style=\"margin-bottom:6px; line-height:23px;\">"); // relaxed: 1.625 x 14 px
            else
                m_html += QStringLiteral("</li>");
            break;
        case CMARK_NODE_CODE_BLOCK:
            codeBlock(n);
            break;
        case CMARK_NODE_HTML_BLOCK: {
            outerMargins(n, 12, 12);
            QString literal = text(cmark_node_get_literal(n));
            while (literal.endsWith(u'\n'))
                literal.chop(1);
            m_html +=
                QStringLiteral("<p style=\"margin-top:12px; margin-bottom:12px; white-space:pre-wrap;\">%1</p>").arg(htmlEscape(literal));
            break;
        }
        case CMARK_NODE_CUSTOM_BLOCK:
        case CMARK_NODE_CUSTOM_INLINE:
            break;
        case CMARK_NODE_PARAGRAPH:
            if (inTightList(n))
                break;
            if (entering)
                outerMargins(n, 12, 12);
            m_html += entering ? QStringLiteral("<p style=\"margin-top:12px; margin-bottom:12px;\">") : QStringLiteral("</p>");
            break;
        case CMARK_NODE_HEADING:
            heading(n, cmark_node_get_heading_level(n), entering);
            break;
        case CMARK_NODE_THEMATIC_BREAK:
            outerMargins(n, 8, 8);
            m_html += QStringLiteral("<hr style=\"background-color:%1;\"/>").arg(m_t.border.name());
            break;
        case CMARK_NODE_TEXT:
            m_html += htmlEscape(text(cmark_node_get_literal(n)));
            break;
        case CMARK_NODE_SOFTBREAK:
            m_html += u'\n';
            break;
        case CMARK_NODE_LINEBREAK:
            m_html += QStringLiteral("<br/>");
            break;
        case CMARK_NODE_CODE:
            m_hasInlineCode = true;
            m_html += QStringLiteral("<span class=\"code\">") + htmlEscape(text(cmark_node_get_literal(n))) + QStringLiteral("</span>");
            break;
        case CMARK_NODE_HTML_INLINE:
            m_html += htmlEscape(text(cmark_node_get_literal(n)));
            break;
        case CMARK_NODE_EMPH:
            m_html += entering ? QStringLiteral("<i>") : QStringLiteral("</i>");
            break;
        case CMARK_NODE_STRONG:
            m_html += entering ? QStringLiteral("<span style=\"font-weight:600;\">") : QStringLiteral("</span>");
            break;
        case CMARK_NODE_LINK:
            if (entering) {
                ++m_linkDepth;
                m_html += QStringLiteral("<a href=\"%1\" style=\"color:%2;\">")
                              .arg(htmlEscape(MarkdownViewer::filterUrl(text(cmark_node_get_url(n)))), m_t.primary.name());
            } else {
                --m_linkDepth;
                m_html += QStringLiteral("</a>");
            }
            break;
        case CMARK_NODE_IMAGE: {
            // Images are not fetched: their alternative text stands in, linked to the address.
            const QString url = MarkdownViewer::filterUrl(text(cmark_node_get_url(n)));
            const bool link = m_linkDepth == 0 && !url.isEmpty();
            if (entering) {
                if (link)
                    m_html += QStringLiteral("<a href=\"%1\" style=\"color:%2;\">").arg(htmlEscape(url), m_t.primary.name());
                m_html += QStringLiteral("<i style=\"color:%1;\">").arg(m_t.mutedForeground.name());
                if (!cmark_node_first_child(n))
                    m_html += htmlEscape(url);
            } else {
                m_html += QStringLiteral("</i>");
                if (link)
                    m_html += QStringLiteral("</a>");
            }
            break;
        }
        default:
            break;
        }
    }
};

} // namespace

MarkdownViewer::MarkdownViewer(const QString &markdown, QWidget *parent) : QTextBrowser(parent)
{
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setContentsMargins(0, 0, 0, 0);
    setViewportMargins(0, 0, 0, 0);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    document()->setDocumentMargin(0);
    document()->setIndentWidth(24);
    setProperty("markdownView", true);
    connect(this, &QTextBrowser::anchorClicked, this, &MarkdownViewer::onAnchorClicked);
    // The height follows the size the layout reports as it goes: asking for the document's size
    // would lay a long text out whole at once, where the layout does it a part per turn.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this](const QSizeF &size) {
        m_reportedHeight = size.height();
        updateHeight();
    });
    connect(&Theme::instance(), &Theme::changed, this, &MarkdownViewer::rerender);
    setMarkdownText(markdown);
}

void MarkdownViewer::setMarkdownText(const QString &markdown)
{
    m_markdown = markdown;
    rerender();
}

MarkdownViewer::Rendered MarkdownViewer::render(const QString &markdown, bool dark)
{
    const QByteArray utf8 = markdown.toUtf8();
    cmark_node *doc = cmark_parse_document(utf8.constData(), size_t(utf8.size()), CMARK_OPT_DEFAULT);
    Rendered rendered = HtmlWriter(dark).run(doc);
    cmark_node_free(doc);
    return rendered;
}

QString MarkdownViewer::filterUrl(const QString &url)
{
    const qsizetype colon = url.indexOf(u':');
    if (colon < 0)
        return url;
    // A ":" after the path, query or fragment has begun is no scheme separator.
    for (QChar c : {QChar(u'/'), QChar(u'?'), QChar(u'#')}) {
        const qsizetype at = url.indexOf(c);
        if (at >= 0 && at < colon)
            return url;
    }
    const QStringView scheme = QStringView(url).left(colon);
    for (const char *safe : {"http", "https", "irc", "ircs", "mailto", "xmpp"}) {
        if (scheme.compare(QLatin1String(safe), Qt::CaseInsensitive) == 0)
            return url;
    }
    return QString();
}

void MarkdownViewer::setLinkOpener(LinkOpener opener) { linkOpener() = std::move(opener); }

void MarkdownViewer::mousePressEvent(QMouseEvent *event)
{
    m_pressedAnchor = anchorAt(event->position().toPoint());
    QTextBrowser::mousePressEvent(event);
}

void MarkdownViewer::onAnchorClicked(const QUrl &url)
{
    if (url.isEmpty())
        return; // an address the filter removed
    // QUrl lower-cases the scheme; the opener must see the address as written.
    QString href;
    for (const QString &candidate : {m_pressedAnchor, textCursor().charFormat().anchorHref()}) {
        if (!candidate.isEmpty() && QUrl(candidate) == url) {
            href = candidate;
            break;
        }
    }
    emit linkActivated(url);
    if (!href.isEmpty() && linkOpener())
        linkOpener()(href);
}

QVariant MarkdownViewer::loadResource(int, const QUrl &) { return {}; }

void MarkdownViewer::rerender()
{
    const Rendered rendered = render(m_markdown, Theme::instance().isDark());
    m_empty = rendered.html.isEmpty();
    m_codeBlocks = rendered.codeBlocks;
    const ThemeTokens &t = Theme::instance().tokens();
    // Tab stops of four code characters.
    QFont code(Theme::monospaceFont().family());
    code.setPixelSize(CodeScheme::fontPx);
    QTextOption option = document()->defaultTextOption();
    option.setTabStopDistance(CodeScheme::tabWidth * QFontMetricsF(code).horizontalAdvance(u' '));
    document()->setDefaultTextOption(option);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, t.foreground);
    pal.setColor(QPalette::Link, t.primary);
    setPalette(pal);
    setHtml(rendered.html);
    QTextFrameFormat root = document()->rootFrame()->frameFormat();
    root.setTopMargin(rendered.topMargin);
    root.setBottomMargin(rendered.bottomMargin);
    document()->rootFrame()->setFrameFormat(root);
    collectDecorations();
    updateHeight();
    viewport()->update();
}

void MarkdownViewer::collectDecorations()
{
    QTextDocument *doc = document();
    // Code blocks are the only tables, in document order.
    m_codeFrames.clear();
    std::vector<QTextFrame *> pending{doc->rootFrame()};
    while (!pending.empty()) {
        QTextFrame *frame = pending.back();
        pending.pop_back();
        for (QTextFrame *child : frame->childFrames()) {
            if (qobject_cast<QTextTable *>(child))
                m_codeFrames.push_back(child);
            pending.push_back(child);
        }
    }
    std::sort(
        m_codeFrames.begin(), m_codeFrames.end(), [](QTextFrame *a, QTextFrame *b) { return a->firstPosition() < b->firstPosition(); });

    // Inline code: remember where, and let the painter draw its background.
    m_inlineCode.clear();
    const QColor muted = Theme::instance().tokens().mutedForeground;
    QTextCursor cursor(doc);
    // One edit: each format change on its own would lay the whole block out again, which makes a
    // paragraph with many code spans quadratic.
    cursor.beginEditBlock();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().background().color() == kInlineCodeMarker
                && fragment.charFormat().background().style() != Qt::NoBrush)
                m_inlineCode.push_back(InlineCode{fragment.position(), fragment.length()});
        }
        // List markers take the muted colour; the item text keeps its own.
        if (block.textList()) {
            cursor.setPosition(block.position());
            QTextCharFormat marker = block.charFormat();
            marker.setForeground(muted);
            cursor.setBlockCharFormat(marker);
        }
    }
    QTextCharFormat clear;
    clear.setBackground(Qt::NoBrush);
    for (const InlineCode &code : m_inlineCode) {
        cursor.setPosition(code.position);
        cursor.setPosition(code.position + code.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(clear);
    }
    cursor.endEditBlock();
    doc->clearUndoRedoStacks();
}

void MarkdownViewer::updateHeight()
{
    // Until it is shown the viewer has no width of its own yet: a height laid out for that width
    // would make the first real layout run through the whole text at once.
    if (!m_empty && !isVisible())
        return;
    const int h = m_empty ? 0 : int(std::ceil(m_reportedHeight));
    if (h != height() || minimumHeight() != h)
        setFixedHeight(h);
}

QSize MarkdownViewer::sizeHint() const { return QSize(QTextBrowser::sizeHint().width(), height()); }

QSize MarkdownViewer::minimumSizeHint() const { return QSize(40, height()); }

void MarkdownViewer::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    updateHeight();
}

void MarkdownViewer::showEvent(QShowEvent *event)
{
    QTextBrowser::showEvent(event);
    updateHeight();
}

void MarkdownViewer::wheelEvent(QWheelEvent *event)
{
    // Nothing scrolls inside (the viewer is as tall as its text), and Ctrl+wheel must not zoom
    // one block of a page: the page around it scrolls instead.
    event->ignore();
}

void MarkdownViewer::paintEvent(QPaintEvent *event)
{
    // Backgrounds that rich text cannot draw (rounded code boxes, quote bars), under the text.
    {
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        QAbstractTextDocumentLayout *layout = document()->documentLayout();
        const ThemeTokens &t = Theme::instance().tokens();
        // Only what lies in the part being painted is placed: the viewer is as tall as its text,
        // and placing the rest would lay out (and shape) all of a long text on each paint.
        const QRectF exposed = QRectF(event->rect()).translated(horizontalScrollBar()->value(), verticalScrollBar()->value());
        const int topPosition = std::max(0, layout->hitTest(QPointF(0, exposed.top()), Qt::FuzzyHit));
        const QTextBlock topBlock = document()->findBlock(topPosition);
        const auto below = [&](int position) {
            return layout->blockBoundingRect(document()->findBlock(position)).top() > exposed.bottom();
        };
        for (size_t i = 0; i < m_codeFrames.size() && i < m_codeBlocks.size(); ++i) {
            if (below(m_codeFrames[i]->firstPosition()))
                break;
            // The layout reports a table at its first cell's content; step back over the padding.
            auto *table = static_cast<QTextTable *>(m_codeFrames[i]);
            const QTextTableCellFormat cell = table->cellAt(0, 0).format().toTableCellFormat();
            const qreal padLeft = cell.hasProperty(QTextFormat::TableCellLeftPadding) ? cell.leftPadding() : table->format().cellPadding();
            const qreal padTop = cell.hasProperty(QTextFormat::TableCellTopPadding) ? cell.topPadding() : table->format().cellPadding();
            // Its size includes the table's outer margins.
            const QTextTableFormat format = table->format();
            const QRectF frame = layout->frameBoundingRect(table);
            const QRectF r = QRectF(frame.x() - padLeft, frame.y() - padTop, frame.width() - format.leftMargin() - format.rightMargin(),
                frame.height() - format.topMargin() - format.bottomMargin())
                                 .adjusted(0.5, 0.5, -0.5, -0.5);
            if (m_codeBlocks[i] == CodeBlockLook::Plain) {
                p.setPen(Qt::NoPen);
                p.setBrush(t.muted);
                p.drawRoundedRect(r, 4, 4);
            } else {
                QColor border = t.border;
                border.setAlphaF(0.5);
                p.setPen(QPen(border, 1));
                p.setBrush(CodeScheme::background());
                p.drawRoundedRect(r, 6, 6);
            }
        }
        p.setPen(Qt::NoPen);
        p.setBrush(t.muted);
        // Spans are in document order, and so are their paragraphs from top to bottom.
        const auto first = std::lower_bound(m_inlineCode.begin(), m_inlineCode.end(), topBlock.position(),
            [](const InlineCode &code, int position) { return code.position + code.length <= position; });
        for (auto it = first; it != m_inlineCode.end(); ++it) {
            const InlineCode &code = *it;
            const QTextBlock block = document()->findBlock(code.position);
            const QTextLayout *tl = block.layout();
            if (!tl)
                continue;
            const QRectF blockRect = layout->blockBoundingRect(block);
            if (blockRect.top() > exposed.bottom())
                break;
            const QPointF origin = blockRect.topLeft();
            const int from = code.position - block.position();
            const int to = from + code.length;
            for (int l = 0; l < tl->lineCount(); ++l) {
                const QTextLine line = tl->lineAt(l);
                const int a = std::max(from, line.textStart());
                const int b = std::min(to, line.textStart() + line.textLength());
                if (a >= b || origin.y() + line.y() > exposed.bottom() || origin.y() + line.y() + line.height() < exposed.top())
                    continue;
                const qreal x1 = line.cursorToX(a);
                const qreal x2 = line.cursorToX(b);
                const QRectF r(origin.x() + x1 - 3, origin.y() + line.y() + 1, x2 - x1 + 6, line.height() - 2);
                p.drawRoundedRect(r, 4, 4);
            }
        }
        p.setBrush(t.border);
        for (QTextBlock block = topBlock; block.isValid(); block = block.next()) {
            if (block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) <= 0)
                continue;
            const QRectF r = layout->blockBoundingRect(block);
            if (r.top() > exposed.bottom())
                break;
            const qreal x = r.left() + block.blockFormat().leftMargin() - 12;
            p.drawRoundedRect(QRectF(x, r.top(), 3, r.height()), 1.5, 1.5);
        }
    }
    QTextBrowser::paintEvent(event);
}

} // namespace corvanta::ui
