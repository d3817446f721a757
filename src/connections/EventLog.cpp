#include "connections/EventLog.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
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
    if (durationMs)
        out["durationMs"] = *durationMs;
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

const EventRecord &EventLog::append(EventRecord record, Stamp stamp)
{
    record.id = ++m_seq;
    if (stamp == Stamp::Now || record.ts == 0)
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

namespace {

// Names, texts and numbers anywhere in the value; walked, never dumped as a whole.
bool jsonMentions(const Json &root, const QString &needle)
{
    const auto hit = [&needle](const std::string &text) { return toQString(text).contains(needle, Qt::CaseInsensitive); };
    std::vector<const Json *> stack{&root};
    while (!stack.empty()) {
        const Json *value = stack.back();
        stack.pop_back();
        if (value->is_string()) {
            if (hit(value->get_ref<const std::string &>()))
                return true;
        } else if (value->is_object()) {
            for (auto it = value->begin(); it != value->end(); ++it) {
                if (hit(it.key()))
                    return true;
                stack.push_back(&it.value());
            }
        } else if (value->is_array()) {
            for (const Json &item : *value)
                stack.push_back(&item);
        } else if (!value->is_null()) {
            if (hit(value->dump()))
                return true;
        }
    }
    return false;
}

bool isErrorRecord(const EventRecord &r)
{
    if (r.error || r.method == QLatin1String("error"))
        return true;
    static const QStringList severe = {
        QStringLiteral("error"), QStringLiteral("critical"), QStringLiteral("alert"), QStringLiteral("emergency")};
    if (r.level && severe.contains(r.level->toLower()))
        return true;
    // A tool that failed answers with a result marked as an error.
    if (r.response && r.response->is_object()) {
        const Json *flag = member(*r.response, "isError");
        if (flag && flag->is_boolean() && flag->get<bool>())
            return true;
    }
    return false;
}

} // namespace

bool eventMentions(const EventRecord &r, const QString &text)
{
    if (text.isEmpty())
        return true;
    if (r.method.contains(text, Qt::CaseInsensitive) || (r.message && r.message->contains(text, Qt::CaseInsensitive))
        || (r.level && r.level->contains(text, Qt::CaseInsensitive)) || (r.call && r.call->contains(text, Qt::CaseInsensitive)))
        return true;
    for (const SharedJson *part : {&r.params, &r.request, &r.response, &r.error})
        if (*part && jsonMentions(**part, text))
            return true;
    return false;
}

EventQuery EventQuery::parse(const QString &search)
{
    EventQuery query;
    QStringList words;
    for (const QString &word : search.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString lower = word.toLower();
        if (lower.startsWith(QLatin1String("method:")) && word.size() > 7) {
            query.methods.append(word.mid(7));
        } else if (lower == QLatin1String("dir:in") || lower == QLatin1String("dir:incoming")) {
            query.directions.push_back(EventDirection::Incoming);
        } else if (lower == QLatin1String("dir:out") || lower == QLatin1String("dir:outgoing")) {
            query.directions.push_back(EventDirection::Outgoing);
        } else if (lower == QLatin1String("dir:system") || lower == QLatin1String("dir:sys")) {
            query.directions.push_back(EventDirection::System);
        } else if (lower == QLatin1String("error") || lower == QLatin1String("errors")) {
            query.errors = true;
        } else {
            words.append(word);
        }
    }
    query.text = words.join(QLatin1Char(' '));
    return query;
}

bool EventQuery::matches(const EventRecord &r) const
{
    if (!methods.isEmpty()) {
        const bool named = std::any_of(methods.begin(), methods.end(), [&r](const QString &m) {
            return r.method.compare(m, Qt::CaseInsensitive) == 0
                || (r.method.startsWith(m, Qt::CaseInsensitive)
                    && (m.endsWith(QLatin1Char('/')) || r.method.at(m.size()) == QLatin1Char('/')));
        });
        if (!named)
            return false;
    }
    if (!directions.empty() && std::find(directions.begin(), directions.end(), r.direction) == directions.end())
        return false;
    if (errors && !isErrorRecord(r))
        return false;
    return eventMentions(r, text);
}

} // namespace corvanta
