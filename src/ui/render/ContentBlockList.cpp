#include "ui/render/ContentBlockList.h"

#include "ui/render/ContentBlockView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvanta::ui {

ContentBlockList::ContentBlockList(const Json &blocks, QWidget *parent) : ContentBlockList(&blocks, parent) { }

ContentBlockList::ContentBlockList(const Json *blocks, QWidget *parent)
    : ContentBlockList(blocks ? std::make_shared<const Json>(*blocks) : nullptr, parent)
{ }

ContentBlockList::ContentBlockList(std::shared_ptr<const Json> blocks, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    m_empty = !blocks || blocks->is_null() || (blocks->is_array() && blocks->empty());
    if (m_empty) {
        auto *none = new QLabel(QStringLiteral("No content returned."), this);
        none->setProperty("muted", true);
        layout->addWidget(none);
        return;
    }
    if (!blocks->is_array()) {
        // Not a list: shown rather than hidden, so nothing the server sent goes unseen.
        layout->addWidget(new ContentBlockView(blocks, this));
        return;
    }
    for (const Json &block : *blocks)
        layout->addWidget(new ContentBlockView(std::shared_ptr<const Json>(blocks, &block), this));
}

} // namespace corvanta::ui
