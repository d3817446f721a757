#pragma once

#include "core/Json.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace corvanta {

// Who a record is about: a message from the server, one to it, or the connection itself.
enum class EventDirection { Incoming, Outgoing, System };
// "incoming", "outgoing", "system": how records name it in JSON.
QString eventDirectionText(EventDirection direction);

// One entry of a connection's event log. Fields a kind does not set stay absent.
struct EventRecord
{
    qint64 id = 0;
    qint64 ts = 0;
    EventDirection direction = EventDirection::System;
    QString method;
    std::optional<QString> level;
    // Shared, never copied: the panel and the views hold the same values as the log.
    SharedJson params;
    SharedJson request;
    SharedJson response;
    SharedJson error;
    std::optional<QString> message;
    // How long the answer took, for a request and its answer in one record.
    std::optional<qint64> durationMs;
    // The call a round of input belongs to (2026 era): its rounds, the questions asked in them
    // and the call's own record carry the same key; round 1 is the first answer.
    std::optional<QString> call;
    std::optional<int> round;
    // Who sent a request the user did not make themselves ("app").
    std::optional<QString> origin;

    // The record as JSON, absent fields left out.
    Json toJson() const;
};

// Whether the record mentions the text, ignoring case: its method, message, level, or any name or
// value in its JSON.
bool eventMentions(const EventRecord &record, const QString &text);

// A search over records: `method:NAME` (the method, or the methods under a prefix such as
// `method:tools`), `dir:in`, `dir:out` or `dir:system`, `error` (failed requests, error records and
// logs at error level or above), and free text the record must mention. Terms of one kind widen
// the search, terms of different kinds narrow it.
struct EventQuery
{
    QStringList methods;
    std::vector<EventDirection> directions;
    bool errors = false;
    QString text;

    static EventQuery parse(const QString &search);
    bool isEmpty() const { return methods.isEmpty() && directions.empty() && !errors && text.isEmpty(); }
    bool matches(const EventRecord &record) const;
    friend bool operator==(const EventQuery &, const EventQuery &) = default;
};

// A bounded log: the 500 most recent records, with live listeners. Its memory is bounded too:
// past the budget, the oldest large bodies give way to a preview that states their full size
// (the newest record always stays whole).
class EventLog
{
public:
    static constexpr std::size_t kCapacity = 500;
    // The panel shows bodies past 256 KB as previews and a view holds its own current answer, so
    // a modest budget costs the user nothing. It stays below one large answer, so such an answer
    // is kept whole only until the next request goes out (see requestSent()).
    static constexpr std::size_t kMemoryBudget = 32u << 20;
    static constexpr std::size_t kLargeBody = 64u << 10; // smaller bodies are always kept whole
    static constexpr std::size_t kPreviewBytes = 4u << 10;

    explicit EventLog(std::size_t memoryBudget = kMemoryBudget) : m_budget(memoryBudget) { }
    using Listener = std::function<void(const EventRecord &)>;

    // A record read back from a saved session keeps the time it was stamped with.
    enum class Stamp { Now, Kept };
    // Numbers, stamps and keeps the record, then tells every listener.
    const EventRecord &append(EventRecord record, Stamp stamp = Stamp::Now);
    // A request went out: its record comes with its answer, so the newest record is no longer the
    // one being looked at and gives way too if the log is over budget. Otherwise a large answer
    // would stay alive while the next one of its size is read and parsed.
    void requestSent() { trimToBudget(0); }
    // Replays the kept records to the listener, then keeps it for later ones. `onTrimmed` hears
    // of a kept record whose bodies gave way to previews, so no holder keeps the full ones alive.
    // Returns a token.
    int subscribe(Listener listener, Listener onTrimmed = {});
    void unsubscribe(int token);
    std::vector<EventRecord> snapshot() const { return {m_records.begin(), m_records.end()}; }
    const std::deque<EventRecord> &records() const { return m_records; }
    void clear()
    {
        m_records.clear();
        m_footprints.clear();
        m_footprint = 0;
    }
    // Estimated bytes held by the kept records' bodies.
    std::size_t footprint() const { return m_footprint; }
    // The text a body is replaced with once it gave way: "[52.4 MB …] <start of the JSON>…".
    static std::string trimmedBody(const Json &value, std::size_t footprint);
    static bool isTrimmedBody(const Json &value);
    qint64 lastId() const { return m_seq; }

private:
    // Trims all but the `keepWhole` newest records, oldest first, until the log fits its budget.
    void trimToBudget(std::size_t keepWhole = 1);

    std::deque<EventRecord> m_records;
    std::deque<std::size_t> m_footprints; // per kept record
    std::size_t m_footprint = 0;
    std::size_t m_budget;
    struct Subscriber
    {
        Listener added;
        Listener trimmed;
    };
    std::map<int, Subscriber> m_listeners; // in subscription order
    int m_nextToken = 0;
    qint64 m_seq = 0;
};

} // namespace corvanta
