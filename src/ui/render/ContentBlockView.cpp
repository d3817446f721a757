#include "ui/render/ContentBlockView.h"

#include "ui/render/JsonViewer.h"
#include "ui/render/MediaViews.h"
#include "ui/render/ResourceContentsView.h"
#include "ui/common/IconLabel.h"
#include "ui/common/WrapLabel.h"

#include <QHBoxLayout>
#include <QStringList>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace corvanta::ui {

ContentBlockView::ContentBlockView(const Json &block, QWidget *parent) : ContentBlockView(std::make_shared<const Json>(block), parent) { }

ContentBlockView::Kind ContentBlockView::kind() const
{
    if (!m_text)
        return m_kind;
    switch (m_text->shown()) {
    case TextBody::Shown::Json:
        return Kind::Json;
    case TextBody::Shown::PlainText:
        return Kind::PlainText;
    case TextBody::Shown::Pending:
        return Kind::Pending;
    case TextBody::Shown::Markdown:
        break;
    }
    return Kind::Markdown;
}

ContentBlockView::ContentBlockView(std::shared_ptr<const Json> shared, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const Json &block = *shared;
    const std::optional<std::string> type = stringMember(block, "type");
    if (type == "text") {
        buildText(shared);
    } else if (type == "image" || type == "audio") {
        buildImage(block, type == "audio");
    } else if (type == "resource_link") {
        buildResourceLink(block);
    } else if (type == "resource") {
        m_kind = Kind::Resource;
        const Json *resource = member(block, "resource");
        Json list = Json::array();
        list.push_back(resource ? *resource : Json::object());
        layout->addWidget(new ResourceContentsView(list, this));
    } else {
        m_kind = Kind::Other;
        const Json *typeValue = member(block, "type");
        const QString label = typeValue ? memberText(block, "type") : QStringLiteral("content");
        layout->addWidget(new JsonViewer(block, label, false, this));
        return; // the block is shown whole already
    }
    addAnnotationsAndMeta(block);
}

void ContentBlockView::addAnnotationsAndMeta(const Json &block)
{
    // Under the block they describe: its annotations as one line, its _meta as a folded JSON block.
    if (const Json *annotations = member(block, "annotations"); annotations && annotations->is_object() && !annotations->empty()) {
        QStringList parts;
        for (const auto &[key, value] : annotations->items()) {
            QString shown;
            if (value.is_string()) {
                shown = toQString(value.get<std::string>());
            } else if (value.is_array() && std::all_of(value.begin(), value.end(), [](const Json &v) { return v.is_string(); })) {
                QStringList items;
                for (const Json &v : value)
                    items << toQString(v.get<std::string>());
                shown = items.join(QStringLiteral(", "));
            } else {
                shown = toQString(dumpJson(value));
            }
            parts << toQString(key) + QStringLiteral(": ") + shown;
        }
        auto *line = new QLabel(parts.join(QStringLiteral(" · ")), this);
        line->setObjectName(QStringLiteral("blockAnnotations"));
        line->setProperty("muted", true);
        line->setProperty("small", true);
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->setToolTip(QStringLiteral("Annotations"));
        layout()->addWidget(line);
    }
    if (const Json *meta = member(block, "_meta")) {
        auto *viewer = new JsonViewer(*meta, QStringLiteral("_meta"), true, this);
        viewer->setObjectName(QStringLiteral("blockMeta"));
        layout()->addWidget(viewer);
    }
}

void ContentBlockView::buildText(const std::shared_ptr<const Json> &block)
{
    const Json *textValue = member(*block, "text");
    std::shared_ptr<const void> holder = block;
    std::string_view text;
    if (textValue && textValue->is_string()) {
        text = textValue->get_ref<const std::string &>();
    } else if (textValue && !textValue->is_null()) {
        auto scratch = std::make_shared<const std::string>(dumpJson(*textValue));
        text = *scratch;
        holder = scratch;
    }
    m_kind = Kind::Markdown;
    m_text = new TextBody(std::move(holder), text, true, this);
    layout()->addWidget(m_text);
}

void ContentBlockView::buildImage(const Json &block, bool audio)
{
    m_kind = audio ? Kind::Audio : Kind::Image;
    const QString mime = stringMember(block, "mimeType") ? memberText(block, "mimeType")
                                                         : (audio ? QStringLiteral("audio/mpeg") : QStringLiteral("image/png"));
    const std::optional<std::string> data = stringMember(block, "data");
    const QByteArray bytes = QByteArray::fromBase64(data ? QByteArray::fromStdString(*data) : QByteArray());
    QWidget *view;
    if (audio)
        view = new AudioPlayer(bytes, mime, this);
    else
        view = new ImageView(bytes, mime, QStringLiteral("tool result"), this);
    view->setProperty("dataUrl", dataUrl(mime, data ? toQString(*data) : QString()));
    layout()->addWidget(view);
}

void ContentBlockView::buildResourceLink(const Json &block)
{
    m_kind = Kind::ResourceLink;
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("resourceLinkCard"));
    card->setProperty("card", true);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(new IconLabel(QStringLiteral("link"), 16, IconLabel::Tone::Muted, card), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    const QString uri = memberText(block, "uri");
    const Json *nameValue = member(block, "name");
    auto *name = new QLabel(nameValue && !nameValue->is_null() ? memberText(block, "name") : uri, card);
    name->setObjectName(QStringLiteral("resourceLinkName"));
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    name->setProperty("textStyle", "medium");
    column->addWidget(name);
    auto *uriLabel = new WrapLabel(uri, card);
    uriLabel->setObjectName(QStringLiteral("resourceLinkUri"));
    uriLabel->setMuted(true);
    column->addWidget(uriLabel);
    const Json *description = member(block, "description");
    if (description && !description->is_null()) {
        auto *text = new QLabel(memberText(block, "description"), card);
        text->setObjectName(QStringLiteral("resourceLinkDescription"));
        text->setProperty("muted", true);
        text->setProperty("small", true);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        column->addWidget(text);
    }
    row->addLayout(column, 1);
    layout()->addWidget(card);
}

} // namespace corvanta::ui
