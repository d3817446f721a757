#include "ui/render/CodeText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace corvanta::ui {

namespace {

size_t countLineBreaks(std::string_view s)
{
    size_t count = 0;
    for (const char *p = s.data(), *end = p + s.size(); (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))) != nullptr;
         ++p)
        ++count;
    return count;
}

} // namespace

CodeText::CodeText(std::string text)
{
    auto owned = std::make_shared<const std::string>(std::move(text));
    m_bytes = *owned;
    m_holder = std::move(owned);
}

bool isAscii(std::string_view s)
{
    // Eight bytes at a time: texts of megabytes are checked line by line.
    std::uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        any |= word;
    }
    for (; i < s.size(); ++i)
        any |= static_cast<unsigned char>(s[i]);
    return (any & 0x8080808080808080ull) == 0;
}

qsizetype utf16Units(std::string_view s)
{
    qsizetype units = 0;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        units += qsizetype((b & 0xC0) != 0x80) + qsizetype(b >= 0xF0);
    }
    return units;
}

LineIndex indexLines(std::string_view text)
{
    LineIndex index;
    text = text.substr(0, kMaxCodeTextBytes);
    // Counted first, so the index is allocated once at its size: megabytes of it.
    index.starts.reserve(countLineBreaks(text) + 1);
    size_t pos = 0;
    for (;;) {
        const auto *nl = static_cast<const char *>(std::memchr(text.data() + pos, '\n', text.size() - pos));
        const size_t end = nl ? size_t(nl - text.data()) : text.size();
        const std::string_view line = text.substr(pos, end - pos);
        qsizetype columns = qsizetype(line.size());
        if (!isAscii(line)) {
            index.ascii = false;
            columns = utf16Units(line);
        }
        index.longest = std::max(index.longest, columns);
        if (!nl)
            break;
        pos = end + 1;
        index.starts.push_back(quint32(pos));
    }
    return index;
}

} // namespace corvanta::ui
