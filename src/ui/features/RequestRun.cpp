#include "ui/features/RequestRun.h"

#include "connections/RequestGateway.h"
#include "mcp/RpcSession.h"

namespace corvanta::ui {

namespace {
QCoro::Task<> sendCancel(std::shared_ptr<mcp::RequestHandle> handle)
{
    try {
        auto task = handle->cancel("Cancelled by the user");
        co_await task;
    } catch (const std::exception &e) {
        qWarning("cancel: %s", e.what());
    }
}
} // namespace

void cancelRequest(std::shared_ptr<mcp::RequestHandle> handle)
{
    if (handle)
        sendCancel(std::move(handle));
}

RequestRun::RequestRun(QObject *parent) : QObject(parent) { }

RequestRun::~RequestRun() = default;

QCoro::Task<> RequestRun::start(ActiveRequester *requester, mcp::MethodId method, Json params, Settled settled)
{
    const LatestRequest::Ticket ticket = m_latest.start();
    m_state = State::Running;
    m_progress.reset();
    m_outcome.reset();
    m_handle = std::make_shared<mcp::RequestHandle>();
    emit started();
    return send(ticket, requester, method, std::move(params), false, std::move(settled));
}

QCoro::Task<> RequestRun::startQuietly(ActiveRequester *requester, mcp::MethodId method, Json params)
{
    const LatestRequest::Ticket ticket = m_latest.start();
    if (m_state == State::Running) {
        m_state = State::Idle;
        m_handle.reset();
    }
    return send(ticket, requester, method, std::move(params), true, {});
}

bool RequestRun::cancel()
{
    if (m_state != State::Running || !m_handle)
        return false;
    auto handle = std::exchange(m_handle, nullptr);
    m_latest.drop(); // whatever the request still brings is dropped
    m_state = State::Cancelled;
    m_progress.reset();
    emit cancelled();
    cancelRequest(std::move(handle));
    return true;
}

QCoro::Task<> RequestRun::send(
    LatestRequest::Ticket ticket, QPointer<ActiveRequester> requester, mcp::MethodId method, Json params, bool quiet, Settled settled)
{
    Outcome outcome;
    outcome.quiet = quiet;
    try {
        if (!requester)
            throw McpRequestError(QStringLiteral("Not connected to a server."));
        mcp::RequestOptions options;
        if (!quiet) {
            options.handle = m_handle;
            // A current ticket also means the run still exists.
            options.onprogress = [this, ticket](const Json &progress) {
                if (!ticket.current() || m_state != State::Running)
                    return;
                m_progress = progress;
                emit progressed(progress);
            };
        }
        // A quiet read follows the server's word that something changed: what is cached is not the news.
        auto task = requester->requestShared(method, std::move(params), std::move(options), quiet ? CacheUse::Refresh : CacheUse::Allow);
        outcome.result = co_await task;
    } catch (const std::exception &e) {
        outcome.error = QString::fromUtf8(e.what());
    } catch (...) {
        outcome.error = QStringLiteral("Unknown error");
    }
    try {
        if (settled)
            settled(outcome);
        if (!ticket.current())
            co_return;
        if (!quiet) {
            m_state = State::Idle;
            m_handle.reset();
            m_progress.reset();
        }
        m_outcome = std::move(outcome);
        emit finished();
    } catch (const std::exception &e) {
        qWarning("request outcome: %s", e.what());
    }
}

} // namespace corvanta::ui
