#pragma once

#include "core/Json.h"
#include "ui/render/CodeText.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string_view>

namespace corvanta::ui {

// How a "text" block's text is shown: as JSON (with an optional lead-in paragraph) or as Markdown.
struct TextBlockReading
{
    bool isJson = false;
    QString prefix; // the lead-in before the JSON, without its trailing colons and white space
    CodeText displayText; // the JSON laid out for the viewer, when isJson
    std::optional<LineIndex> index; // of displayText, when asked for
};
TextBlockReading readTextBlock(std::string_view text, bool withIndex = false);

// A text shown as Markdown (or, with `detectJson`, as JSON when it holds JSON). Texts past
// kMarkdownBytes show as wrapped plain text with a note, and texts past kBackgroundBytes are read
// off the GUI thread while a note says so: a 50 MB answer never holds up the window. `holder`
// keeps `text` alive.
class TextBody : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::size_t kMarkdownBytes = 128u << 10;
    static constexpr std::size_t kBackgroundBytes = 512u << 10;
    enum class Shown { Pending, Json, Markdown, PlainText };

    TextBody(std::shared_ptr<const void> holder, std::string_view text, bool detectJson, QWidget *parent = nullptr);
    Shown shown() const { return m_shown; }

signals:
    void ready(); // the text is shown (at once for small texts, before the constructor returns)

private:
    struct Reading
    {
        TextBlockReading block;
        CodeText plain; // the text itself, when it is no JSON
        std::optional<LineIndex> index; // found with the reading, for large texts
    };
    static Reading read(std::shared_ptr<const void> holder, std::string_view text, bool detectJson);
    void show(Reading reading, std::size_t bytes);

    Shown m_shown = Shown::Pending;
};

// Text of a member as shown: a string as it is, absent or null as empty, anything else as JSON.
QString memberText(const Json &object, std::string_view key);

} // namespace corvanta::ui
