#include "connections/EventLog.h"

#include <QDateTime>
#include <QLocale>

#include <array>
#include <vector>

namespace corvanta {

QString eventDirectionText(EventDirection direction)
{
    switch (direction) {
    case EventDirection::Incoming:
        return QStringLiteral("incoming");
    case EventDirection::Outgoing:
        return QStringLiteral("outgoing");
    case EventDirection::System:
        break;
    }
    return QStringLiteral("system");
}

Json EventRecord::toJson() const
{
    Json out = {{"id", id}, {"ts", ts}, {"direction", toStd(eventDirectionText(direction))}, {"method", toStd(method)}};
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
    if (call)
        out["call"] = toStd(*call);
    if (round)
        out["round"] = *round;
    if (origin)
        out["origin"] = toStd(*origin);
    return out;
}

namespace {

constexpr const char *kTrimmedMark = "[dropped from the event log to bound its memory: ";

std::size_t bodyFootprint(const SharedJson &part)
{
    // A value the log shares with others still counts: the log is what keeps it alive longest.
    return part ? jsonFootprint(*part) : 0;
}

std::size_t recordFootprint(const EventRecord &r)
{
    return bodyFootprint(r.params) + bodyFootprint(r.request) + bodyFootprint(r.response) + bodyFootprint(r.error);
}

} // namespace

std::string EventLog::trimmedBody(const Json &value, std::size_t footprint)
{
    const QString size = QLocale::c().formattedDataSize(qint64(footprint), 1, QLocale::DataSizeTraditionalFormat);
    return kTrimmedMark + size.toStdString() + " in memory] " + previewJson(value, kPreviewBytes);
}

bool EventLog::isTrimmedBody(const Json &value)
{
    return value.is_string() && value.get_ref<const std::string &>().starts_with(kTrimmedMark);
}

void EventLog::trimToBudget(std::size_t keepWhole)
{
    std::vector<EventRecord> trimmed;
    // The newest record stays whole, however large, while it is the one being looked at.
    for (std::size_t i = 0; i + keepWhole < m_records.size() && m_footprint > m_budget; ++i) {
        EventRecord &r = m_records[i];
        const std::size_t had = m_footprints[i];
        for (SharedJson *part : std::array{&r.params, &r.request, &r.response, &r.error}) {
            if (!*part)
                continue;
            const std::size_t before = jsonFootprint(**part);
            if (before < kLargeBody || isTrimmedBody(**part))
                continue;
            *part = Json(trimmedBody(**part, before));
            const std::size_t after = jsonFootprint(**part);
            m_footprints[i] -= before - after;
            m_footprint -= before - after;
        }
        if (m_footprints[i] != had)
            trimmed.push_back(r);
    }
    // Told after the log is consistent again: a listener may append.
    for (const EventRecord &kept : trimmed) {
        for (auto it = m_listeners.begin(); it != m_listeners.end();) {
            const int token = it->first;
            if (it->second.trimmed) {
                try {
                    it->second.trimmed(kept);
                } catch (...) {
                    // As for new records: one failing listener must not keep the others from it.
                }
            }
            it = m_listeners.upper_bound(token);
        }
    }
}

const EventRecord &EventLog::append(EventRecord record)
{
    record.id = ++m_seq;
    record.ts = QDateTime::currentMSecsSinceEpoch();
    const std::size_t footprint = recordFootprint(record);
    m_records.push_back(std::move(record));
    m_footprints.push_back(footprint);
    m_footprint += footprint;
    while (m_records.size() > kCapacity) {
        m_records.pop_front();
        m_footprint -= m_footprints.front();
        m_footprints.pop_front();
    }
    if (m_footprint > m_budget)
        trimToBudget();
    const EventRecord &kept = m_records.back();
    // A listener may unsubscribe itself or others while being called. One that subscribes
    // another has given it this record already through the replay: it is not told twice.
    const int subscribedBefore = m_nextToken;
    for (auto it = m_listeners.begin(); it != m_listeners.end() && it->first < subscribedBefore;) {
        const int token = it->first;
        try {
            it->second.added(kept);
        } catch (...) {
            // One failing listener must not keep the others from the record.
        }
        it = m_listeners.upper_bound(token);
    }
    return m_records.back();
}

int EventLog::subscribe(Listener listener, Listener onTrimmed)
{
    for (const EventRecord &record : m_records) {
        try {
            listener(record);
        } catch (...) {
            // As in append(): a listener's failure must not cut the replay short.
        }
    }
    const int token = m_nextToken++;
    m_listeners.emplace(token, Subscriber{std::move(listener), std::move(onTrimmed)});
    return token;
}

void EventLog::unsubscribe(int token) { m_listeners.erase(token); }

} // namespace corvanta
