#pragma once

#include "core/Error.h"
#include "core/Json.h"
#include "host/Fetch.h"
#include "mcp/MessageTransport.h"
#include "oauth/OAuthProvider.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace corvanta::mcp {

// A failed exchange of the Streamable HTTP transport; code is the HTTP status or -1.
class HttpTransportError : public Error
{
public:
    HttpTransportError(int code, const QString &text, bool htmlBody = false)
        : Error(QStringLiteral("Streamable HTTP error: ") + text), m_code(code), m_htmlBody(htmlBody)
    { }
    int code() const { return m_code; }
    // The server answered with a web page rather than anything an MCP endpoint sends.
    bool htmlBody() const { return m_htmlBody; }

private:
    int m_code;
    bool m_htmlBody;
};

// The user must authorize in the browser before the server can be reached.
class AuthorizationRequiredError : public Error
{
public:
    AuthorizationRequiredError() : Error(std::string("Unauthorized")) { }
};

// A failure of the legacy transport's event stream; code is an HTTP status when there is one.
class SseStreamError : public Error
{
public:
    SseStreamError(std::optional<int> code, const QString &text) : Error(QStringLiteral("SSE error: ") + text), m_code(code) { }
    std::optional<int> code() const { return m_code; }

private:
    std::optional<int> m_code;
};

// What both HTTP transports are built from.
struct HttpTransportOptions
{
    // Sent with every request, replacing the transport's own headers of the same name.
    host::HeaderList headers;
    // Present for connections that use OAuth.
    oauth::OAuthProviderPtr provider;
    oauth::Authorizer authorize;
    // Absent: the host HTTP client.
    host::FetchFn fetch;
};

// Sets a header, replacing any of the same name regardless of case.
void setHeader(host::HeaderList &headers, const QByteArray &name, const QByteArray &value);

// The bearer header of the provider's tokens, when it holds an access token.
std::optional<QByteArray> providerAuthorization(const oauth::OAuthProviderPtr &provider);

// The headers of every request of a transport: the provider's bearer token, the session id and
// protocol revision when known, then the configured headers (which win).
host::HeaderList transportHeaders(
    const HttpTransportOptions &options, const std::optional<QString> &sessionId, const std::optional<QString> &protocolVersion);

// A fetch that adds `headers` to every request to the origin of `serverUrl`, unless the request
// names them itself; requests elsewhere go without them.
host::FetchFn fetchWithHeaders(host::FetchFn fetch, host::HeaderList headers, const QString &serverUrl);

// Hands a failure to the transport's error callback, as an Error.
void reportFailure(const std::exception_ptr &failure, const std::function<void(const Error &)> &onerror);

// Awaits a transport's send: a failure goes to its error callback (while it lives) and to the caller.
// A send ended because its request was given up (`request` raised) is no fault of the transport's
// and is not reported.
QCoro::Task<void> sendReportingFailure(
    QPointer<QObject> alive, MessageTransport *transport, QCoro::Task<void> sending, host::AbortSignalPtr request = nullptr);

// A signal raised as soon as either given one is; it stops listening to them when it goes.
host::AbortSignalPtr eitherSignal(const host::AbortSignalPtr &a, const host::AbortSignalPtr &b);

// An error answer's body as the user sees it: as it stands, or, for an HTML page, the status line
// and the first words of the page's text (its markup would fill the screen and say nothing).
struct ErrorBody
{
    QString text;
    bool html = false;
};
ErrorBody errorBody(const host::FetchResponse &response, const QString &body);

// The text of an HTML page, tags, scripts and styles left out and white space folded, cut to a
// short excerpt.
QString foldHtml(const QString &html);

// Parses one event's data or a JSON body into messages (an array gives its elements), each
// checked against the message kinds before any is returned. Throws Error.
std::vector<Json> parseMessages(std::string_view text, bool allowArray);
// The same; a long text is parsed off the GUI thread as the stdio transport does, the checks
// stay on it.
QCoro::Task<std::vector<Json>> parseMessagesAsync(std::string text, bool allowArray);
QCoro::Task<std::vector<Json>> parseMessagesAsync(QByteArrayList pieces, bool allowArray);

} // namespace corvanta::mcp
