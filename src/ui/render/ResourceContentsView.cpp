#include "ui/render/ResourceContentsView.h"

#include "ui/common/Badge.h"
#include "ui/render/TextBody.h"
#include "ui/render/JsonViewer.h"
#include "ui/render/MarkdownViewer.h"
#include "ui/common/IconLabel.h"
#include "ui/common/WrapLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace corvanta::ui {

ResourceContentsView::ResourceContentsView(const Json &contents, QWidget *parent) : ResourceContentsView(&contents, parent) { }

ResourceContentsView::ResourceContentsView(const Json *contents, QWidget *parent) : QWidget(parent)
{
    build(contents ? std::make_shared<const Json>(*contents) : nullptr);
}

ResourceContentsView::ResourceContentsView(const SharedJson &contents, QWidget *parent) : QWidget(parent) { build(contents.pointer()); }

void ResourceContentsView::build(const std::shared_ptr<const Json> &contents)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    m_empty = !contents || contents->is_null() || (contents->is_array() && contents->empty());
    if (m_empty) {
        auto *none = new QLabel(QStringLiteral("Empty resource."), this);
        none->setProperty("muted", true);
        layout->addWidget(none);
        return;
    }
    if (!contents->is_array()) {
        layout->addWidget(card(contents));
        return;
    }
    for (const Json &entry : *contents)
        layout->addWidget(card(std::shared_ptr<const Json>(contents, &entry)));
}

ResourceContentsView::BodyKind ResourceContentsView::bodyKind(const Json &entry)
{
    const Json *text = member(entry, "text");
    if (text && text->is_string())
        return BodyKind::Markdown;
    const Json *blob = member(entry, "blob");
    if (blob && blob->is_string() && !blob->get_ref<const std::string &>().empty())
        return BodyKind::Binary;
    return BodyKind::Json;
}

QString ResourceContentsView::binaryNote(const Json &entry)
{
    const QString blob = memberText(entry, "blob");
    return QStringLiteral("Binary content (") + QString::number(blob.size()) + QStringLiteral(" base64 chars)");
}

QWidget *ResourceContentsView::card(const std::shared_ptr<const Json> &shared)
{
    const Json &entry = *shared;
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("resourceCard"));
    card->setProperty("card", true);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(card);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 10, 8);
    row->setSpacing(8);
    row->addWidget(new IconLabel(QStringLiteral("file-text"), 14, IconLabel::Tone::Muted, header), 0, Qt::AlignVCenter);
    auto *uri = new WrapLabel(memberText(entry, "uri"), header);
    uri->setObjectName(QStringLiteral("resourceUri"));
    uri->setMonospace(true);
    row->addWidget(uri, 1, Qt::AlignVCenter);
    const QString mime = memberText(entry, "mimeType");
    if (!mime.isEmpty()) {
        QLabel *badge = makeBadge(mime, BadgeLook::Muted, header);
        badge->setObjectName(QStringLiteral("resourceMimeType"));
        row->addWidget(badge, 0, Qt::AlignVCenter);
    }
    column->addWidget(header);
    auto *rule = new QFrame(card);
    rule->setProperty("hline", true);
    column->addWidget(rule);

    auto *body = new QWidget(card);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 8, 16, 8);
    switch (bodyKind(entry)) {
    case BodyKind::Markdown:
        bodyLayout->addWidget(new TextBody(shared, member(entry, "text")->get_ref<const std::string &>(), false, body));
        break;
    case BodyKind::Binary: {
        auto *note = new QLabel(binaryNote(entry), body);
        note->setObjectName(QStringLiteral("binaryNote"));
        note->setProperty("muted", true);
        bodyLayout->addWidget(note);
        break;
    }
    case BodyKind::Json:
        bodyLayout->addWidget(new JsonViewer(entry, QStringLiteral("resource"), false, body));
        break;
    }
    column->addWidget(body);
    return card;
}

} // namespace corvanta::ui
