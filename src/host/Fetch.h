#pragma once

#include "core/Error.h"
#include "core/Json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// The fetch-shaped face of the host HTTP client: every HTTP request of the transports and of
// the OAuth code goes through a FetchFn, so tests can hand in a scripted one.
namespace corvanta::host {

// Failures of the HTTP client; what() is the fixed text shown to the user
// ("Request canceled", "error sending request for url (…)", …).
class HttpError : public Error
{
public:
    using Error::Error;
};

// A raised-once flag with listeners, shared between the caller and the request it cancels.
class AbortSignal
{
public:
    bool aborted() const { return m_aborted; }
    // Raises the signal; listeners run once, in registration order, inside this call.
    void abort()
    {
        if (m_aborted)
            return;
        m_aborted = true;
        auto listeners = std::move(m_listeners);
        m_listeners.clear();
        for (auto &[token, listener] : listeners)
            listener();
    }
    // Runs `listener` when the signal is raised (at once when it already is). Returns a token
    // for removeListener.
    int addListener(std::function<void()> listener)
    {
        if (m_aborted) {
            listener();
            return -1;
        }
        const int token = m_next++;
        m_listeners.emplace(token, std::move(listener));
        return token;
    }
    void removeListener(int token) { m_listeners.erase(token); }

private:
    bool m_aborted = false;
    int m_next = 0;
    std::map<int, std::function<void()>> m_listeners;
};
using AbortSignalPtr = std::shared_ptr<AbortSignal>;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct FetchOptions
{
    QByteArray method = "GET";
    // Sent as given (the client drops forbidden ones and adds its defaults).
    HeaderList headers;
    // Absent or empty: no body.
    std::optional<QByteArray> body;
    AbortSignalPtr signal;
    // Absent: at most 10 redirects; 0: the 3xx answer is the response.
    std::optional<unsigned> maxRedirections;
    // Milliseconds to establish the connection; absent: no limit.
    std::optional<int> connectTimeout;
    // A proxy URL for every request (user and password in it for basic authentication);
    // absent: the proxy settings of the environment.
    std::optional<QString> proxy;
    // The application's own origin in an Origin header. Off for authorization servers: a request
    // with an Origin is a web page's, and they refuse it for a native client's token requests.
    bool sendOrigin = true;
};

// An answer whose body is read as it arrives.
class FetchResponse
{
public:
    virtual ~FetchResponse() = default;

    int status = 0;
    QString statusText; // the standard reason phrase of `status`, never the server's
    QString url; // after redirects
    HeaderList headers; // names in lower case, in the order received
    // The redirects followed to reach `url`, in order: each hop's answer and the URL it answered for.
    struct Redirect
    {
        int status = 0;
        QString url;
        QByteArray method;
        HeaderList headers;
    };
    QList<Redirect> redirects;

    bool ok() const { return status >= 200 && status <= 299; }
    // Case-insensitive; repeated headers joined with ", ".
    std::optional<QByteArray> header(QByteArrayView name) const
    {
        std::optional<QByteArray> value;
        for (const auto &[n, v] : headers) {
            if (n.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            value = value ? *value + ", " + v : v;
        }
        return value;
    }

    // False for 101, 103, 204, 205 and 304.
    virtual bool hasBody() const = 0;
    // The next chunk as it arrives; none at the end of the body. Throws HttpError.
    virtual QCoro::Task<std::optional<QByteArray>> read() = 0;
    // Drops the rest of the body and closes the connection.
    virtual void cancel() = 0;

    // The rest of the body at once.
    QCoro::Task<QByteArray> bytes()
    {
        QByteArray all;
        if (!hasBody())
            co_return all;
        while (true) {
            auto next = read();
            auto chunk = co_await next;
            if (!chunk)
                break;
            all += *chunk;
        }
        co_return all;
    }
    QCoro::Task<QString> text()
    {
        auto all = bytes();
        const QByteArray data = co_await all;
        co_return QString::fromUtf8(data);
    }
};
using FetchResponsePtr = std::shared_ptr<FetchResponse>;

// fetch(url, options): completes when the response head has arrived. Throws HttpError.
using FetchFn = std::function<QCoro::Task<FetchResponsePtr>(QString url, FetchOptions options)>;

} // namespace corvanta::host
