#include "mcp/HttpTransportSupport.h"

#include "mcp/JsonRpc.h"
#include "mcp/MessageText.h"

#include <QRegularExpression>
#include <QUrl>

#include <tuple>

namespace corvanta::mcp {

void setHeader(host::HeaderList &headers, const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

host::HeaderList transportHeaders(
    const HttpTransportOptions &options, const std::optional<QString> &sessionId, const std::optional<QString> &protocolVersion)
{
    host::HeaderList headers;
    if (const auto bearer = providerAuthorization(options.provider))
        setHeader(headers, "Authorization", *bearer);
    if (sessionId)
        setHeader(headers, "mcp-session-id", sessionId->toUtf8());
    if (protocolVersion)
        setHeader(headers, "mcp-protocol-version", protocolVersion->toUtf8());
    for (const auto &[name, value] : options.headers)
        setHeader(headers, name, value);
    return headers;
}

std::optional<QByteArray> providerAuthorization(const oauth::OAuthProviderPtr &provider)
{
    if (!provider)
        return std::nullopt;
    const auto tokens = provider->tokens();
    if (!tokens)
        return std::nullopt;
    const auto token = stringMember(*tokens, "access_token");
    if (!token || token->empty())
        return std::nullopt;
    return QByteArray("Bearer ") + QByteArray::fromStdString(*token);
}

host::FetchFn fetchWithHeaders(host::FetchFn fetch, host::HeaderList headers, const QString &serverUrl)
{
    if (headers.isEmpty())
        return fetch;
    const auto originOf = [](const QUrl &u) {
        const int defaultPort = u.scheme() == QLatin1String("https") ? 443 : 80;
        return std::make_tuple(u.scheme(), u.host(), u.port(defaultPort));
    };
    const auto serverOrigin = originOf(QUrl(serverUrl));
    return [fetch, headers, serverOrigin, originOf](QString url, host::FetchOptions options) {
        // An API key for the MCP server is no business of an authorization server elsewhere.
        if (originOf(QUrl(url)) != serverOrigin)
            return fetch(std::move(url), std::move(options));
        for (const auto &header : headers) {
            const bool named = std::any_of(options.headers.begin(), options.headers.end(),
                [&](const auto &h) { return h.first.compare(header.first, Qt::CaseInsensitive) == 0; });
            if (!named)
                options.headers.append(header);
        }
        return fetch(std::move(url), std::move(options));
    };
}

QCoro::Task<void> sendReportingFailure(QPointer<QObject> alive, MessageTransport *transport, QCoro::Task<void> sending)
{
    std::exception_ptr failure;
    try {
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (alive)
        reportFailure(failure, transport->onerror);
    std::rethrow_exception(failure);
}

void reportFailure(const std::exception_ptr &failure, const std::function<void(const Error &)> &onerror)
{
    if (!failure || !onerror)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const Error &e) {
        onerror(e);
    } catch (const std::exception &e) {
        // Not one of ours (a library's, or out of memory): its text is all there is to show.
        onerror(Error(std::string(e.what())));
    } catch (...) {
        // Nothing we call throws anything but std::exception; there is no text to show.
    }
}

ErrorBody errorBody(const host::FetchResponse &response, const QString &body)
{
    const QByteArray type = response.header("content-type").value_or(QByteArray()).toLower();
    const QString start = body.left(512).trimmed().toLower();
    const bool html =
        type.contains("text/html") || start.startsWith(QLatin1String("<!doctype html")) || start.startsWith(QLatin1String("<html"));
    if (!html)
        return {body, false};
    QString line = QStringLiteral("HTTP %1").arg(response.status);
    if (!response.statusText.isEmpty())
        line += QLatin1Char(' ') + response.statusText;
    const QString excerpt = foldHtml(body);
    return {excerpt.isEmpty() ? line : line + QStringLiteral(": ") + excerpt, true};
}

QString foldHtml(const QString &html)
{
    static constexpr qsizetype kExcerpt = 160;
    static const QRegularExpression hidden(QStringLiteral("<(head|script|style)\\b.*?</\\1\\s*>|<!--.*?-->"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression title(QStringLiteral("<title\\b[^>]*>(.*?)</title\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    const auto textOf = [](QString text) {
        text.replace(tag, QStringLiteral(" "));
        text.replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&#39;"), QLatin1String("'"))
            .replace(QLatin1String("&nbsp;"), QLatin1String(" "))
            .replace(QLatin1String("&amp;"), QLatin1String("&"));
        return text.simplified();
    };
    QString text = QString(html).replace(hidden, QStringLiteral(" "));
    text = textOf(text);
    // A page whose body holds no words may still have a telling title.
    if (text.isEmpty()) {
        const auto match = title.match(html);
        if (match.hasMatch())
            text = textOf(match.captured(1));
    }
    if (text.size() > kExcerpt)
        text = text.left(kExcerpt).trimmed() + QStringLiteral("…");
    return text;
}

std::vector<Json> parseMessages(std::string_view text, bool allowArray)
{
    Json parsed = parseMessageText(text);
    std::vector<Json> messages;
    if (allowArray && parsed.is_array()) {
        messages.reserve(parsed.size());
        for (Json &element : parsed)
            messages.push_back(std::move(element));
    } else {
        messages.push_back(std::move(parsed));
    }
    for (Json &message : messages)
        validateMessage(message);
    return messages;
}

} // namespace corvanta::mcp
