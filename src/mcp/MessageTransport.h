#pragma once

#include "core/Error.h"
#include "core/Json.h"
#include "host/Fetch.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace corvanta::mcp {

struct SendOptions
{
    // The request a message relates to; no transport here uses it.
    std::optional<Json> relatedRequestId;
    // Raised when the request this message carries has ended (timed out, cancelled): whatever
    // the transport still does for it (waiting for an HTTP answer, reading its event stream)
    // ends at once, and that end is no fault of its own to report.
    host::AbortSignalPtr signal;
    // Extra HTTP headers for this message (tool parameters mirrored into headers); transports
    // without headers ignore them.
    host::HeaderList headers;
};

// A message that could not be read, whose top level still names the id of the request it
// answers: that request fails with the reason at once instead of waiting for its time-out.
class UnreadableResponseError : public Error
{
public:
    UnreadableResponseError(const Error &reason, Json id) : Error(reason), m_id(std::move(id)) { }
    const Json &id() const { return m_id; }

private:
    Json m_id;
};

// How a session exchanges JSON-RPC messages with one server.
class MessageTransport
{
public:
    // Receives each valid incoming message once, in arrival order. The last receiver may move
    // from the message; callbacks chained before it must only read.
    using MessageHandler = std::function<void(Json &message)>;
    using ErrorHandler = std::function<void(const Error &error)>;
    using CloseHandler = std::function<void()>;

    virtual ~MessageTransport() = default;

    // Begins the exchange; fails when called a second time.
    virtual QCoro::Task<void> start() = 0;
    // Completes when the message has been handed over.
    virtual QCoro::Task<void> send(Json message, SendOptions options = {}) = 0;
    // Ends the exchange, then reports closure through onclose.
    virtual QCoro::Task<void> close() = 0;

    // The HTTP session identifier, for transports that have one.
    virtual std::optional<QString> sessionId() const { return std::nullopt; }
    // The negotiated protocol revision, for transports that send it along; empty: none yet.
    virtual void setProtocolVersion(const QString &version) { Q_UNUSED(version); }

    MessageHandler onmessage;
    ErrorHandler onerror;
    CloseHandler onclose;
};

} // namespace corvanta::mcp
