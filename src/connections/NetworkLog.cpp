#include "connections/NetworkLog.h"

#include "connections/ConnectionRegistry.h"
#include "core/Error.h"

#include <QDateTime>
#include <QSaveFile>
#include <QElapsedTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace corvanta {

namespace {

const QByteArray kMasked = QByteArrayLiteral("[masked]");

bool secretName(const QByteArray &lower)
{
    static const char *const exact[] = {"authorization", "proxy-authorization", "cookie", "cookie2", "set-cookie", "set-cookie2", "dpop",
        "x-api-key", "api-key", "x-auth-token", "x-csrf-token", "x-xsrf-token"};
    for (const char *name : exact) {
        if (lower == name)
            return true;
    }
    return lower.contains("token") || lower.contains("secret") || lower.contains("password") || lower.contains("apikey")
        || lower.contains("api-key") || lower.contains("credential");
}

bool secretQueryKey(const QString &key)
{
    const QString lower = key.toLower();
    return lower.contains(QLatin1String("token")) || lower.contains(QLatin1String("secret")) || lower.contains(QLatin1String("password"))
        || lower.contains(QLatin1String("key")) || lower == QLatin1String("sig") || lower == QLatin1String("signature");
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

void appendPreview(QByteArray &preview, const QByteArray &chunk)
{
    const qsizetype room = NetworkLog::kPreviewBytes - preview.size();
    if (room > 0)
        preview += chunk.left(room);
}

// The body as the application reads it, teed into the log.
class RecordingResponse : public host::FetchResponse
{
public:
    // `stream`: a GET event stream, whose end makes its next opening a reconnect.
    RecordingResponse(host::FetchResponsePtr inner, std::weak_ptr<NetworkLog> log, qint64 id, QString url, QElapsedTimer clock, bool stream)
        : m_inner(std::move(inner)), m_log(std::move(log)), m_id(id), m_url(std::move(url)), m_clock(clock)
    {
        status = m_inner->status;
        statusText = m_inner->statusText;
        this->url = m_inner->url;
        headers = m_inner->headers;
        redirects = m_inner->redirects;
        const QByteArray type = m_inner->header("content-type").value_or(QByteArray()).toLower();
        m_stream = type.startsWith("text/event-stream");
        m_reopens = stream && m_stream;
        m_finished = !m_inner->hasBody();
    }
    ~RecordingResponse() override { finish(std::nullopt, QStringLiteral("Closed by the client")); }

    bool hasBody() const override { return m_inner->hasBody(); }

    QCoro::Task<std::optional<QByteArray>> read() override
    {
        std::optional<QByteArray> chunk;
        try {
            auto reading = m_inner->read();
            chunk = co_await reading;
        } catch (const std::exception &e) {
            finish(QString::fromUtf8(e.what()), QStringLiteral("The stream failed: ") + QString::fromUtf8(e.what()));
            throw;
        }
        if (!chunk) {
            finish(std::nullopt, QStringLiteral("The server ended the stream"));
            co_return chunk;
        }
        if (auto log = m_log.lock()) {
            const QByteArray data = *chunk;
            std::vector<QByteArray> events;
            if (m_stream) {
                m_pending += data;
                m_pending.replace("\r\n", "\n");
                qsizetype end;
                while ((end = m_pending.indexOf("\n\n")) >= 0) {
                    QByteArray event = m_pending.left(end);
                    m_pending.remove(0, end + 2);
                    if (!event.trimmed().isEmpty())
                        events.push_back(std::move(event));
                }
            }
            log->appendBody(m_id, data);
            log->update(m_id, [&](NetworkRecord &r) {
                appendPreview(r.responseBody, data);
                r.responseBytes += data.size();
                for (auto &event : events)
                    r.events.push_back(std::move(event));
                if (r.events.size() > NetworkLog::kMaxEvents) {
                    const auto extra = r.events.size() - NetworkLog::kMaxEvents;
                    r.events.erase(r.events.begin(), r.events.begin() + qsizetype(extra));
                    r.droppedEvents += qint64(extra);
                }
            });
        }
        co_return chunk;
    }

    void cancel() override
    {
        m_inner->cancel();
        finish(std::nullopt, QStringLiteral("Closed by the client"));
    }

private:
    void finish(std::optional<QString> error, const QString &reason)
    {
        if (m_finished)
            return;
        m_finished = true;
        auto log = m_log.lock();
        if (!log)
            return;
        const qint64 elapsed = m_clock.elapsed();
        log->update(m_id, [&](NetworkRecord &r) {
            r.durationMs = elapsed;
            if (error)
                r.error = error;
        });
        if (m_reopens)
            log->noteStreamEnd(m_url, reason);
    }

    host::FetchResponsePtr m_inner;
    std::weak_ptr<NetworkLog> m_log;
    qint64 m_id;
    QString m_url;
    QElapsedTimer m_clock;
    bool m_stream = false;
    bool m_reopens = false;
    bool m_finished = false;
    QByteArray m_pending;
};

bool acceptsEventStream(const host::HeaderList &headers)
{
    return std::any_of(headers.begin(), headers.end(),
        [](const auto &h) { return h.first.compare("accept", Qt::CaseInsensitive) == 0 && h.second.contains("text/event-stream"); });
}

} // namespace

bool NetworkRecord::isEventStream() const
{
    return std::any_of(responseHeaders.begin(), responseHeaders.end(), [](const auto &h) {
        return h.first.compare("content-type", Qt::CaseInsensitive) == 0 && h.second.toLower().startsWith("text/event-stream");
    });
}

std::size_t NetworkRecord::footprint() const
{
    std::size_t bytes = sizeof(NetworkRecord) + std::size_t(url.size() * 2 + requestBody.size() + responseBody.size());
    for (const auto &list : {&requestHeaders, &responseHeaders}) {
        for (const auto &[n, v] : *list)
            bytes += std::size_t(n.size() + v.size()) + 32;
    }
    for (const auto &event : events)
        bytes += std::size_t(event.size()) + 24;
    return bytes;
}

QByteArray maskedHeaderValue(const QByteArray &name, const QByteArray &value)
{
    const QByteArray lower = name.toLower();
    if (!secretName(lower))
        return value;
    if (lower == "authorization" || lower == "proxy-authorization") {
        const qsizetype space = value.indexOf(' ');
        if (space > 0)
            return value.left(space) + ' ' + kMasked;
    }
    return kMasked;
}

host::HeaderList maskedHeaders(const host::HeaderList &headers)
{
    host::HeaderList out;
    out.reserve(headers.size());
    for (const auto &[name, value] : headers)
        out.append({name, maskedHeaderValue(name, value)});
    return out;
}

QString maskedUrl(const QString &url)
{
    QUrl parsed(url);
    if (!parsed.isValid() || !parsed.hasQuery())
        return url;
    QUrlQuery query(parsed);
    auto items = query.queryItems(QUrl::FullyEncoded);
    bool changed = false;
    for (auto &[key, value] : items) {
        if (secretQueryKey(QUrl::fromPercentEncoding(key.toUtf8()))) {
            value = QString::fromLatin1(kMasked);
            changed = true;
        }
    }
    if (!changed)
        return url;
    query.setQueryItems(items);
    parsed.setQuery(query);
    return parsed.toString(QUrl::FullyEncoded);
}

qint64 NetworkLog::append(NetworkRecord record)
{
    record.id = ++m_seq;
    if (!record.startedMs)
        record.startedMs = nowMs();
    const std::size_t size = record.footprint();
    m_records.push_back(std::move(record));
    m_footprints.push_back(size);
    m_footprint += size;
    const qint64 id = m_records.back().id;
    // Trimmed first, so listeners see the rows that stay; the newest always does.
    trim();
    for (const auto &[token, listener] : std::map(m_listeners))
        listener(m_records.back(), true);
    return id;
}

void NetworkLog::update(qint64 id, const std::function<void(NetworkRecord &)> &change)
{
    auto it = std::lower_bound(m_records.begin(), m_records.end(), id, [](const NetworkRecord &r, qint64 v) { return r.id < v; });
    if (it == m_records.end() || it->id != id)
        return;
    const auto index = std::size_t(it - m_records.begin());
    change(*it);
    const std::size_t size = it->footprint();
    m_footprint = m_footprint - m_footprints[index] + size;
    m_footprints[index] = size;
    for (const auto &[token, listener] : std::map(m_listeners))
        listener(*it, false);
    trim();
}

const NetworkRecord *NetworkLog::find(qint64 id) const
{
    auto it = std::lower_bound(m_records.begin(), m_records.end(), id, [](const NetworkRecord &r, qint64 v) { return r.id < v; });
    return it != m_records.end() && it->id == id ? &*it : nullptr;
}

int NetworkLog::subscribe(Listener listener)
{
    for (const auto &record : m_records)
        listener(record, true);
    const int token = m_nextToken++;
    m_listeners.emplace(token, std::move(listener));
    return token;
}

void NetworkLog::unsubscribe(int token) { m_listeners.erase(token); }

void NetworkLog::clear()
{
    m_records.clear();
    m_footprints.clear();
    m_footprint = 0;
    m_fullBodies.clear();
    m_tooLarge.clear();
    m_fullBytes = 0;
}

void NetworkLog::trim()
{
    // The newest row always stays: it may be the stream being read.
    while (m_records.size() > 1 && (m_records.size() > m_capacity || m_footprint > m_budget)) {
        m_footprint -= m_footprints.front();
        m_footprints.pop_front();
        m_records.pop_front();
    }
    const qint64 oldest = m_records.empty() ? m_seq + 1 : m_records.front().id;
    while (!m_fullBodies.empty() && m_fullBodies.begin()->first < oldest) {
        m_fullBytes -= std::size_t(m_fullBodies.begin()->second.size());
        m_fullBodies.erase(m_fullBodies.begin());
    }
    m_tooLarge.erase(m_tooLarge.begin(), m_tooLarge.lower_bound(oldest));
}

void NetworkLog::appendBody(qint64 id, const QByteArray &chunk)
{
    if (chunk.isEmpty() || m_tooLarge.contains(id) || !find(id))
        return;
    QByteArray &body = m_fullBodies[id];
    if (body.size() + chunk.size() > kFullBodyBytes) {
        m_fullBytes -= std::size_t(body.size());
        m_fullBodies.erase(id);
        m_tooLarge.insert(id);
        return;
    }
    body += chunk;
    m_fullBytes += std::size_t(chunk.size());
    // The body being read stays; older ones give way.
    while (m_fullBytes > kFullBodiesBudget && m_fullBodies.begin()->first != id) {
        m_fullBytes -= std::size_t(m_fullBodies.begin()->second.size());
        m_tooLarge.insert(m_fullBodies.begin()->first);
        m_fullBodies.erase(m_fullBodies.begin());
    }
}

std::optional<QByteArray> NetworkLog::fullBody(qint64 id) const
{
    const NetworkRecord *row = find(id);
    if (!row)
        return std::nullopt;
    if (row->responseBytes <= row->responseBody.size())
        return row->responseBody;
    auto it = m_fullBodies.find(id);
    if (it == m_fullBodies.end() || m_tooLarge.contains(id))
        return std::nullopt;
    return it->second;
}

void NetworkLog::noteStreamEnd(const QString &url, const QString &reason) { m_streamEnds[url] = StreamEnd{nowMs(), reason}; }

std::optional<NetworkLog::StreamEnd> NetworkLog::takeStreamEnd(const QString &url)
{
    auto it = m_streamEnds.find(url);
    if (it == m_streamEnds.end())
        return std::nullopt;
    StreamEnd end = it->second;
    m_streamEnds.erase(it);
    return end;
}

host::FetchFn recordingFetch(host::FetchFn inner, std::weak_ptr<NetworkLog> weak)
{
    return [inner = std::move(inner), weak](QString url, host::FetchOptions options) -> QCoro::Task<host::FetchResponsePtr> {
        auto log = weak.lock();
        if (!log) {
            auto plain = inner(std::move(url), std::move(options));
            co_return co_await plain;
        }
        const bool stream = options.method == "GET" && acceptsEventStream(options.headers);
        if (stream) {
            if (auto ended = log->takeStreamEnd(url)) {
                NetworkRecord reconnect;
                reconnect.kind = NetworkKind::Reconnect;
                reconnect.method = options.method;
                reconnect.url = maskedUrl(url);
                reconnect.reason = ended->reason;
                reconnect.delayMs = std::max<qint64>(0, nowMs() - ended->endedMs);
                reconnect.durationMs = 0;
                log->append(std::move(reconnect));
            }
        }
        NetworkRecord record;
        record.method = options.method;
        record.url = maskedUrl(url);
        record.requestHeaders = maskedHeaders(options.headers);
        if (options.body) {
            record.requestBody = options.body->left(NetworkLog::kPreviewBytes);
            record.requestBytes = options.body->size();
        }
        const qint64 id = log->append(std::move(record));
        log.reset();
        QElapsedTimer clock;
        clock.start();

        host::FetchResponsePtr response;
        try {
            auto fetching = inner(url, std::move(options));
            response = co_await fetching;
        } catch (const std::exception &e) {
            if (auto l = weak.lock()) {
                const qint64 elapsed = clock.elapsed();
                l->update(id, [&](NetworkRecord &r) {
                    r.durationMs = elapsed;
                    r.error = QString::fromUtf8(e.what());
                });
            }
            throw;
        }
        log = weak.lock();
        if (!log)
            co_return response;
        qint64 rowId = id;
        if (!response->redirects.isEmpty()) {
            // The first row becomes the first hop; each later hop and the answer get their own.
            const auto &hops = response->redirects;
            for (qsizetype i = 0; i < hops.size(); ++i) {
                const QString next = i + 1 < hops.size() ? hops[i + 1].url : response->url;
                auto fill = [&](NetworkRecord &r) {
                    r.kind = NetworkKind::Redirect;
                    r.status = hops[i].status;
                    r.responseHeaders = maskedHeaders(hops[i].headers);
                    r.redirectTo = maskedUrl(next);
                    r.durationMs = clock.elapsed();
                };
                if (i == 0) {
                    log->update(id, fill);
                    continue;
                }
                NetworkRecord hop;
                hop.method = hops[i].method;
                hop.url = maskedUrl(hops[i].url);
                fill(hop);
                log->append(std::move(hop));
            }
            NetworkRecord last;
            last.method =
                hops.back().status == 303 || ((hops.back().status == 301 || hops.back().status == 302) && hops.back().method == "POST")
                ? QByteArray("GET")
                : hops.back().method;
            last.url = maskedUrl(response->url);
            if (const NetworkRecord *first = log->find(id))
                last.requestHeaders = first->requestHeaders;
            rowId = log->append(std::move(last));
        }
        const qint64 headMs = clock.elapsed();
        log->update(rowId, [&](NetworkRecord &r) {
            r.status = response->status;
            r.statusText = response->statusText;
            r.responseHeaders = maskedHeaders(response->headers);
            r.durationMs = headMs;
        });
        log.reset();
        co_return std::make_shared<RecordingResponse>(std::move(response), weak, rowId, url, clock, stream);
    };
}

namespace {

Json harHeaders(const host::HeaderList &headers)
{
    Json out = Json::array();
    for (const auto &[name, value] : headers)
        out.push_back({{"name", name.toStdString()}, {"value", value.toStdString()}});
    return out;
}

Json harQuery(const QString &url)
{
    Json out = Json::array();
    const QUrlQuery query(QUrl(url).query(QUrl::FullyEncoded));
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        out.push_back({{"name", key.toStdString()}, {"value", value.toStdString()}});
    return out;
}

std::string headerOr(const host::HeaderList &headers, const char *name, const char *fallback)
{
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v.toStdString();
    }
    return fallback;
}

} // namespace

