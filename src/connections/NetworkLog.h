#pragma once

#include "core/Json.h"
#include "host/Fetch.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace corvanta {

// What a row of the network log is: an HTTP exchange, a redirect the client followed on the way
// to the next row, or the reopening of an event stream.
enum class NetworkKind { Exchange, Redirect, Reconnect };

// One row of a connection's network log. Headers are kept masked; bodies as their first bytes.
struct NetworkRecord
{
    qint64 id = 0;
    NetworkKind kind = NetworkKind::Exchange;
    qint64 startedMs = 0; // since the epoch
    std::optional<qint64> durationMs; // to the answer's head while its body arrives, then to its end
    QByteArray method;
    QString url;
    int status = 0; // 0: no answer (yet, or the request failed)
    QString statusText;
    std::optional<QString> error;
    host::HeaderList requestHeaders;
    host::HeaderList responseHeaders;
    QByteArray requestBody; // the first kPreviewBytes
    qint64 requestBytes = 0;
    QByteArray responseBody; // the first kPreviewBytes
    qint64 responseBytes = 0;
    // The event stream's events (their raw text), as they arrived, the latest kMaxEvents of them.
    std::vector<QByteArray> events;
    qint64 droppedEvents = 0;
    QString redirectTo; // Redirect: where the client went next
    QString reason; // Reconnect: how the previous stream ended
    std::optional<qint64> delayMs; // Reconnect: from that end to this opening

    bool isEventStream() const;
    std::size_t footprint() const;
};

// A header value as the log keeps it: credentials, cookies, proofs and tokens are replaced by
// "[masked]" (an Authorization keeps its scheme), everything else as sent.
QByteArray maskedHeaderValue(const QByteArray &name, const QByteArray &value);
host::HeaderList maskedHeaders(const host::HeaderList &headers);
// The URL with the values of credential-like query parameters masked.
QString maskedUrl(const QString &url);

// The HTTP traffic of one connection: the most recent kCapacity rows within a memory budget
// (past it, the oldest rows go), with listeners that hear of new rows and of changes to them.
class NetworkLog
{
public:
    static constexpr std::size_t kCapacity = 10000;
    static constexpr std::size_t kMemoryBudget = 32u << 20;
    static constexpr qsizetype kPreviewBytes = 64 << 10;
    static constexpr std::size_t kMaxEvents = 1000;
    // Past its preview, an answer's body is also kept whole for "Full body" while it is at most
    // kFullBodyBytes, and all bodies kept whole together stay within kFullBodiesBudget (the
    // oldest go first).
    static constexpr qsizetype kFullBodyBytes = 8 << 20;
    static constexpr std::size_t kFullBodiesBudget = 32u << 20;

    explicit NetworkLog(std::size_t capacity = kCapacity, std::size_t memoryBudget = kMemoryBudget)
        : m_capacity(capacity), m_budget(memoryBudget)
    { }

    // `added` is true for a new row, false for a change to a kept one.
    using Listener = std::function<void(const NetworkRecord &, bool added)>;

    // Numbers and keeps the record; returns its id.
    qint64 append(NetworkRecord record);
    // Changes a kept row (nothing when it already went) and tells the listeners.
    void update(qint64 id, const std::function<void(NetworkRecord &)> &change);
    const NetworkRecord *find(qint64 id) const;
    // More of a row's answer arrived: kept whole within the bounds above.
    void appendBody(qint64 id, const QByteArray &chunk);
    // The row's answer whole: the preview when that is all of it; nullopt when it was larger than
    // kFullBodyBytes or gave way to newer bodies.
    std::optional<QByteArray> fullBody(qint64 id) const;
    int subscribe(Listener listener);
    void unsubscribe(int token);
    const std::deque<NetworkRecord> &records() const { return m_records; }
    void clear();
    std::size_t footprint() const { return m_footprint; }

    // An event stream to `url` ended (how, in words); the next opening of one there is a reconnect.
    void noteStreamEnd(const QString &url, const QString &reason);
    struct StreamEnd
    {
        qint64 endedMs = 0;
        QString reason;
    };
    std::optional<StreamEnd> takeStreamEnd(const QString &url);

private:
    void trim();

    std::deque<NetworkRecord> m_records;
    std::deque<std::size_t> m_footprints;
    std::size_t m_footprint = 0;
    std::size_t m_capacity;
    std::size_t m_budget;
    std::map<int, Listener> m_listeners;
    int m_nextToken = 0;
    qint64 m_seq = 0;
    std::map<QString, StreamEnd> m_streamEnds;
    std::map<qint64, QByteArray> m_fullBodies; // by row id, oldest first
    std::set<qint64> m_tooLarge;
    std::size_t m_fullBytes = 0;
};
using NetworkLogPtr = std::shared_ptr<NetworkLog>;

// A fetch that records every exchange of `inner` in `log`: its redirects as their own rows, the
// body's first bytes and size and its stream's events as they arrive, and a reconnect row when
// an event stream is opened again after the previous one to the same URL ended.
host::FetchFn recordingFetch(host::FetchFn inner, std::weak_ptr<NetworkLog> log);

// The exchanges and redirects among `records` as a HAR 1.2 log (headers as masked in the log;
// reconnect rows are no exchanges and are left out).
Json networkHar(const std::deque<NetworkRecord> &records);
// Writes networkHar(records) to `path` whole or not at all. Throws Error when it cannot.
void writeHar(const QString &path, const std::deque<NetworkRecord> &records);

} // namespace corvanta
