#pragma once

#include "core/Json.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace corvanta {

// A request from a server that waits for the user: a sampling or an elicitation.
// The `_meta` key naming the task a request belongs to.
inline constexpr const char *kRelatedTaskKey = "io.modelcontextprotocol/related-task";

struct PendingRequest
{
    qint64 id = 0;
    QString connectionId;
    QString serverName;
    QString method; // "sampling/createMessage" or "elicitation/create"
    Json params;
    Json requestId; // the server's JSON-RPC id of the request
    qint64 receivedAt = 0; // ms since epoch
    // When the answer stops being of use (ms since epoch): our time-out of the call that waits
    // on it. None when unknown.
    std::optional<qint64> deadline;

    bool isSampling() const { return method == QLatin1String("sampling/createMessage"); }
    // "url" for a URL elicitation, else "form" (also for sampling, where it means nothing).
    QString elicitationMode() const;
    // The task the request is asked for (its related-task metadata); empty when none.
    QString taskId() const;
};

// Every request that waits for the user's answer, across the connections of one connector, in
// order of arrival. Each waits until answered, rejected or dropped with its connection.
class PendingRequests : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const std::vector<PendingRequest> &items() const { return m_items; }
    const PendingRequest *find(qint64 id) const;
    int count() const { return int(m_items.size()); }

    // Adds the request and completes with the answer's result, or fails with what the
    // server is to be told (a HandlerError) when rejected or dropped.
    // `timeoutMs` is how long the call behind the request waits. Past that deadline the request
    // is answered with a time-out.
    QCoro::Task<Json> wait(QString connectionId, QString serverName, QString method, Json params, Json requestId = nullptr,
        std::optional<qint64> timeoutMs = std::nullopt);

    // False when the request is no longer pending.
    bool answer(qint64 id, Json result);
    bool reject(qint64 id, std::int64_t code, const QString &message);
    // The server withdrew the request: it goes without an answer (its wait fails with
    // RequestCancelled). False when no such request waits.
    bool withdraw(const QString &connectionId, const Json &requestId);
    // Ends every request of the connection without an answer; returns how many.
    int dropConnection(const QString &connectionId);
    // The deadline has passed: the server is answered with a time-out error.
    bool expire(qint64 id);

    // What a card whose request ended without the user says.
    static QString withdrawnText();
    static QString timedOutText();

signals:
    void added(qint64 id);
    // The request ended without the user's answer (withdrawn or timed out), told just before it
    // is removed, so whoever shows it can say so instead of letting it vanish.
    void ended(qint64 id, const QString &why);
    void removed(qint64 id);

private:
    struct Waiter;
    bool settle(qint64 id, std::optional<Json> result, std::exception_ptr error);

    std::vector<PendingRequest> m_items;
    std::vector<std::pair<qint64, std::shared_ptr<Waiter>>> m_waiters;
    qint64 m_nextId = 0;
};

} // namespace corvanta
