#include "connections/SessionFile.h"

#include "core/Error.h"
#include "connections/ConnectionRegistry.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStringDecoder>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <mutex>

namespace corvanta {

namespace {

bool secretMember(const std::string &name)
{
    const QString lower = toQString(name).toLower();
    static const QStringList exact = {QStringLiteral("token"), QStringLiteral("password"), QStringLiteral("passwd"),
        QStringLiteral("secret"), QStringLiteral("authorization"), QStringLiteral("cookie"), QStringLiteral("set-cookie"),
        QStringLiteral("dpop"), QStringLiteral("bearer")};
    static const QStringList parts = {QStringLiteral("password"), QStringLiteral("secret"), QStringLiteral("apikey"),
        QStringLiteral("api_key"), QStringLiteral("api-key"), QStringLiteral("access_token"), QStringLiteral("refresh_token"),
        QStringLiteral("id_token"), QStringLiteral("code_verifier"), QStringLiteral("private_key"), QStringLiteral("accesstoken"),
        QStringLiteral("refreshtoken"), QStringLiteral("auth_token"), QStringLiteral("authtoken")};
    if (exact.contains(lower))
        return true;
    return std::any_of(parts.begin(), parts.end(), [&lower](const QString &part) { return lower.contains(part); });
}

// Form fields carry the OAuth grant's proofs by their short names too.
bool secretField(const QString &name)
{
    const QString lower = name.toLower();
    return secretMember(toStd(lower)) || lower == QLatin1String("code") || lower == QLatin1String("assertion")
        || lower == QLatin1String("client_assertion");
}

bool validUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder(bytes);
    return !decoder.hasError();
}

void putBody(Json &line, const char *key, const QByteArray &body)
{
    if (body.isEmpty())
        return;
    if (validUtf8(body)) {
        line[key] = std::string(body.constData(), std::size_t(body.size()));
    } else {
        line[key] = body.toBase64().toStdString();
        line[std::string(key) + "Base64"] = true;
    }
}

QByteArray takeBody(const Json &line, const char *key)
{
    const auto text = stringMember(line, key);
    if (!text)
        return {};
    const QByteArray bytes(text->data(), qsizetype(text->size()));
    const Json *base64 = member(line, std::string(key) + "Base64");
    if (base64 && base64->is_boolean() && base64->get<bool>())
        return QByteArray::fromBase64(bytes);
    return bytes;
}

Json headersJson(const host::HeaderList &headers)
{
    Json out = Json::array();
    for (const auto &[name, value] : headers)
        out.push_back(Json::array({name.toStdString(), value.toStdString()}));
    return out;
}

host::HeaderList headersFrom(const Json *value)
{
    host::HeaderList out;
    if (!value || !value->is_array())
        return out;
    for (const Json &pair : *value) {
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
            out.emplace_back(QByteArray::fromStdString(pair[0].get<std::string>()), QByteArray::fromStdString(pair[1].get<std::string>()));
    }
    return out;
}

const char *kindName(NetworkKind kind)
{
    switch (kind) {
    case NetworkKind::Redirect:
        return "redirect";
    case NetworkKind::Reconnect:
        return "reconnect";
    case NetworkKind::Exchange:
        break;
    }
    return "exchange";
}

std::optional<qint64> integerMember(const Json &line, const char *key)
{
    const Json *value = member(line, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    return value->get<qint64>();
}

std::optional<QString> textMember(const Json &line, const char *key)
{
    const auto text = stringMember(line, key);
    return text ? std::optional<QString>(toQString(*text)) : std::nullopt;
}

SharedJson jsonMember(const Json &line, const char *key)
{
    const Json *value = member(line, key);
    return value ? SharedJson(*value) : SharedJson();
}

} // namespace

const QStringList &sessionRedactions()
{
    static const QStringList list = {
        QStringLiteral("HTTP header values that carry credentials (Authorization keeps its scheme; Cookie, Set-Cookie, DPoP, API "
                       "keys, tokens)"),
        QStringLiteral("URL query values named like tokens, secrets, passwords, keys or signatures"),
        QStringLiteral("JSON members and form fields named like passwords, secrets, API keys, authorization, cookies or OAuth tokens "
                       "(access_token, refresh_token, id_token, client_secret, code_verifier, code)"),
    };
    return list;
}

Json sessionHeader(const QString &connectionName, const QString &transport)
{
    Json redacted = Json::array();
    for (const QString &what : sessionRedactions())
        redacted.push_back(toStd(what));
    return {{"format", kSessionFormat}, {"version", kSessionFormatVersion},
        {"client", {{"name", kClientName}, {"version", kClientVersion}}},
        {"savedAt", toStd(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))}, {"connection", toStd(connectionName)},
        {"transport", toStd(transport)}, {"redacted", std::move(redacted)}, {"replacement", kRedacted}};
}

