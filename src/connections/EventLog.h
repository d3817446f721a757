#pragma once

#include "core/Json.h"

#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace corvanta {

// One entry of a connection's event log. Fields a kind does not set stay absent.
struct EventRecord
{
    qint64 id = 0;
    qint64 ts = 0;
    QString direction; // "incoming", "outgoing", "system"
    QString method;
    std::optional<QString> level;
    std::optional<Json> params;
    std::optional<Json> request;
    std::optional<Json> response;
    std::optional<Json> error;
    std::optional<QString> message;

    // The record as JSON, absent fields left out.
    Json toJson() const;
};

// A bounded log: the 500 most recent records, with live listeners.
class EventLog
{
public:
    static constexpr std::size_t kCapacity = 500;
    using Listener = std::function<void(const EventRecord &)>;

    // Numbers, stamps and keeps the record, then tells every listener.
    const EventRecord &append(EventRecord record);
    // Replays the kept records to the listener, then keeps it for later ones. Returns a token.
    int subscribe(Listener listener);
    void unsubscribe(int token);
    std::vector<EventRecord> snapshot() const { return {m_records.begin(), m_records.end()}; }
    const std::deque<EventRecord> &records() const { return m_records; }
    void clear() { m_records.clear(); }
    qint64 lastId() const { return m_seq; }

private:
    std::deque<EventRecord> m_records;
    std::map<int, Listener> m_listeners; // in subscription order
    int m_nextToken = 0;
    qint64 m_seq = 0;
};

} // namespace corvanta