Json networkHar(const std::deque<NetworkRecord> &records)
{
    Json entries = Json::array();
    for (const NetworkRecord &r : records) {
        if (r.kind == NetworkKind::Reconnect)
            continue;
        const qint64 time = r.durationMs.value_or(0);
        Json request = {{"method", r.method.toStdString()}, {"url", r.url.toStdString()}, {"httpVersion", "HTTP/1.1"},
            {"cookies", Json::array()}, {"headers", harHeaders(r.requestHeaders)}, {"queryString", harQuery(r.url)}, {"headersSize", -1},
            {"bodySize", r.requestBytes}};
        if (r.requestBytes)
            request["postData"] = {{"mimeType", headerOr(r.requestHeaders, "content-type", "")}, {"text", r.requestBody.toStdString()}};
        Json content = {{"size", r.responseBytes}, {"mimeType", headerOr(r.responseHeaders, "content-type", "")}};
        if (r.isEventStream()) {
            std::string text;
            for (const auto &event : r.events)
                text += event.toStdString() + "\n\n";
            content["text"] = text;
        } else if (r.responseBytes) {
            content["text"] = r.responseBody.toStdString();
        }
        if (r.responseBytes > r.responseBody.size())
            content["comment"] = "the first " + std::to_string(r.responseBody.size()) + " bytes";
        Json response = {{"status", r.status}, {"statusText", r.statusText.toStdString()}, {"httpVersion", "HTTP/1.1"},
            {"cookies", Json::array()}, {"headers", harHeaders(r.responseHeaders)}, {"content", std::move(content)},
            {"redirectURL", r.redirectTo.toStdString()}, {"headersSize", -1}, {"bodySize", r.responseBytes}};
        Json entry = {{"startedDateTime", QDateTime::fromMSecsSinceEpoch(r.startedMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString()},
            {"time", time}, {"request", std::move(request)}, {"response", std::move(response)}, {"cache", Json::object()},
            {"timings", {{"send", 0}, {"wait", time}, {"receive", 0}}}};
        if (r.error)
            entry["comment"] = r.error->toStdString();
        entries.push_back(std::move(entry));
    }
    return {
        {"log", {{"version", "1.2"}, {"creator", {{"name", "Corvanta"}, {"version", kClientVersion}}}, {"entries", std::move(entries)}}}};
}

void writeHar(const QString &path, const std::deque<NetworkRecord> &records)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    const std::string text = networkHar(records).dump(2, ' ', false, Json::error_handler_t::replace);
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        throw Error(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

} // namespace corvanta