Json redactedJson(const Json &value)
{
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &item : value)
            out.push_back(redactedJson(item));
        return out;
    }
    if (!value.is_object())
        return value;
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
        out[it.key()] = secretMember(it.key()) && !it.value().is_null() ? Json(kRedacted) : redactedJson(it.value());
    return out;
}

QByteArray redactedBody(const QByteArray &body)
{
    if (body.isEmpty())
        return body;
    if (const auto parsed = parseJson(std::string_view(body.constData(), std::size_t(body.size()))))
        return QByteArray::fromStdString(dumpJson(redactedJson(*parsed)));
    // A preview cut short, or not JSON: string members are replaced where they stand.
    static const QRegularExpression pair(QStringLiteral(R"re("([^"\\]{1,80})"\s*:\s*"(?:[^"\\]|\\.)*("|$))re"));
    static const QRegularExpression field(QStringLiteral(R"re((^|&)([^=&\s]{1,80})=([^&]*))re"));
    const QString text = QString::fromUtf8(body);
    const bool form = !text.contains(QLatin1Char('{')) && !text.contains(QLatin1Char('\n')) && text.contains(QLatin1Char('='));
    const QRegularExpression &pattern = form ? field : pair;
    QString out;
    qsizetype at = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString key = form ? QUrl::fromPercentEncoding(m.captured(2).toUtf8()) : m.captured(1);
        if (!(form ? secretField(key) : secretMember(toStd(key))))
            continue;
        out += text.mid(at, m.capturedStart() - at);
        out += form ? m.captured(1) + m.captured(2) + QLatin1Char('=') + QLatin1String(kRedacted)
                    : QLatin1Char('"') + m.captured(1) + QStringLiteral("\": \"") + QLatin1String(kRedacted) + QLatin1Char('"');
        at = m.capturedEnd();
    }
    if (at == 0)
        return body;
    out += text.mid(at);
    return out.toUtf8();
}

EventRecord redactedEvent(const EventRecord &record)
{
    EventRecord out = record;
    for (SharedJson *part : {&out.params, &out.request, &out.response, &out.error})
        if (*part)
            *part = redactedJson(**part);
    return out;
}

NetworkRecord redactedNetwork(const NetworkRecord &record)
{
    NetworkRecord out = record;
    out.url = maskedUrl(record.url);
    out.redirectTo = record.redirectTo.isEmpty() ? QString() : maskedUrl(record.redirectTo);
    out.requestHeaders = maskedHeaders(record.requestHeaders);
    out.responseHeaders = maskedHeaders(record.responseHeaders);
    out.requestBody = redactedBody(record.requestBody);
    out.responseBody = redactedBody(record.responseBody);
    for (QByteArray &event : out.events)
        event = redactedBody(event);
    return out;
}

Json eventLine(const EventRecord &record)
{
    Json line = {{"type", "event"}};
    const Json full = record.toJson();
    for (auto it = full.begin(); it != full.end(); ++it)
        line[it.key()] = it.value();
    return line;
}

Json networkLine(const NetworkRecord &r)
{
    Json line = {{"type", "network"}, {"id", r.id}, {"kind", kindName(r.kind)}, {"startedMs", r.startedMs},
        {"method", r.method.toStdString()}, {"url", toStd(r.url)}, {"status", r.status}};
    if (r.durationMs)
        line["durationMs"] = *r.durationMs;
    if (!r.statusText.isEmpty())
        line["statusText"] = toStd(r.statusText);
    if (r.error)
        line["error"] = toStd(*r.error);
    line["requestHeaders"] = headersJson(r.requestHeaders);
    line["responseHeaders"] = headersJson(r.responseHeaders);
    putBody(line, "requestBody", r.requestBody);
    line["requestBytes"] = r.requestBytes;
    putBody(line, "responseBody", r.responseBody);
    line["responseBytes"] = r.responseBytes;
    if (!r.events.empty()) {
        Json events = Json::array();
        for (const QByteArray &event : r.events)
            events.push_back(toStd(QString::fromUtf8(event)));
        line["events"] = std::move(events);
    }
    if (r.droppedEvents)
        line["droppedEvents"] = r.droppedEvents;
    if (!r.redirectTo.isEmpty())
        line["redirectTo"] = toStd(r.redirectTo);
    if (!r.reason.isEmpty())
        line["reason"] = toStd(r.reason);
    if (r.delayMs)
        line["delayMs"] = *r.delayMs;
    return line;
}

