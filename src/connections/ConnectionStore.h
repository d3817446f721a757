#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/ConnectionRuntime.h"
#include "core/Error.h"
#include "oauth/AuthTrace.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>

namespace corvanta {

namespace host {
class KeyValueStore;
class CredentialStore;
} // namespace host

class Connector;

// The single state container of saved connections, the active one and their runtimes.
// Every change notifies observers and is saved at once.
class ConnectionStore : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kStorageKey = "corvanta-connections";

    ConnectionStore(host::KeyValueStore *storage, host::CredentialStore *credentials, QObject *parent = nullptr);
    ~ConnectionStore() override;

    // Reads the saved state; once, before anything reads the store. The secrets of the active
    // configuration and of the first ones in the list are read before it completes, the rest
    // in bounded batches afterwards (see ensureSecrets).
    QCoro::Task<void> load();
    // Completes when the configuration's secrets have been read from the credential store.
    QCoro::Task<void> ensureSecrets(QString id);
    bool secretsLoaded(const QString &id) const { return m_secretsLoaded.contains(id); }

    // Where connect and disconnect go (see Connector::attach); without one, connect does nothing.
    void setConnector(Connector *connector);
    Connector *connector() const;

    // Where the saved state lives; other per-user files of the app sit beside it.
    host::KeyValueStore *storage() const { return m_storage; }

    const QList<ConnectionConfig> &configs() const { return m_configs; }
    std::optional<QString> activeConfigId() const { return m_activeConfigId; }
    const ConnectionConfig *config(const QString &id) const;
    // The active configuration, or null when the active id names none.
    const ConnectionConfig *activeConfig() const;
    ConnectionRuntime runtime(const QString &id) const;
    const QHash<QString, ConnectionRuntime> &runtimes() const { return m_runtimes; }

    // Observers run after every change; the returned function unregisters.
    std::function<void()> subscribe(std::function<void(const ConnectionStore &)> observer);

    QString addConfig(const std::optional<QString> &name = std::nullopt);
    void duplicateConfig(const QString &id);
    void updateConfig(const QString &id, const Json &patch);
    void removeConfig(const QString &id);
    // Puts a removed configuration back at its former place, secrets included; its connection
    // stays closed. Does nothing when its id is in use again.
    void restoreConfig(const ConnectionConfig &config, qsizetype index, bool makeActive);
    // Appends new configurations, each the defaults overlaid with one patch, in one change;
    // the first becomes active. Returns the new ids.
    QList<QString> addConfigs(const QList<Json> &patches);
    void setActiveConfig(const QString &id);
    // The authorization step a connecting configuration waits for; ignored once it is not connecting.
    void setAuthorizationStep(const QString &id, const QString &step);
    // A step of a connecting configuration's authorization failed: its error will say so.
    void noteAuthorizationFailed(const QString &id);
    // For the connector's settings: records each authorization and keeps its configuration's step.
    std::function<oauth::AuthTracePtr(const QString &configId, const QString &serverUrl)> authorizationStepTracer();
    // OAuth material a live connection obtained later (more scope, a refresh).
    void recordOAuth(const QString &id, const Json &oauth);
    // Writes what a successful attempt learned (server description, OAuth material) into the
    // configuration as it is now; false when the configuration is gone.
    bool recordOutcome(const QString &id, const ConnectResult &result);

    QCoro::Task<void> connect(QString id);
    QCoro::Task<void> disconnect();
    void markDisconnected(const std::optional<QString> &error = std::nullopt);
    // The server ended a live connection by itself: its configuration shows the error, and keeps
    // the connection id so that the connection's log stays readable until the next connect.
    void markServerClosed(const QString &connectionId, const QString &message);

    // False when changes cannot be kept across a restart (no storage file).
    bool isPersistent() const;
    // Why the last save failed; none once a save succeeds. Changes stay applied in memory.
    std::optional<QString> saveError() const { return m_saveError; }
    // What of the saved state could not be loaded and where it was kept; none when all was.
    std::optional<QString> loadNotice() const { return m_loadNotice; }
    // False when secrets cannot be kept in the credential store and live only for this session.
    bool secretsPersistent() const;

signals:
    void changed();
    void saveErrorChanged();
    // The credential store became reachable or unreachable (see secretsPersistent).
    void secretsPersistenceChanged();

private:
    void commit();
    void save();
    void setSaveError(const std::optional<QString> &error);
    void saveSecrets();
    QCoro::Task<void> readSecrets(QStringList ids);
    void loadRemainingSecrets();
    void secretWritten(const QString &key, bool ok);
    void setRuntime(const QString &id, const ConnectionRuntime &runtime);
    // Keeps the runtime's server name and version as the live connection learns them from results.
    void followServerInfo(const QString &id, const QString &connectionId);
    static void applyOutcome(ConnectionConfig &target, const ConnectResult &result);
    static void setOAuth(ConnectionConfig &target, const Json &oauth);
    ConnectionConfig *mutableConfig(const QString &id);
    // Position of the configuration with that id, or -1.
    qsizetype indexOf(const QString &id) const;

    host::KeyValueStore *m_storage;
    host::CredentialStore *m_credentials;
    QPointer<Connector> m_connector;
    QList<ConnectionConfig> m_configs;
    // id → position in m_configs, rebuilt after the list changes shape.
    mutable QHash<QString, qsizetype> m_index;
    mutable bool m_indexStale = true;
    std::optional<QString> m_activeConfigId;
    QHash<QString, ConnectionRuntime> m_runtimes;
    std::map<int, std::function<void(const ConnectionStore &)>> m_observers;
    int m_nextObserver = 0;
    bool m_canSave = true;
    // What the credential store is known to hold, per entry; an entry without a value here is
    // unknown (a read that came back empty or failed) and is never deleted on that basis.
    QHash<QString, std::optional<QString>> m_knownSecrets;
    // Configurations whose credential entries have been read.
    QSet<QString> m_secretsLoaded;
    // Secrets the stored JSON itself carries (an older format): they stay in the file until the
    // credential store has confirmed it holds them.
    QHash<QString, QString> m_fileSecrets;
    std::optional<QString> m_saveError;
    std::optional<QString> m_loadNotice;
};

} // namespace corvanta
