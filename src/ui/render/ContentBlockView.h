#pragma once

#include "core/Json.h"
#include "ui/render/TextBody.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>
#include <optional>
#include <string_view>

namespace corvanta::ui {

// One MCP content block: text (JSON or Markdown), image, audio, resource link, embedded
// resource, or anything else as JSON.
class ContentBlockView : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { Json, Markdown, PlainText, Image, Audio, ResourceLink, Resource, Other, Pending };

    // Shares the block (a part of a result the log holds too).
    explicit ContentBlockView(std::shared_ptr<const Json> block, QWidget *parent = nullptr);
    explicit ContentBlockView(const Json &block, QWidget *parent = nullptr);

    // Pending while a large text is being read.
    Kind kind() const;

private:
    void buildText(const std::shared_ptr<const Json> &block);
    void buildImage(const Json &block, bool audio);
    void buildResourceLink(const Json &block);
    void addAnnotationsAndMeta(const Json &block);

    Kind m_kind = Kind::Other;
    TextBody *m_text = nullptr;
};

} // namespace corvanta::ui