std::optional<EventRecord> eventFromLine(const Json &line)
{
    if (stringMember(line, "type") != std::optional<std::string>("event"))
        return std::nullopt;
    const auto method = stringMember(line, "method");
    const auto direction = stringMember(line, "direction");
    if (!method || !direction)
        throw Error(QStringLiteral("an event without its method or direction"));
    EventRecord r;
    r.id = integerMember(line, "id").value_or(0);
    r.ts = integerMember(line, "ts").value_or(0);
    r.direction = *direction == "incoming" ? EventDirection::Incoming
        : *direction == "outgoing"         ? EventDirection::Outgoing
                                           : EventDirection::System;
    r.method = toQString(*method);
    r.level = textMember(line, "level");
    r.params = jsonMember(line, "params");
    r.request = jsonMember(line, "request");
    r.response = jsonMember(line, "response");
    r.error = jsonMember(line, "error");
    r.message = textMember(line, "message");
    r.durationMs = integerMember(line, "durationMs");
    r.call = textMember(line, "call");
    if (const auto round = integerMember(line, "round"))
        r.round = int(*round);
    return r;
}

std::optional<NetworkRecord> networkFromLine(const Json &line)
{
    if (stringMember(line, "type") != std::optional<std::string>("network"))
        return std::nullopt;
    const auto url = stringMember(line, "url");
    if (!url)
        throw Error(QStringLiteral("a network row without its URL"));
    NetworkRecord r;
    r.id = integerMember(line, "id").value_or(0);
    const std::string kind = stringMember(line, "kind").value_or("exchange");
    r.kind = kind == "redirect" ? NetworkKind::Redirect : kind == "reconnect" ? NetworkKind::Reconnect : NetworkKind::Exchange;
    r.startedMs = integerMember(line, "startedMs").value_or(0);
    r.durationMs = integerMember(line, "durationMs");
    r.method = QByteArray::fromStdString(stringMember(line, "method").value_or(std::string()));
    r.url = toQString(*url);
    r.status = int(integerMember(line, "status").value_or(0));
    r.statusText = textMember(line, "statusText").value_or(QString());
    r.error = textMember(line, "error");
    r.requestHeaders = headersFrom(member(line, "requestHeaders"));
    r.responseHeaders = headersFrom(member(line, "responseHeaders"));
    r.requestBody = takeBody(line, "requestBody");
    r.requestBytes = integerMember(line, "requestBytes").value_or(r.requestBody.size());
    r.responseBody = takeBody(line, "responseBody");
    r.responseBytes = integerMember(line, "responseBytes").value_or(r.responseBody.size());
    if (const Json *events = member(line, "events"); events && events->is_array()) {
        for (const Json &event : *events)
            if (event.is_string() && r.events.size() < NetworkLog::kMaxEvents)
                r.events.push_back(QByteArray::fromStdString(event.get<std::string>()));
    }
    r.droppedEvents = integerMember(line, "droppedEvents").value_or(0);
    r.redirectTo = textMember(line, "redirectTo").value_or(QString());
    r.reason = textMember(line, "reason").value_or(QString());
    r.delayMs = integerMember(line, "delayMs");
    return r;
}

// ---- writing ----

SessionWriter::SessionWriter(const QString &path, const Json &header) : m_path(path), m_file(path)
{
    if (!m_file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("Could not write %1: %2").arg(path, m_file.errorString()));
    writeLine(header);
}

void SessionWriter::writeLine(const Json &line)
{
    std::string text = dumpJson(line);
    text += '\n';
    if (m_file.write(text.data(), qint64(text.size())) != qint64(text.size()))
        throw Error(QStringLiteral("Could not write %1: %2").arg(m_path, m_file.errorString()));
}

