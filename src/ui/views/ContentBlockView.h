#pragma once

#include "core/Json.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <string_view>

namespace corvanta::ui {

// How a "text" block's text is shown: as JSON (with an optional lead-in paragraph) or as Markdown.
struct TextBlockReading
{
    bool isJson = false;
    QString prefix;      // the lead-in before the JSON, without its trailing colons and white space
    QString displayText; // the JSON laid out for the viewer, when isJson
};
TextBlockReading readTextBlock(std::string_view text);

// One MCP content block: text (JSON or Markdown), image, audio, resource link, embedded
// resource, or anything else as JSON.
class ContentBlockView : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { Json, Markdown, Image, Audio, ResourceLink, Resource, Other };

    explicit ContentBlockView(const Json &block, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }

private:
    void buildText(const Json &block);
    void buildImage(const Json &block, bool audio);
    void buildResourceLink(const Json &block);
    void addAnnotationsAndMeta(const Json &block);

    Kind m_kind = Kind::Other;
};

// Text of a member as shown: a string as it is, absent or null as empty, anything else as JSON.
QString memberText(const Json &object, std::string_view key);

} // namespace corvanta::ui
