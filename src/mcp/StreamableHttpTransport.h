#pragma once

#include "mcp/HttpTransportSupport.h"
#include "mcp/MessageTransport.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>

namespace corvanta::mcp {

// MCP over Streamable HTTP: each message is one POST; answers come as JSON or as an event
// stream; a GET stream carries what the server starts on its own and is reopened when it breaks.
class StreamableHttpTransport : public QObject, public MessageTransport
{
    Q_OBJECT
public:
    static constexpr int kInitialReconnectMs = 1000;
    static constexpr int kMaxReconnectMs = 30000;
    static constexpr double kReconnectGrowth = 1.5;
    static constexpr int kMaxRetries = 2;
    // A server's retry below this is raised to it: "retry: 0" must not make a storm.
    static constexpr int kMinReconnectMs = 250;
    // A GET stream that ends without a message within this time counts as a failure: the next
    // reopening waits longer, and after kMaxQuickEnds in a row the stream is given up.
    static constexpr int kQuickEndMs = 10000;
    static constexpr int kMaxQuickEnds = 5;
    // From 2026-07-28 on, a response stream that breaks is not resumed: its request is sent
    // again under a new id, this many times at most.
    static constexpr int kMaxReissues = 2;

    StreamableHttpTransport(QString url, HttpTransportOptions options);
    ~StreamableHttpTransport() override;

    QCoro::Task<void> start() override;
    QCoro::Task<void> send(Json message, SendOptions options = {}) override;
    QCoro::Task<void> close() override;

    std::optional<QString> sessionId() const override { return m_sessionId; }
    void setProtocolVersion(const QString &version) override
    {
        m_protocolVersion = version.isEmpty() ? std::nullopt : std::optional<QString>(version);
    }
    std::optional<QString> protocolVersion() const { return m_protocolVersion; }
    const QString &url() const { return m_url; }

private:
    host::HeaderList commonHeaders() const;
    // Stateless requests (2026-07-28 and later): no session, headers that mirror the body.
    bool stateless() const;
    host::HeaderList requestHeaders(const Json &message, const host::HeaderList &extra) const;
    QCoro::Task<void> post(Json message, host::AbortSignalPtr request, host::HeaderList extra = {}, int reissues = 0);
    // Delivers a message, under the id its request had before it was sent again.
    void deliver(Json &message);
    void reissue(Json message, host::AbortSignalPtr request, host::HeaderList extra, int reissues);
    QCoro::Task<oauth::AuthResult> authorize(bool withConfiguredHeaders, bool upscoping = false);
    // Opens the GET stream; reading then goes on by itself. Reports and rethrows failures.
    QCoro::Task<void> openGetStream(std::optional<QString> lastEventId);
    // `reissue` is called when a stateless request's stream ends without its response.
    QCoro::Task<void> readStream(
        host::FetchResponsePtr response, bool resumable, host::AbortSignalPtr request, std::function<void()> reissue = {});
    // The pause before reopening attempt n: the server's retry (never below kMinReconnectMs) or the
    // initial delay, growing with every failure in a row, at most the maximum.
    int reconnectionDelay(int attempt) const;
    void scheduleReconnection(int attempt, std::optional<QString> lastEventId);
    QCoro::Task<void> reconnect(int attempt, std::optional<QString> lastEventId);
    void openGetStreamAfterInitialized();
    void report(const Error &error);
    void report(const QString &text) { report(Error(text)); }

    QString m_url;
    HttpTransportOptions m_options;
    host::FetchFn m_fetch;
    std::optional<QString> m_sessionId;
    std::optional<QString> m_protocolVersion;
    std::optional<QString> m_resourceMetadataUrl;
    std::optional<QString> m_scope;
    bool m_authorizationCompleted = false;
    std::optional<QByteArray> m_lastUpscopingHeader;
    std::optional<std::uint64_t> m_serverRetryMs;
    int m_quickEnds = 0; // GET streams in a row that ended soon without a message
    std::map<std::string, Json> m_reissuedIds; // id sent again → the request's own id
    std::uint64_t m_nextReissue = 0;
    host::AbortSignalPtr m_abort;
    bool m_started = false;
    bool m_closed = false;
};

} // namespace corvanta::mcp