void SessionWriter::write(const EventRecord &record) { writeLine(eventLine(redactedEvent(record))); }

void SessionWriter::write(const NetworkRecord &record) { writeLine(networkLine(redactedNetwork(record))); }

void SessionWriter::commit()
{
    if (!m_file.commit())
        throw Error(QStringLiteral("Could not write %1: %2").arg(m_path, m_file.errorString()));
}

void writeSession(const QString &path, const Json &header, const std::deque<EventRecord> &events, const std::deque<NetworkRecord> &network,
    const QString &harPath)
{
    SessionWriter writer(path, header);
    for (const EventRecord &record : events)
        writer.write(record);
    for (const NetworkRecord &record : network)
        writer.write(record);
    if (!harPath.isEmpty()) {
        std::deque<NetworkRecord> redacted;
        for (const NetworkRecord &record : network)
            redacted.push_back(redactedNetwork(record));
        writeHar(harPath, redacted);
    }
    writer.commit();
}

// ---- reading ----

struct SessionReader::Shared
{
    std::mutex mutex;
    SessionReader *target = nullptr; // null once the reader is gone
    QSemaphore room{kBatchesInFlight};
    std::atomic<bool> cancelled{false};

    // Runs `call` on the reader's thread, unless the reader is gone by then.
    template<typename F> bool post(F call)
    {
        std::lock_guard lock(mutex);
        if (!target)
            return false;
        QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
        return true;
    }
};

namespace {

std::atomic<int> g_workers{0};

QString sizeText(qint64 bytes) { return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat); }

QString recordsText(qint64 n) { return n == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(n); }

struct ReadOutcome
{
    QString problem;
    std::optional<Json> header;
};

} // namespace

QString SessionReader::tooLargeText(qint64 size)
{
    return QStringLiteral("This session file is %1; Corvanta opens session files up to %2.").arg(sizeText(size), sizeText(kMaxFileBytes));
}

QString SessionReader::notSessionText()
{
    return QStringLiteral("This is not a Corvanta session file: its first line is not a session header.");
}

QString SessionReader::truncatedText(qint64 records)
{
    return QStringLiteral("The session file ends in the middle of a record: it was cut short. The %1 before that point are shown.")
        .arg(recordsText(records));
}

SessionReader::SessionReader(QString path, QObject *parent) : QObject(parent), m_path(std::move(path)), m_shared(std::make_shared<Shared>())
{
    m_shared->target = this;
}

SessionReader::~SessionReader()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->target = nullptr;
    m_shared->cancelled = true;
    m_shared->room.release(kBatchesInFlight); // a worker waiting for room sees the cancel
}

int SessionReader::runningWorkers() { return g_workers.load(); }

