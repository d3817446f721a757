#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::mcp {

// One dispatched server-sent event; text fields are UTF-8 bytes as received.
struct StreamEvent
{
    std::string type; // empty: no type
    std::string data;
    std::optional<std::string> id;
};

// Reads a text/event-stream body chunk by chunk. Each byte is looked at once, so a chunk
// costs time in its own size, whatever was buffered before it. One event (or one unended line)
// may hold at most maxEventBytes: a server that never ends its event must not fill the memory.
class EventStreamParser
{
public:
    static constexpr std::size_t kMaxEventBytes = std::size_t(64) << 20;

    std::function<void(StreamEvent &event)> onevent;
    std::function<void(std::uint64_t milliseconds)> onretry;

    // Handlers may run inside feed(); a handler may stop() the parser. Throws Error, and ignores
    // what follows, once the event being read grows past the limit.
    void feed(std::string_view chunk);
    void setMaxEventBytes(std::size_t bytes) { m_maxEventBytes = bytes; }
    // The body ended: an event still open is dropped.
    void finish();
    // Ignores every later byte.
    void stop() { m_stopped = true; }

private:
    void processLine(std::string_view line);
    // Keeps the unended rest of a chunk; a long data line goes straight into the event's data.
    void keepPartial(std::string_view rest);
    void dispatch();
    void appendData(std::string_view bytes);

    std::string m_line; // a line not yet ended by CR or LF
    std::size_t m_bomSeen = 0; // bytes of a leading byte-order mark matched so far
    bool m_bomDone = false;
    bool m_skipLf = false; // the last chunk ended in CR: an LF that follows belongs to it
    bool m_stopped = false;
    std::size_t m_maxEventBytes = kMaxEventBytes;
    bool m_partialData = false; // the unended line is a data line whose value is in m_event.data
    bool m_hasData = false;
    StreamEvent m_event;
};

} // namespace corvanta::mcp
