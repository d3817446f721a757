#pragma once

#include "mcp/EventStreamParser.h"
#include "mcp/HttpTransportSupport.h"
#include "mcp/MessageTransport.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <coroutine>
#include <cstdint>
#include <exception>

namespace corvanta::mcp {

// MCP over the HTTP+SSE transport of revision 2024-11-05: one long-lived event stream whose
// "endpoint" event names where messages are POSTed; every answer arrives on the stream.
class SseTransport : public QObject, public MessageTransport
{
    Q_OBJECT
public:
    static constexpr int kInitialReconnectMs = 3000;
    // start() gives up when the server sends no endpoint event within this time.
    static constexpr int kEndpointTimeoutMs = 30000;
    // Every reopening waits at least kMinReconnectMs, whatever the server's retry says, and
    // longer (up to kMaxReconnectMs) for each stream in a row that failed or ended within
    // kQuickEndMs without a message; after kMaxQuickEnds of those the stream is given up.
    static constexpr int kMinReconnectMs = 250;
    static constexpr int kMaxReconnectMs = 30000;
    static constexpr double kReconnectGrowth = 1.5;
    static constexpr int kQuickEndMs = 10000;
    static constexpr int kMaxQuickEnds = 5;

    SseTransport(QString url, HttpTransportOptions options);
    ~SseTransport() override;

    QCoro::Task<void> start() override;
    QCoro::Task<void> send(Json message, SendOptions options = {}) override;
    QCoro::Task<void> close() override;

    void setProtocolVersion(const QString &version) override { m_protocolVersion = version; }
    std::optional<QUrl> endpoint() const { return m_endpoint; }

    void setEndpointTimeout(int ms) { m_endpointTimeoutMs = ms; }

private:
    struct StreamOutcome
    {
        std::optional<int> code;
        QString text;
        bool permanent = false; // the reader closes for good
        bool delivered = false; // a message came through it
    };

    host::HeaderList commonHeaders() const;
    QCoro::Task<void> runStream();
    QCoro::Task<StreamOutcome> openAndRead();
    // True when a new stream should be opened at once (after a successful authorization).
    QCoro::Task<bool> handleFailure(StreamOutcome outcome, bool authorizedThisOpening);
    // An "endpoint" event: the endpoint, or the transport ends.
    void handleEndpoint(const StreamEvent &event);
    QCoro::Task<void> post(Json message, host::AbortSignalPtr request);
    int reconnectionDelay() const;
    QCoro::Task<oauth::AuthResult> authorize();
    void settleStart(std::exception_ptr error);
    void report(const Error &error);
    void endReconnectWait();

    QUrl m_url;
    HttpTransportOptions m_options;
    host::FetchFn m_fetch;
    std::optional<QUrl> m_endpoint;
    std::optional<QString> m_protocolVersion;
    std::optional<QString> m_resourceMetadataUrl;
    std::optional<QString> m_scope;
    std::uint64_t m_reconnectMs = kInitialReconnectMs;
    int m_quickEnds = 0;
    int m_endpointTimeoutMs = kEndpointTimeoutMs;
    host::AbortSignalPtr m_postAbort;
    host::AbortSignalPtr m_streamAbort;
    bool m_started = false;
    bool m_closed = false;
    bool m_streamClosed = false;
    // The pause before the stream is opened again; ended early once nothing is to be reopened.
    QPointer<QTimer> m_reconnectWait;

    // start() waits here for the endpoint or the first failure.
    bool m_startPending = false;
    std::exception_ptr m_startError;
    std::coroutine_handle<> m_startWaiter;
};

} // namespace corvanta::mcp
