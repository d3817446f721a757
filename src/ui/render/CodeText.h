#pragma once

#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::ui {

// UTF-8 text for a code view, shared with what it came from (a result, a formatter's output):
// megabytes of text are held once, in half the room of a QString.
class CodeText
{
public:
    CodeText() = default;
    explicit CodeText(std::string text);
    CodeText(std::shared_ptr<const void> holder, std::string_view bytes) : m_holder(std::move(holder)), m_bytes(bytes) { }
    static CodeText fromQString(const QString &text) { return CodeText(text.toStdString()); }

    std::string_view bytes() const { return m_bytes; }
    qsizetype size() const { return qsizetype(m_bytes.size()); }
    bool isEmpty() const { return m_bytes.empty(); }
    QString toQString() const { return QString::fromUtf8(m_bytes.data(), size()); }
    CodeText left(std::size_t n) const { return CodeText(m_holder, m_bytes.substr(0, n)); }

private:
    std::shared_ptr<const void> m_holder;
    std::string_view m_bytes;
};

// Where each line of a text starts, and its longest line: found once per text (off the GUI thread
// for large texts), so wrapping and resizing never scan the text again.
struct LineIndex
{
    std::vector<quint32> starts{0}; // byte offsets: a shown text stops at 4 GiB
    qsizetype longest = 0; // in UTF-16 units, the columns of the view
    bool ascii = true; // then a column is a byte
};

// Line offsets are 32-bit: half the room of a line index of millions of lines. A code view
// shows at most this much of a text.
constexpr std::size_t kMaxCodeTextBytes = 0xFFFFFFFFu;

// Where each line starts, for the first kMaxCodeTextBytes of the text.
LineIndex indexLines(std::string_view text);

bool isAscii(std::string_view text);
// UTF-16 units of UTF-8 text, a code view's columns: one per character, two past U+FFFF.
qsizetype utf16Units(std::string_view text);

} // namespace corvanta::ui
