#pragma once

#include "connections/EventLog.h"
#include "connections/NetworkLog.h"
#include "core/Json.h"

#include <QObject>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

namespace corvanta {

// A saved session is JSON lines: a header line first, then one line per event record
// ({"type":"event",…}) and per network row ({"type":"network",…}).
inline constexpr const char *kSessionFormat = "corvanta-session";
inline constexpr int kSessionFormatVersion = 1;
inline constexpr const char *kRedacted = "[redacted]";

// What a saved session leaves out, in words; the header lists them.
const QStringList &sessionRedactions();
// The first line of a session file.
Json sessionHeader(const QString &connectionName, const QString &transport);

// The value with the members named like secrets (passwords, API keys, OAuth tokens…) replaced by
// "[redacted]".
Json redactedJson(const Json &value);
// A body as it may be saved: secrets in JSON and form fields replaced, whatever the body's shape.
QByteArray redactedBody(const QByteArray &body);
EventRecord redactedEvent(const EventRecord &record);
NetworkRecord redactedNetwork(const NetworkRecord &record);

// One line of a session file, and back. The readers return nullopt for a line of another type
// and throw Error for one of their type with a wrong shape.
Json eventLine(const EventRecord &record);
Json networkLine(const NetworkRecord &record);
std::optional<EventRecord> eventFromLine(const Json &line);
std::optional<NetworkRecord> networkFromLine(const Json &line);

// Writes a session file line by line, redacting as it goes; the file appears whole at commit().
// Every call throws Error when the file cannot be written.
class SessionWriter
{
public:
    SessionWriter(const QString &path, const Json &header);
    void write(const EventRecord &record);
    void write(const NetworkRecord &record);
    void commit();

private:
    void writeLine(const Json &line);

    QString m_path;
    QSaveFile m_file;
};

// Writes a whole session. With `harPath`, also the HTTP exchanges as HAR 1.2, redacted the same way.
void writeSession(const QString &path, const Json &header, const std::deque<EventRecord> &events, const std::deque<NetworkRecord> &network,
    const QString &harPath = {});

// Reads a session file on a worker thread and hands its records over in batches, so the first
// ones show while the rest is read. The file is bounded (kMaxFileBytes, kMaxLineBytes), and no
// more than a few batches wait for the GUI at a time.
class SessionReader : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxFileBytes = qint64(256) << 20;
    static constexpr qint64 kMaxLineBytes = qint64(32) << 20;
    // A batch goes out at this many records or bytes, whichever comes first.
    static constexpr std::size_t kBatchRecords = 200;
    static constexpr qint64 kBatchBytes = qint64(512) << 10;
    static constexpr int kBatchesInFlight = 4;

    struct Batch
    {
        std::vector<EventRecord> events;
        std::vector<NetworkRecord> network;
    };

    explicit SessionReader(QString path, QObject *parent = nullptr);
    ~SessionReader() override;

    void start();
    // Workers still reading, of every reader (one goes on briefly after its reader is gone).
    static int runningWorkers();
    bool isFinished() const { return m_finished; }
    qint64 recordCount() const { return m_records; }
    QString problem() const { return m_problem; }
    const Json &header() const { return m_header; }

    // The messages the reader gives, for tests.
    static QString tooLargeText(qint64 size);
    static QString notSessionText();
    static QString truncatedText(qint64 records);

signals:
    void headerRead(const Json &header);
    void batchRead(std::shared_ptr<corvanta::SessionReader::Batch> batch);
    // Reading ended: `problem` says what went wrong (empty when nothing did). Records read before
    // a problem were handed over all the same.
    void finished(const QString &problem);

private:
    struct Shared;
    QString m_path;
    std::shared_ptr<Shared> m_shared;
    Json m_header;
    qint64 m_records = 0;
    QString m_problem;
    bool m_finished = false;
};

} // namespace corvanta
