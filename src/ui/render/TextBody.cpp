#include "ui/render/TextBody.h"

#include "ui/render/Background.h"
#include "ui/render/CodeTextView.h"
#include "ui/render/JsonText.h"
#include "ui/render/JsonViewer.h"
#include "ui/render/MarkdownViewer.h"

#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>

namespace corvanta::ui {

namespace {

// Length of a white-space character (as JavaScript's trim() knows them) at `i`, else 0.
size_t spaceAt(std::string_view s, size_t i)
{
    const auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned c = b(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return 1;
    if (c == 0xC2 && b(i + 1) == 0xA0)
        return 2;
    if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80)
        return 3;
    if (c == 0xE2 && b(i + 1) == 0x80
        && ((b(i + 2) >= 0x80 && b(i + 2) <= 0x8A) || b(i + 2) == 0xA8 || b(i + 2) == 0xA9 || b(i + 2) == 0xAF))
        return 3;
    if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F)
        return 3;
    if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80)
        return 3;
    if (c == 0xEF && b(i + 1) == 0xBB && b(i + 2) == 0xBF)
        return 3;
    return 0;
}

// Length of a white-space character ending just before `end`, else 0.
size_t spaceBefore(std::string_view s, size_t end)
{
    for (size_t len = 1; len <= 3 && len <= end; ++len) {
        if (spaceAt(s, end - len) == len)
            return len;
    }
    return 0;
}

std::string_view trimmed(std::string_view s)
{
    size_t a = 0;
    while (a < s.size()) {
        const size_t n = spaceAt(s, a);
        if (!n)
            break;
        a += n;
    }
    size_t e = s.size();
    while (e > a) {
        const size_t n = spaceBefore(s, e);
        if (!n)
            break;
        e -= n;
    }
    return s.substr(a, e - a);
}

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

} // namespace

QString memberText(const Json &object, std::string_view key)
{
    const Json *m = member(object, key);
    if (!m || m->is_null())
        return QString();
    if (m->is_string())
        return toQString(m->get_ref<const std::string &>());
    return toQString(dumpJson(*m));
}

TextBlockReading readTextBlock(std::string_view text, bool withIndex)
{
    TextBlockReading reading;
    const std::string_view u = trimmed(text);
    if (u.empty())
        return reading;
    if (u.front() == '{' || u.front() == '[') {
        if (std::optional<CodeText> pretty = prettyJsonText(u, withIndex ? &reading.index : nullptr)) {
            reading.isJson = true;
            reading.displayText = std::move(*pretty);
            return reading;
        }
    }
    // Two scans for one byte each: find_first_of tests the text a byte at a time.
    const size_t s = std::min(u.find('{'), u.find('['));
    if (s == std::string_view::npos || s == 0)
        return reading;
    std::optional<CodeText> pretty = prettyJsonText(u.substr(s), withIndex ? &reading.index : nullptr);
    if (!pretty)
        return reading;
    // The lead-in loses its trailing run of colons and white space.
    size_t end = s;
    for (;;) {
        if (end > 0 && u[end - 1] == ':') {
            --end;
            continue;
        }
        const size_t n = spaceBefore(u, end);
        if (!n)
            break;
        end -= n;
    }
    reading.isJson = true;
    reading.prefix = qstr(u.substr(0, end));
    reading.displayText = std::move(*pretty);
    return reading;
}

TextBody::TextBody(std::shared_ptr<const void> holder, std::string_view text, bool detectJson, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (text.size() < kBackgroundBytes) {
        show(read(std::move(holder), text, detectJson), text.size());
        return;
    }
    auto *note = new QLabel(QStringLiteral("Reading about %1\u2026")
                                .arg(QLocale::c().formattedDataSize(qint64(text.size()), 1, QLocale::DataSizeTraditionalFormat)),
        this);
    note->setObjectName(QStringLiteral("textBodyPending"));
    note->setProperty("muted", true);
    layout->addWidget(note);
    runInBackground(
        this, [holder, text, detectJson] { return read(holder, text, detectJson); },
        [this, note, bytes = text.size()](Reading reading) {
            delete note;
            show(std::move(reading), bytes);
        });
}

TextBody::Reading TextBody::read(std::shared_ptr<const void> holder, std::string_view text, bool detectJson)
{
    Reading reading;
    if (detectJson)
        reading.block = readTextBlock(text, text.size() >= kBackgroundBytes);
    if (!reading.block.isJson)
        reading.plain = CodeText(std::move(holder), text); // shared with the result, not copied
    if (text.size() >= kBackgroundBytes) {
        // Large texts are read off the GUI thread: their lines are found there too (while formatting, for JSON).
        if (reading.block.isJson)
            reading.index = std::move(reading.block.index);
        else
            reading.index = indexLines(reading.plain.bytes());
    }
    return reading;
}

void TextBody::show(Reading reading, std::size_t bytes)
{
    if (reading.block.isJson) {
        m_shown = Shown::Json;
        if (!reading.block.prefix.isEmpty()) {
            auto *lead = new QLabel(reading.block.prefix, this);
            lead->setProperty("muted", true);
            lead->setTextFormat(Qt::PlainText);
            lead->setWordWrap(true);
            lead->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout()->addWidget(lead);
        }
        layout()->addWidget(new JsonViewer(JsonViewer::DisplayText{std::move(reading.block.displayText), std::move(reading.index)},
            QStringLiteral("JSON Result"), false, this));
    } else if (bytes <= kMarkdownBytes) {
        m_shown = Shown::Markdown;
        auto *card = new QFrame(this);
        card->setProperty("card", true);
        auto *inner = new QVBoxLayout(card);
        inner->setContentsMargins(16, 10, 16, 10); // text starts where the other cards' text does
        inner->addWidget(new MarkdownViewer(reading.plain.toQString(), card));
        layout()->addWidget(card);
    } else {
        // Rich text lays out the whole text at once; past this size that would hold up the window.
        m_shown = Shown::PlainText;
        auto *note = new QLabel(QStringLiteral("Shown as plain text: about %1 is too long to render as Markdown.")
                                    .arg(QLocale::c().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeTraditionalFormat)),
            this);
        note->setObjectName(QStringLiteral("plainTextNote"));
        note->setProperty("muted", true);
        note->setProperty("small", true);
        note->setWordWrap(true);
        layout()->addWidget(note);
        auto *viewer = new JsonViewer(
            JsonViewer::DisplayText{std::move(reading.plain), std::move(reading.index)}, QStringLiteral("Text"), false, this);
        viewer->setObjectName(QStringLiteral("plainTextView"));
        viewer->setHighlighting(false);
        viewer->setWrapLines(true);
        layout()->addWidget(viewer);
    }
    emit ready();
}

} // namespace corvanta::ui
