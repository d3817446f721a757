#include "mcp/HttpTransportSupport.h"

#include "mcp/JsonRpc.h"
#include "mcp/MessageText.h"

#include <QFutureWatcher>
#include <QRegularExpression>
#include <QUrl>

#include <coroutine>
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
    // These must come last, since setHeader() removes what is already there: a configured
    // "authorization" displaces the provider's bearer token.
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
    // An empty token counts as none, so no bare "Bearer " header is sent.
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

namespace {

class LinkedSignal : public host::AbortSignal
{
public:
    ~LinkedSignal()
    {
        for (auto &[parent, token] : m_links)
            if (auto p = parent.lock(); p && token >= 0)
                p->removeListener(token);
    }
    void link(const host::AbortSignalPtr &parent, const std::weak_ptr<host::AbortSignal> &self)
    {
        const int token = parent->addListener([self] {
            if (auto s = self.lock())
                s->abort();
        });
        m_links.emplace_back(parent, token);
    }

private:
    std::vector<std::pair<std::weak_ptr<host::AbortSignal>, int>> m_links;
};

} // namespace

host::AbortSignalPtr eitherSignal(const host::AbortSignalPtr &a, const host::AbortSignalPtr &b)
{
    if (!a || !b)
        return a ? a : b;
    auto linked = std::make_shared<LinkedSignal>();
    const std::weak_ptr<host::AbortSignal> weak = linked;
    linked->link(a, weak);
    linked->link(b, weak);
    return linked;
}

QCoro::Task<void> sendReportingFailure(
    QPointer<QObject> alive, MessageTransport *transport, QCoro::Task<void> sending, host::AbortSignalPtr request)
{
    std::exception_ptr failure;
    try {
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (alive && !(request && request->aborted()))
        reportFailure(failure, transport->onerror);
    std::rethrow_exception(failure);
}

void reportFailure(const std::exception_ptr &failure, const std::function<void(const Error &)> &onerror)
{
    if (!failure || !onerror)
        return;
    try {
        // Rethrowing is how the stored exception's type is recovered, letting the handlers below
        // sort it.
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

namespace {

std::vector<Json> checkedMessages(Json parsed, bool allowArray)
{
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

} // namespace

std::vector<Json> parseMessages(std::string_view text, bool allowArray) { return checkedMessages(parseMessageText(text), allowArray); }

namespace {

// Waits for a background parse without taking a copy of the result, which may be a tree of 50 MB.
QCoro::Task<std::vector<Json>> checkedWhenParsed(QFuture<ParsedText> future, bool allowArray)
{
    struct Finished
    {
        QFuture<ParsedText> future;
        bool await_ready() const { return future.isFinished(); }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            auto *watcher = new QFutureWatcher<ParsedText>;
            QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, waiter] {
                watcher->deleteLater();
                waiter.resume();
            });
            watcher->setFuture(future);
        }
        void await_resume() const { }
    };
    Finished finished{std::move(future)};
    co_await finished;
    ParsedText parsed = finished.future.takeResult();
    if (parsed.failure)
        std::rethrow_exception(parsed.failure);
    co_return checkedMessages(std::move(parsed.value), allowArray);
}

// Out of line on purpose: inlined where the text is known to be large, g++ 12 warns that moving it
// would copy megabytes into a string's small buffer (a false -Warray-bounds).
[[gnu::noinline]] QFuture<ParsedText> parseLargeText(std::string &text) { return parseMessageTextInBackground(std::move(text)); }

} // namespace

QCoro::Task<std::vector<Json>> parseMessagesAsync(std::string text, bool allowArray)
{
    if (text.size() < kBackgroundParseBytes)
        co_return parseMessages(text, allowArray);
    auto parsing = checkedWhenParsed(parseLargeText(text), allowArray);
    co_return co_await parsing;
}

QCoro::Task<std::vector<Json>> parseMessagesAsync(QByteArrayList pieces, bool allowArray)
{
    qsizetype size = 0;
    for (const QByteArray &piece : pieces)
        size += piece.size();
    if (std::size_t(size) < kBackgroundParseBytes) {
        const QByteArray text = pieces.join();
        co_return parseMessages(std::string_view(text.constData(), std::size_t(text.size())), allowArray);
    }
    auto parsing = checkedWhenParsed(parseMessageTextInBackground(std::move(pieces)), allowArray);
    co_return co_await parsing;
}

} // namespace corvanta::mcp
