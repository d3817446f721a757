#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace corvanta {

namespace host {
class KeyValueStore;
}

class ConnectionStore;

// One past tool call.
struct CallRecord
{
    enum class Outcome { Ok, ToolError, Failed };

    QString tool;
    Json arguments = Json::object();
    QDateTime time; // when it was sent, UTC
    qint64 durationMs = 0;
    Outcome outcome = Outcome::Ok;
    QString error; // the failure's message, when it failed

    Json toJson() const;
    static std::optional<CallRecord> fromJson(const Json &value);
    // "ok", "isError" or "failed".
    static QString outcomeText(Outcome outcome);
};

// The tool calls made through each saved configuration, newest first, and the arguments each tool
// was last given in this run. The calls are kept in "history.json" beside the connection store's
// file (the last kLimit per configuration), unless keeping them is turned off; a removed
// configuration's calls go with it. The file is read off the GUI thread; a file, or part of one,
// that cannot be read is kept aside before anything is written, and loadNotice() says where.
class CallHistory : public QObject
{
    Q_OBJECT
public:
    static constexpr int kLimit = 100;
    static constexpr const char *kFileName = "history.json";
    // The setting in the history file; false (or "false") turns keeping the calls off.
    static constexpr const char *kKeepKey = "keepHistory";
    // A larger file is not read: kLimit calls per configuration never come near it.
    static constexpr qint64 kFileSizeLimit = 32 * 1024 * 1024;

    // The history of the store's data folder, made on first use and owned by the store.
    static CallHistory *of(ConnectionStore *store);

    CallHistory(ConnectionStore *store, const QString &folder, QObject *parent = nullptr);
    ~CallHistory() override;

    // False until the file has been read; calls recorded meanwhile are merged in, newest first.
    bool isLoaded() const { return m_loaded; }
    // What could not be read from the file and where it was kept; empty when all was read.
    QString loadNotice() const { return m_loadNotice; }

    QList<CallRecord> calls(const QString &configId) const { return m_calls.value(configId); }
    void record(const QString &configId, CallRecord call);
    // Forgets the configuration's calls, in memory and on disk.
    void clear(const QString &configId);

    bool keeps() const { return m_keep; }
    // Turning it off also removes the calls already written; the calls of this run stay listed.
    void setKeeps(bool keep);
    // Why the last write failed; empty after a good one.
    QString lastError() const { return m_lastError; }
    QString filePath() const;

    // The arguments a tool was last given, in this run only; empty object when none.
    Json lastArguments(const QString &configId, const QString &tool) const;
    void setLastArguments(const QString &configId, const QString &tool, const Json &arguments);
    void forgetLastArguments(const QString &configId, const QString &tool);

    // A `corvanta-cli` command line that makes the same call through the saved configuration,
    // so no secret of the configuration is written into it.
    static QString cliCommand(const QString &configRef, const CallRecord &call, const QString &program = QStringLiteral("corvanta-cli"));
    // The same for a call of this store: the connection by its name when that names it alone,
    // the program by its full path when it is not on PATH but lies in `programDir` (by default
    // beside this program).
    QString commandLine(const QString &configId, const CallRecord &call, const QString &programDir = QString()) const;
    // One word as a POSIX shell reads it back.
    static QString shellQuote(const QString &word);

    struct Loaded;

signals:
    void changed(const QString &configId);
    // The file has been read (see isLoaded, keeps and loadNotice).
    void loaded();

private:
    void adopt(Loaded loaded);
    bool canWrite() const;
    void save(const QString &configId);
    void writeKeep();
    void dropRemovedConfigs();

    ConnectionStore *m_store;
    QString m_path;
    // Null until the file has been read.
    std::shared_ptr<host::KeyValueStore> m_file;
    bool m_loaded = false;
    // False when part of the file could not be read nor kept aside: nothing is written over it.
    bool m_writable = true;
    QString m_loadNotice;
    // What changed before the file was read, written once it is.
    QSet<QString> m_unsaved;
    QSet<QString> m_cleared;
    bool m_keepChosen = false;
    QHash<QString, QList<CallRecord>> m_calls;
    QHash<QString, Json> m_lastArguments;
    QSet<QString> m_seen; // the configurations the store listed last
    bool m_orphansChecked = false;
    bool m_keep = true;
    QString m_lastError;
};

} // namespace corvanta
