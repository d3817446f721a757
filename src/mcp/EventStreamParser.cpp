#include "mcp/EventStreamParser.h"

#include "core/Error.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvanta::mcp {

namespace {

constexpr std::size_t kReserveAllFrom = std::size_t(1) << 20;
// A bound raised beyond this (to mean "none") is not reserved up front.
constexpr std::size_t kReserveAllUpTo = std::size_t(1) << 30;

// The first CR or LF in [p, p + n), or n. Two memchr passes keep long lines fast.
std::size_t findLineEnd(const char *p, std::size_t n)
{
    const void *lf = std::memchr(p, '\n', n);
    const std::size_t limit = lf ? std::size_t(static_cast<const char *>(lf) - p) : n;
    // The CR search stops at the LF, so the earlier of the two wins: in "ab\ncd\r" it covers only
    // "ab" and the result is 2.
    const void *cr = std::memchr(p, '\r', limit);
    return cr ? std::size_t(static_cast<const char *>(cr) - p) : limit;
}

} // namespace

void EventStreamParser::feed(std::string_view chunk)
{
    if (m_stopped)
        return;
    if (!m_bomDone) {
        static constexpr char kBom[3] = {'\xEF', '\xBB', '\xBF'};
        while (m_bomSeen < 3 && !chunk.empty() && chunk.front() == kBom[m_bomSeen]) {
            ++m_bomSeen;
            chunk.remove_prefix(1);
        }
        if (m_bomSeen < 3 && chunk.empty())
            return; // still maybe a byte-order mark
        m_bomDone = true;
        if (m_bomSeen < 3 && m_bomSeen > 0)
            m_line.assign(kBom, m_bomSeen); // not a mark after all: those bytes are text
    }

    const char *p = chunk.data();
    const std::size_t n = chunk.size();
    std::size_t start = 0;
    // An empty chunk between a CR and its LF must not part them.
    if (m_skipLf && n > 0) {
        m_skipLf = false;
        if (p[0] == '\n')
            start = 1;
    }
    while (start < n) {
        const std::size_t end = start + findLineEnd(p + start, n - start);
        if (end == n)
            break;
        if (m_partialData) {
            appendData(std::string_view(p + start, end - start));
            m_partialData = false;
        } else if (m_line.empty()) {
            processLine(std::string_view(p + start, end - start));
        } else {
            m_line.append(p + start, end - start);
            processLine(m_line);
            m_line.clear();
        }
        if (m_stopped)
            return;
        std::size_t next = end + 1;
        if (p[end] == '\r') {
            if (next < n) {
                if (p[next] == '\n')
                    ++next;
            } else {
                m_skipLf = true;
            }
        }
        start = next;
    }
    if (start < n)
        keepPartial(std::string_view(p + start, n - start));
    if (m_event.data.size() + m_line.size() > m_maxEventBytes) {
        m_stopped = true;
        m_event = StreamEvent();
        m_line = std::string();
        throw Error(QStringLiteral("An event of the stream grew past %1 MiB without ending").arg(m_maxEventBytes >> 20));
    }
}

void EventStreamParser::keepPartial(std::string_view rest)
{
    if (m_partialData) {
        appendData(rest);
        return;
    }
    m_line.append(rest);
    // Once "data:" and the byte after it are known, the value is appended where it belongs,
    // so a huge event is copied once rather than once per buffer.
    constexpr std::string_view kData = "data:";
    if (m_line.size() <= kData.size() || m_line.compare(0, kData.size(), kData) != 0)
        return;
    if (m_hasData)
        m_event.data.push_back('\n');
    m_hasData = true;
    const std::size_t skip = m_line[kData.size()] == ' ' ? kData.size() + 1 : kData.size();
    appendData(std::string_view(m_line).substr(skip));
    m_line.clear();
    m_partialData = true;
}

void EventStreamParser::appendData(std::string_view bytes)
{
    std::string &data = m_event.data;
    const std::size_t needed = data.size() + bytes.size();
    // Grown by doubling, a huge event would be copied again and again, each time into fresh memory.
    // Past a megabyte its buffer takes at once the most an event may hold: pages never written cost
    // nothing, and the data stays where it is until the event is handed on.
    if (needed > data.capacity() && needed > kReserveAllFrom && m_maxEventBytes <= kReserveAllUpTo)
        data.reserve(std::max(needed, m_maxEventBytes + 1));
    data.append(bytes);
}

void EventStreamParser::finish()
{
    m_line.clear();
    m_partialData = false;
    m_event = StreamEvent();
    m_hasData = false;
}

void EventStreamParser::processLine(std::string_view line)
{
    if (line.empty()) {
        dispatch();
        return;
    }
    if (line.front() == ':')
        return;
    std::string_view field = line;
    std::string_view value;
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
    }
    if (field == "data") {
        if (m_hasData)
            m_event.data.push_back('\n');
        appendData(value);
        m_hasData = true;
    } else if (field == "event") {
        m_event.type.assign(value);
    } else if (field == "id") {
        if (value.find('\0') != std::string_view::npos)
            m_event.id.reset();
        else
            m_event.id = std::string(value);
    } else if (field == "retry") {
        if (value.empty())
            return;
        std::uint64_t ms = 0;
        for (const char c : value) {
            if (c < '0' || c > '9')
                return;
            const std::uint64_t digit = std::uint64_t(c - '0');
            ms =
                ms > (std::numeric_limits<std::uint64_t>::max() - digit) / 10 ? std::numeric_limits<std::uint64_t>::max() : ms * 10 + digit;
        }
        if (onretry)
            onretry(ms);
    }
}

void EventStreamParser::dispatch()
{
    // Without a data line nothing is reported, and a type or id already read is discarded too.
    if (!m_hasData) {
        m_event = StreamEvent();
        return;
    }
    // The state is reset before the handler runs, so the next event starts clean whatever the
    // handler does with this one.
    StreamEvent event = std::move(m_event);
    m_event = StreamEvent();
    m_hasData = false;
    if (onevent)
        onevent(event);
}

} // namespace corvanta::mcp
