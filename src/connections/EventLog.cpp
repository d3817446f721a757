#include "connections/EventLog.h"

#include <QDateTime>

namespace corvanta {

Json EventRecord::toJson() const
{
    Json out = {{"id", id}, {"ts", ts}, {"direction", toStd(direction)}, {"method", toStd(method)}};
    if (level)
        out["level"] = toStd(*level);
    if (params)
        out["params"] = *params;
    if (request)
        out["request"] = *request;
    if (response)
        out["response"] = *response;
    if (error)
        out["error"] = *error;
    if (message)
        out["message"] = toStd(*message);
    return out;
}

const EventRecord &EventLog::append(EventRecord record)
{
    record.id = ++m_seq;
    record.ts = QDateTime::currentMSecsSinceEpoch();
    m_records.push_back(std::move(record));
    while (m_records.size() > kCapacity)
        m_records.pop_front();
    const EventRecord &kept = m_records.back();
    // A listener may unsubscribe itself or others while being called. One that subscribes
    // another has given it this record already through the replay: it is not told twice.
    const int subscribedBefore = m_nextToken;
    for (auto it = m_listeners.begin(); it != m_listeners.end() && it->first < subscribedBefore;) {
        const int token = it->first;
        try {
            it->second(kept);
        } catch (...) {
            // One failing listener must not keep the others from the record.
        }
        it = m_listeners.upper_bound(token);
    }
    return m_records.back();
}

int EventLog::subscribe(Listener listener)
{
    for (const EventRecord &record : m_records) {
        try {
            listener(record);
        } catch (...) {
            // As in append(): a listener's failure must not cut the replay short.
        }
    }
    const int token = m_nextToken++;
    m_listeners.emplace(token, std::move(listener));
    return token;
}

void EventLog::unsubscribe(int token)
{
    m_listeners.erase(token);
}

} // namespace corvanta