void SessionReader::start()
{
    const std::shared_ptr<Shared> shared = m_shared;
    const QString path = m_path;
    auto finish = [shared](QString problem, qint64 records) {
        shared->post([shared, problem, records] {
            SessionReader *self = shared->target;
            if (!self)
                return;
            self->m_finished = true;
            self->m_problem = problem;
            self->m_records = records;
            emit self->finished(problem);
        });
    };
    auto send = [shared](std::shared_ptr<Batch> batch) {
        // Room for one more batch in the GUI's queue, or the reader went.
        while (!shared->room.tryAcquire(1, 50))
            if (shared->cancelled)
                return false;
        if (shared->cancelled)
            return false;
        return shared->post([shared, batch] {
            SessionReader *self = shared->target;
            shared->room.release();
            if (!self)
                return;
            self->m_records += qint64(batch->events.size() + batch->network.size());
            emit self->batchRead(batch);
        });
    };
    ++g_workers;
    QThread *worker = QThread::create([shared, path, finish, send] {
        struct Running
        {
            ~Running() { --g_workers; }
        } running;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            finish(QStringLiteral("Could not open %1: %2").arg(path, file.errorString()), 0);
            return;
        }
        if (file.size() > kMaxFileBytes) {
            finish(tooLargeText(file.size()), 0);
            return;
        }
        bool haveHeader = false;
        qint64 records = 0;
        qint64 lineNumber = 0;
        qint64 skipped = 0;
        qint64 firstSkipped = 0;
        bool tooLong = false;
        auto batch = std::make_shared<Batch>();
        qint64 batchBytes = 0;
        // The first batch is small, so the first rows show at once.
        std::size_t batchLimit = 50;
        QString problem;

        auto flush = [&]() {
            if (batch->events.empty() && batch->network.empty())
                return true;
            const bool sent = send(std::move(batch));
            batch = std::make_shared<Batch>();
            batchBytes = 0;
            batchLimit = kBatchRecords;
            return sent;
        };
        // Takes one complete line; false to stop reading.
        auto take = [&](const QByteArray &line, bool atEnd) {
            ++lineNumber;
            if (line.trimmed().isEmpty())
                return true;
            std::optional<Json> parsed = parseJson(std::string_view(line.constData(), std::size_t(line.size())));
            if (!haveHeader) {
                if (!parsed || !parsed->is_object() || stringMember(*parsed, "format") != std::optional<std::string>(kSessionFormat)) {
                    problem = notSessionText();
                    return false;
                }
                const Json *version = member(*parsed, "version");
                if (!version || !version->is_number_integer() || version->get<int>() > kSessionFormatVersion) {
                    problem = QStringLiteral("This session file has format version %1; this Corvanta reads version %2.")
                                  .arg(version ? toQString(dumpJson(*version)) : QStringLiteral("(none)"))
                                  .arg(kSessionFormatVersion);
                    return false;
                }
                haveHeader = true;
                shared->post([shared, header = std::move(*parsed)] {
                    if (SessionReader *self = shared->target) {
                        self->m_header = header;
                        emit self->headerRead(header);
                    }
                });
                return true;
            }
            if (!parsed) {
                if (atEnd) {
                    problem = truncatedText(records);
                    return false;
                }
                if (!skipped++)
                    firstSkipped = lineNumber;
                return true;
            }
            try {
                if (auto event = eventFromLine(*parsed)) {
                    batch->events.push_back(std::move(*event));
                } else if (auto row = networkFromLine(*parsed)) {
                    batch->network.push_back(std::move(*row));
                } else {
                    return true; // a line of a kind this version does not know
                }
            } catch (const std::exception &) {
                if (!skipped++)
                    firstSkipped = lineNumber;
                return true;
            }
            ++records;
            batchBytes += line.size();
            if (batch->events.size() + batch->network.size() >= batchLimit || batchBytes >= kBatchBytes)
                return flush();
            return true;
        };

        QByteArray pending;
        bool discarding = false; // inside a line past kMaxLineBytes
        bool stopped = false;
        constexpr qint64 kChunk = 1 << 20;
        while (!stopped && !shared->cancelled) {
            const QByteArray chunk = file.read(kChunk);
            if (chunk.isEmpty())
                break;
            qsizetype from = 0;
            while (from < chunk.size()) {
                const qsizetype end = chunk.indexOf('\n', from);
                const qsizetype stop = end < 0 ? chunk.size() : end;
                if (!discarding)
                    pending.append(chunk.constData() + from, stop - from);
                if (pending.size() > kMaxLineBytes) {
                    discarding = true;
                    tooLong = true;
                    pending.clear();
                }
                if (end < 0)
                    break;
                from = end + 1;
                if (discarding) {
                    discarding = false;
                    ++lineNumber;
                    if (!skipped++)
                        firstSkipped = lineNumber;
                    continue;
                }
                const QByteArray line = std::exchange(pending, QByteArray());
                if (!take(line, false)) {
                    stopped = true;
                    break;
                }
            }
        }
        if (!stopped && !shared->cancelled) {
            if (file.error() != QFileDevice::NoError)
                problem = QStringLiteral("Could not read %1: %2").arg(path, file.errorString());
            else if (discarding)
                problem = truncatedText(records);
            else if (!pending.isEmpty())
                take(pending, true);
            if (problem.isEmpty() && !haveHeader)
                problem = notSessionText();
        }
        flush();
        if (shared->cancelled)
            return;
        if (problem.isEmpty() && skipped) {
            problem = QStringLiteral("%1 could not be read and %2 left out (the first is line %3).")
                          .arg(skipped == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(skipped))
                          .arg(skipped == 1 ? QStringLiteral("was") : QStringLiteral("were"))
                          .arg(firstSkipped);
            if (tooLong)
                problem += QStringLiteral(" Lines longer than %1 are not read.").arg(sizeText(kMaxLineBytes));
        }
        finish(problem, records);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

} // namespace corvanta
