#pragma once

#include "core/Json.h"
#include "mcp/McpMethods.h"
#include "ui/common/LatestRequest.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace corvanta {

class ActiveRequester;

namespace mcp {
class RequestHandle;
}

namespace ui {

// Cancels a running request in the background; a failed send of the cancellation reaches the
// event log through the session.
void cancelRequest(std::shared_ptr<mcp::RequestHandle> handle);

// One request at a time, as a view runs it: sends it through the requester with a handle to
// cancel it and the server's progress, and hands on the outcome of the latest one only. Starting
// another, or cancelling, drops whatever the earlier one still brings.
class RequestRun : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, Running, Cancelled };
    struct Outcome
    {
        SharedJson result; // set on success
        std::optional<QString> error; // the failure's message, verbatim
        bool quiet = false; // sent by startQuietly
    };
    // Told how a request ended, also when its outcome was dropped: what outlives the run (the
    // call history) still learns of it. Must not refer to the run.
    using Settled = std::function<void(const Outcome &)>;

    explicit RequestRun(QObject *parent = nullptr);
    ~RequestRun() override;

    // Sends the request and goes to Running; progress and cancelling apply to it. The task ends
    // with the request, whatever became of it; nobody needs to wait for it.
    QCoro::Task<> start(ActiveRequester *requester, mcp::MethodId method, Json params, Settled settled = {});
    // Sends the request behind the scenes: it takes the latest place (a later start drops it, and
    // it drops an earlier one) but leaves the state and progress alone and cannot be cancelled.
    QCoro::Task<> startQuietly(ActiveRequester *requester, mcp::MethodId method, Json params);
    // Gives up on the running request at once and tells the server; false when none runs.
    bool cancel();

    State state() const { return m_state; }
    bool isRunning() const { return m_state == State::Running; }
    // The last progress the server reported for the running request (`progress`, `total`?, `message`?).
    const std::optional<Json> &progress() const { return m_progress; }
    // The outcome of the latest request that ended; cleared when another starts.
    const std::optional<Outcome> &outcome() const { return m_outcome; }

signals:
    void started();
    void progressed(const corvanta::Json &progress);
    void cancelled();
    // The latest request ended (also a quiet one); outcome() holds how.
    void finished();

private:
    QCoro::Task<> send(
        LatestRequest::Ticket ticket, QPointer<ActiveRequester> requester, mcp::MethodId method, Json params, bool quiet, Settled settled);

    State m_state = State::Idle;
    std::optional<Json> m_progress;
    std::optional<Outcome> m_outcome;
    std::shared_ptr<mcp::RequestHandle> m_handle;
    LatestRequest m_latest;
};

} // namespace ui
} // namespace corvanta
