#include "connections/ConnectionStore.h"

#include "connections/Connector.h"

#include "connections/ConnectionHints.h"
#include "core/JsonParse.h"
#include "core/LiveId.h"
#include "host/CredentialStore.h"
#include "host/KeyValueStore.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <array>

namespace corvanta {

namespace {

// Secret fields: kept in the credential store, never in the saved JSON.
struct SecretField
{
    const char *pointer; // JSON Pointer inside a configuration
    const char *suffix; // credential entry: "<config id>:<suffix>"
    bool isObject; // stored as JSON text
};
constexpr std::array<SecretField, 9> kSecretFields = {{
    {"/http/bearerToken", "bearerToken", false},
    {"/http/oauth/tokens", "oauth.tokens", true},
    {"/http/oauth/clientInformation/client_secret", "oauth.clientInformation.client_secret", false},
    // Registrations by issuer hold their client secrets: the whole map is kept as one secret.
    {"/http/oauth/registrations", "oauth.registrations", true},
    {"/http/clientRegistration/clientSecret", "clientRegistration.clientSecret", false},
    // The machine-to-machine modes' secret, private key, assertion and IdP secret.
    {"/http/machine/clientSecret", "machine.clientSecret", false},
    {"/http/machine/privateKey", "machine.privateKey", false},
    {"/http/machine/assertion", "machine.assertion", false},
    {"/http/machine/idpClientSecret", "machine.idpClientSecret", false},
}};

// The same key names the credential entry and indexes m_knownSecrets and m_fileSecrets: id "abc"
// with the tokens field gives "abc:oauth.tokens".
QString secretKey(const QString &configId, const SecretField &field) { return configId + QLatin1Char(':') + QLatin1String(field.suffix); }

// Returns the secret in the form the credential store holds, so values can be compared as text. An
// object field is serialized whatever its type; a plain field that is not a string counts as
// absent.
std::optional<QString> secretText(const Json &config, const SecretField &field)
{
    const Json::json_pointer ptr(field.pointer);
    if (!config.contains(ptr))
        return std::nullopt;
    const Json &value = config.at(ptr);
    if (field.isObject)
        return toQString(dumpJson(value));
    if (value.is_string())
        return toQString(value.get<std::string>());
    return std::nullopt;
}

// Returns false with the configuration unchanged when the text cannot be placed. For the tokens
// field the loop checks /http/oauth and then /http; parents that are missing are created by the
// assignment below.
bool putSecret(Json &config, const SecretField &field, const QString &text)
{
    const Json::json_pointer ptr(field.pointer);
    // Only where the parent objects exist or can be made: never replace a non-object parent.
    for (Json::json_pointer parent = ptr.parent_pointer(); !parent.empty(); parent = parent.parent_pointer())
        if (config.contains(parent) && !config.at(parent).is_object())
            return false;
    if (field.isObject) {
        // Parsed before anything is assigned, so a corrupt entry leaves no half-made parent
        // objects behind.
        auto parsed = parseJson(toStd(text));
        if (!parsed)
            return false;
        config[ptr] = std::move(*parsed);
    } else {
        config[ptr] = toStd(text);
    }
    return true;
}

// Erases only the leaf and leaves its parents: {"http":{"bearerToken":"x"}} becomes {"http":{}}.
void stripSecret(Json &config, const SecretField &field)
{
    const Json::json_pointer ptr(field.pointer);
    if (!config.contains(ptr))
        return;
    Json &parent = config.at(ptr.parent_pointer());
    if (parent.is_object())
        parent.erase(ptr.back());
}

} // namespace

ConnectionStore::ConnectionStore(host::KeyValueStore *storage, host::CredentialStore *credentials, QObject *parent)
    : QObject(parent), m_storage(storage), m_credentials(credentials)
{
    if (m_credentials) {
        QObject::connect(m_credentials, &host::CredentialStore::written, this, &ConnectionStore::secretWritten);
        QObject::connect(m_credentials, &host::CredentialStore::availabilityChanged, this, &ConnectionStore::secretsPersistenceChanged);
    }
}

ConnectionStore::~ConnectionStore() = default;

namespace {
// Reads of credential entries in flight at once, so a long list neither floods the Secret
// Service nor holds up the first frame.
constexpr int kSecretBatch = 16;
// Configurations whose secrets load reads before it completes.
constexpr int kSecretsUpFront = 32;
} // namespace

QCoro::Task<void> ConnectionStore::load()
{
    QList<ConnectionConfig> configs;
    std::optional<QString> activeId;
    const bool present = m_storage && m_storage->isOpen() && m_storage->contains(QLatin1String(kStorageKey));
    const auto raw = present ? m_storage->get(QLatin1String(kStorageKey)) : std::nullopt;
    // Anything that cannot be read as it is gets kept aside before the key is written anew.
    bool keepAside = present && !raw;
    if (raw) {
        auto parsed = parseJsonText(toStd(*raw));
        const Json *version = parsed ? member(*parsed, "version") : nullptr;
        const Json *state = parsed ? member(*parsed, "state") : nullptr;
        if (!parsed || !parsed->is_object()) {
            keepAside = true;
        } else if (version && version->is_number() && version->get<double>() != 0) {
            qCritical("storage: the stored state of \"%s\" could not be migrated (version %s)", kStorageKey, dumpJson(*version).c_str());
            keepAside = true;
        } else if (!state || !state->is_object()) {
            keepAside = true;
        } else {
            if (const Json *list = member(*state, "configs")) {
                if (list->is_array()) {
                    // The parsed value is ours and read no further: records move out of it.
                    for (Json &record : const_cast<Json &>(*list)) {
                        if (record.is_object() && record.contains("id") && record["id"].is_string())
                            configs.append(ConnectionConfig{std::move(record)});
                        else
                            keepAside = true; // not a configuration: dropped, but kept aside first
                    }
                } else {
                    keepAside = true;
                }
            }
            if (const Json *active = member(*state, "activeConfigId"); active && active->is_string())
                activeId = toQString(active->get<std::string>());
        }
    }
    m_loadNotice.reset();
    if (m_storage && !m_storage->keptAside().isEmpty())
        m_loadNotice = QStringLiteral("The storage file could not be read; it was kept as ") + m_storage->keptAside();
    if (keepAside) {
        const QString aside = m_storage->keepAside(QLatin1String(kStorageKey));
        if (!aside.isEmpty())
            m_loadNotice = QStringLiteral("The saved connections could not be loaded; they were kept as ") + aside;
        if (aside.isEmpty()) {
            // Nowhere to keep it: better not to save than to overwrite what the user had.
            qWarning("storage: \"%s\" could not be loaded or kept aside; changes will not be saved", kStorageKey);
            m_canSave = false;
            m_saveError = QStringLiteral("the saved connections could not be loaded or kept aside");
        } else {
            qWarning("storage: \"%s\" could not be loaded; kept as %s", kStorageKey, qPrintable(aside));
        }
    }

    // Secrets the file itself still carries stay there until the credential store holds them.
    m_fileSecrets.clear();
    for (const ConnectionConfig &config : std::as_const(configs))
        for (const SecretField &field : kSecretFields)
            if (const auto text = secretText(config.json, field))
                m_fileSecrets.insert(secretKey(config.id(), field), *text);

    m_configs = std::move(configs);
    m_indexStale = true;
    m_activeConfigId = activeId;
    m_runtimes.clear();
    m_secretsLoaded.clear();

    // The active configuration and the first ones are complete before anyone reads them.
    QStringList first;
    if (m_activeConfigId && config(*m_activeConfigId))
        first.append(*m_activeConfigId);
    for (int i = 0; i < m_configs.size() && first.size() < kSecretsUpFront; ++i)
        if (m_configs[i].id() != m_activeConfigId)
            first.append(m_configs[i].id());
    auto reading = readSecrets(first);
    co_await reading;

    emit changed();
    const auto observers = m_observers;
    for (const auto &[token, observer] : observers)
        if (m_observers.count(token))
            observer(*this);
    loadRemainingSecrets();
}

QCoro::Task<void> ConnectionStore::readSecrets(QStringList ids)
{
    if (!m_credentials) {
        // With nothing to read from, the ids count as loaded at once, so ensureSecrets() and
        // connect() do not wait for them.
        for (const QString &id : ids)
            m_secretsLoaded.insert(id);
        co_return;
    }
    QPointer<ConnectionStore> self(this);
    struct Pending
    {
        QString id;
        const SecretField *field;
        QCoro::Task<host::CredentialStore::ReadResult> read;
    };
    // With three fields this is 16 / 3 = 5 configurations, so at most 15 reads per batch. The
    // lower bound of 1 keeps the loop advancing even if the table grew beyond 16 fields.
    constexpr qsizetype perBatch = std::max<qsizetype>(1, kSecretBatch / qsizetype(kSecretFields.size()));
    for (qsizetype start = 0; start < ids.size(); start += perBatch) {
        std::vector<Pending> reads;
        for (qsizetype i = start; i < ids.size() && i < start + perBatch; ++i) {
            if (m_secretsLoaded.contains(ids[i]))
                continue;
            for (const SecretField &field : kSecretFields)
                reads.push_back({ids[i], &field, m_credentials->read(secretKey(ids[i], field))});
        }
        for (Pending &pending : reads) {
            const auto result = co_await std::move(pending.read);
            if (!self)
                co_return;
            // Looked up again after each wait, since the list may have changed meanwhile and an
            // earlier pointer could dangle.
            ConnectionConfig *target = mutableConfig(pending.id);
            const QString key = secretKey(pending.id, *pending.field);
            if (!target || m_secretsLoaded.contains(pending.id) || m_knownSecrets.contains(key))
                continue; // gone, read meanwhile, or set by the user since
            if (result.status != host::CredentialStore::ReadResult::Status::Found)
                continue; // a secret still carried by the JSON stays, and moves at the next save
            // A value the user typed since loading wins over what the store held.
            const std::optional<QString> loaded =
                m_fileSecrets.contains(key) ? std::optional<QString>(m_fileSecrets.value(key)) : std::nullopt;
            // If the file carried "a" and the record still has "a", the credential store's value
            // replaces it. If the record now has "b", or a field that was absent has been filled
            // in, the record is left alone and a later save writes it out.
            if (secretText(target->json, *pending.field) != loaded)
                continue;
            if (putSecret(target->json, *pending.field, result.value)) {
                m_knownSecrets.insert(key, result.value);
                m_fileSecrets.remove(key);
            }
        }
        // Marked only after all reads of the batch are done, including those that found nothing.
        // From then on saveSecrets() may write a secret that so far exists only in the file.
        for (const Pending &pending : reads)
            m_secretsLoaded.insert(pending.id);
    }
}

void ConnectionStore::loadRemainingSecrets()
{
    QStringList rest;
    for (const ConnectionConfig &c : std::as_const(m_configs))
        if (!m_secretsLoaded.contains(c.id()))
            rest.append(c.id());
    if (rest.isEmpty())
        return;
    // The lambda captures nothing and takes its data as parameters: the closure is destroyed at
    // the end of this statement, while parameters live in the coroutine frame until it finishes.
    // Nobody awaits the task, so exceptions have to be caught inside it.
    [](QPointer<ConnectionStore> self, QStringList ids) -> QCoro::Task<void> {
        try {
            auto reading = self->readSecrets(ids);
            co_await reading;
            if (self) {
                // Observers re-read the records that the late secrets completed.
                emit self->changed();
                const auto observers = self->m_observers;
                for (const auto &[token, observer] : observers)
                    if (self && self->m_observers.count(token))
                        observer(*self);
            }
        } catch (const std::exception &e) {
            qWarning("storage: reading secrets failed: %s", e.what());
        }
    }(QPointer<ConnectionStore>(this), rest);
}

// Takes the id by value because the coroutine may still need it after the caller's string is gone.
// An id that is unknown or already read completes without a wait.
QCoro::Task<void> ConnectionStore::ensureSecrets(QString id)
{
    if (m_secretsLoaded.contains(id) || !config(id))
        co_return;
    const QStringList ids{id};
    auto reading = readSecrets(ids);
    co_await reading;
}

void ConnectionStore::secretWritten(const QString &key, bool stored)
{
    // The file's copy of a secret may go once the credential store holds it.
    if (!stored || !m_fileSecrets.contains(key))
        return;
    // Once the key is gone from here, save() no longer finds a reason to keep the field and strips
    // it from the JSON. The credential store is not written again, as m_knownSecrets already has
    // the value.
    m_fileSecrets.remove(key);
    save();
}

// Rebuilds the index on demand, which is why it is mutable and this method can be const. For ids
// a, b, a the backward loop stores 2, then 1, then overwrites a with 0.
qsizetype ConnectionStore::indexOf(const QString &id) const
{
    // Loading reads every configuration's secrets by id: a scan per lookup made that quadratic.
    if (m_indexStale) {
        m_index.clear();
        m_index.reserve(m_configs.size());
        for (qsizetype i = m_configs.size() - 1; i >= 0; --i)
            m_index.insert(m_configs[i].id(), i); // the first of equal ids wins, as a scan found it
        m_indexStale = false;
    }
    return m_index.value(id, -1);
}

const ConnectionConfig *ConnectionStore::config(const QString &id) const
{
    const qsizetype i = indexOf(id);
    return i < 0 ? nullptr : &m_configs[i];
}

// The pointer goes into m_configs and is good only until the list changes, so it must not be held
// across a co_await or a commit(). Changing the id through it would also leave the index wrong.
ConnectionConfig *ConnectionStore::mutableConfig(const QString &id)
{
    const qsizetype i = indexOf(id);
    return i < 0 ? nullptr : &m_configs[i];
}

const ConnectionConfig *ConnectionStore::activeConfig() const { return m_activeConfigId ? config(*m_activeConfigId) : nullptr; }

ConnectionRuntime ConnectionStore::runtime(const QString &id) const { return m_runtimes.value(id); }

// Tokens only count up, and the ordered map calls observers in the order they subscribed. The
// returned function holds a guarded pointer, so calling it after the store is destroyed, or
// calling it twice, does nothing.
std::function<void()> ConnectionStore::subscribe(std::function<void(const ConnectionStore &)> observer)
{
    const int token = m_nextObserver++;
    m_observers.emplace(token, std::move(observer));
    QPointer<ConnectionStore> self(this);
    return [self, token] {
        if (self)
            self->m_observers.erase(token);
    };
}

void ConnectionStore::commit()
{
    emit changed();
    // Observers may unsubscribe while being called.
    const auto observers = m_observers;
    // Iterating over the copy keeps a callback alive even while it unregisters itself; the check
    // in the live map skips observers that an earlier one has unregistered.
    for (const auto &[token, observer] : observers)
        if (m_observers.count(token))
            observer(*this);
    // Saving comes last, so the write includes what observers changed during the notification.
    save();
}

void ConnectionStore::save()
{
    if (!m_canSave)
        return;
    if (!m_storage || !m_storage->isOpen()) {
        qWarning("storage: unavailable; \"%s\" is kept in memory only", kStorageKey);
        setSaveError(m_storage ? m_storage->lastError() : QStringLiteral("no storage"));
        return;
    }
    Json list = Json::array();
    for (const ConnectionConfig &config : std::as_const(m_configs)) {
        // Stripping works on a copy, so the configuration in memory keeps its secrets for
        // connecting.
        Json stored = config.json;
        for (const SecretField &field : kSecretFields) {
            // An older file's secret stays where it was until the credential store holds it.
            const auto kept = m_fileSecrets.constFind(secretKey(config.id(), field));
            // The field stays in the JSON only while it still equals the text loaded from the
            // file. After the user changes it, the comparison fails and the field is stripped.
            if (kept != m_fileSecrets.cend() && secretText(config.json, field) == *kept)
                continue;
            stripSecret(stored, field);
        }
        list.push_back(std::move(stored));
    }
    Json envelope = {
        {"state", {{"configs", std::move(list)}, {"activeConfigId", m_activeConfigId ? Json(toStd(*m_activeConfigId)) : Json()}}},
        {"version", 0},
    };
    saveSecrets();
    if (m_storage->set(QLatin1String(kStorageKey), toQString(dumpJson(envelope))))
        setSaveError(std::nullopt);
    else
        setSaveError(m_storage->lastError());
}

// Emits only on a real change, so repeated failures with the same message signal once.
void ConnectionStore::setSaveError(const std::optional<QString> &error)
{
    if (m_saveError == error)
        return;
    m_saveError = error;
    emit saveErrorChanged();
}

// Writes only differences between the configurations and m_knownSecrets, so a commit that touches
// no secret causes no credential traffic for entries already known.
void ConnectionStore::saveSecrets()
{
    if (!m_credentials)
        return;
    for (const ConnectionConfig &config : std::as_const(m_configs)) {
        const bool loaded = m_secretsLoaded.contains(config.id());
        for (const SecretField &field : kSecretFields) {
            const QString key = secretKey(config.id(), field);
            const std::optional<QString> value = secretText(config.json, field);
            auto known = m_knownSecrets.find(key);
            if (known == m_knownSecrets.end()) {
                // Unknown entry: write what we have, never delete what we could not read.
                if (!value)
                    continue;
                // Not read yet and unchanged since loading: the credential store may hold a newer value.
                if (!loaded && m_fileSecrets.contains(key) && m_fileSecrets.value(key) == *value)
                    continue;
                m_credentials->write(key, *value);
                // Recorded as soon as the write is issued, so the next save compares against this
                // value and does not issue it again.
                m_knownSecrets.insert(key, value);
            } else if (*known != value) {
                if (value)
                    m_credentials->write(key, *value);
                else
                    m_credentials->remove(key);
                *known = value;
            }
        }
    }
}

std::function<oauth::AuthTracePtr(const QString &, const QString &)> ConnectionStore::authorizationStepTracer()
{
    return [guard = QPointer<ConnectionStore>(this)](const QString &id, const QString &url) {
        auto trace = std::make_shared<oauth::AuthTrace>(url);
        // The trace owns these callbacks: a plain pointer back to it cannot dangle.
        oauth::AuthTrace *raw = trace.get();
        const auto tell = [guard, id, raw](const oauth::AuthStep &step, int) {
            if (!guard)
                return;
            guard->setAuthorizationStep(id, raw->currentStep());
            if (step.verdict == oauth::StepVerdict::Failed)
                guard->noteAuthorizationFailed(id);
        };
        trace->onStepStarted = tell;
        trace->onStepFinished = tell;
        return trace;
    };
}

void ConnectionStore::setAuthorizationStep(const QString &id, const QString &step)
{
    const auto found = m_runtimes.find(id);
    if (found == m_runtimes.end() || found->authorizationStep == step)
        return;
    if (found->status != ConnectionStatus::Connecting && found->status != ConnectionStatus::Authorizing)
        return;
    ConnectionRuntime runtime = *found;
    runtime.authorizationStep = step;
    setRuntime(id, runtime);
}

void ConnectionStore::noteAuthorizationFailed(const QString &id)
{
    const auto found = m_runtimes.find(id);
    if (found == m_runtimes.end() || found->authorizationFailed)
        return;
    if (found->status != ConnectionStatus::Connecting && found->status != ConnectionStatus::Authorizing)
        return;
    ConnectionRuntime runtime = *found;
    runtime.authorizationFailed = true;
    setRuntime(id, runtime);
}

// Runtimes are not part of the saved envelope, but they change through commit() so that observers
// hear of each status step.
void ConnectionStore::setRuntime(const QString &id, const ConnectionRuntime &runtime)
{
    m_runtimes.insert(id, runtime);
    commit();
}

QString ConnectionStore::addConfig(const std::optional<QString> &name)
{
    const QString trimmed = name ? name->trimmed() : QString();
    const QString id = makeConfigId();
    m_configs.append(defaultConnectionConfig(id, trimmed.isEmpty() ? QString::fromLatin1(kDefaultConnectionName) : trimmed));
    m_indexStale = true;
    m_secretsLoaded.insert(id); // nothing stored under a new id
    m_activeConfigId = id;
    commit();
    return id;
}

void ConnectionStore::duplicateConfig(const QString &id)
{
    const ConnectionConfig *source = config(id);
    if (!source)
        return;
    ConnectionConfig copy = *source;
    const QString newId = makeConfigId();
    // A new id gives the copy credential entries of its own. A bearer token present in the source
    // is copied too, and the commit below stores it under the new id.
    copy.json["id"] = toStd(newId);
    copy.json["name"] = toStd(source->name() + QStringLiteral(" (copy)"));
    // The server description and the OAuth material belong to the original's own connection
    // attempts, so the copy starts without them.
    copy.json.erase("info");
    if (copy.json.contains("http") && copy.json["http"].is_object())
        copy.json["http"].erase("oauth");
    m_configs.append(std::move(copy));
    m_indexStale = true;
    m_secretsLoaded.insert(newId);
    m_activeConfigId = newId;
    commit();
}

void ConnectionStore::updateConfig(const QString &id, const Json &patch)
{
    ConnectionConfig *target = mutableConfig(id);
    if (!target || !patch.is_object())
        return;
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.key() == "id")
            continue; // the id names the record; it is not patched
        // Replaces whole top-level members without merging: a patch with "http" must carry every
        // http field that is to survive. A null value is stored as null and does not delete the
        // key.
        target->json[it.key()] = it.value();
    }
    commit();
}

void ConnectionStore::setConnector(Connector *connector) { m_connector = connector; }

Connector *ConnectionStore::connector() const { return m_connector.data(); }

void ConnectionStore::removeConfig(const QString &id)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    const ConnectionRuntime rt = runtime(id);
    if (rt.connectionId && m_connector) {
        // Started, not awaited; closing never fails.
        [](QPointer<Connector> connector, QString connectionId) -> QCoro::Task<void> {
            try {
                auto closing = connector->closeConnection(connectionId);
                co_await closing;
            } catch (...) {
                // Closing is best effort: the connection is gone from the store either way.
            }
        }(m_connector, *rt.connectionId);
    }
    m_configs.removeAt(index);
    m_indexStale = true;
    m_runtimes.remove(id);
    m_secretsLoaded.remove(id);
    if (m_activeConfigId == id)
        m_activeConfigId = m_configs.isEmpty() ? std::nullopt : std::optional<QString>(m_configs.first().id());
    if (m_credentials) {
        for (const SecretField &field : kSecretFields) {
            const QString key = secretKey(id, field);
            m_credentials->remove(key);
            m_knownSecrets.remove(key);
            m_fileSecrets.remove(key);
        }
    }
    commit();
}

void ConnectionStore::restoreConfig(const ConnectionConfig &config, qsizetype index, bool makeActive)
{
    const QString id = config.id();
    if (id.isEmpty() || this->config(id))
        return;
    // An index outside the list is pulled to its nearest end: in a list of three, 10 inserts at 3
    // and -1 inserts at 0.
    m_configs.insert(std::clamp<qsizetype>(index, 0, m_configs.size()), config);
    m_indexStale = true;
    m_runtimes.remove(id);
    if (makeActive)
        m_activeConfigId = id;
    commit();
}

QList<QString> ConnectionStore::addConfigs(const QList<Json> &patches)
{
    QList<QString> ids;
    for (const Json &patch : patches) {
        const QString id = makeConfigId();
        ConnectionConfig config = defaultConnectionConfig(id, QString::fromLatin1(kDefaultConnectionName));
        // A patch that is not an object still yields a configuration with plain defaults, so the
        // returned ids match the patches one to one.
        if (patch.is_object())
            for (auto it = patch.begin(); it != patch.end(); ++it)
                if (it.key() != "id")
                    config.json[it.key()] = it.value();
        m_configs.append(std::move(config));
        ids.append(id);
        m_indexStale = true;
    }
    // Without patches the active configuration stays as it is and nothing is notified or saved.
    if (ids.isEmpty())
        return ids;
    m_activeConfigId = ids.first();
    commit();
    return ids;
}

void ConnectionStore::setOAuth(ConnectionConfig &target, const Json &oauth)
{
    // Keeps the other http members, such as a bearer token. Where http is missing or not an
    // object, a new object takes its place.
    Json http = target.json.contains("http") && target.json["http"].is_object() ? target.json["http"] : Json::object();
    http["oauth"] = oauth;
    target.json["http"] = std::move(http);
}

void ConnectionStore::applyOutcome(ConnectionConfig &target, const ConnectResult &result)
{
    if (result.oauth)
        setOAuth(target, *result.oauth);
    target.json["info"] = Json{
        {"serverInfo", result.serverInfo},
        {"capabilities", result.capabilities},
        {"instructions", result.instructions ? Json(toStd(*result.instructions)) : Json()},
        {"protocolVersion", result.protocolVersion.isEmpty() ? Json() : Json(toStd(result.protocolVersion))},
        {"testedAt", QDateTime::currentMSecsSinceEpoch()},
    };
}

bool ConnectionStore::recordOutcome(const QString &id, const ConnectResult &result)
{
    ConnectionConfig *target = mutableConfig(id);
    if (!target)
        return false;
    applyOutcome(*target, result);
    commit();
    return true;
}

void ConnectionStore::recordOAuth(const QString &id, const Json &oauth)
{
    ConnectionConfig *target = mutableConfig(id);
    if (!target)
        return;
    setOAuth(*target, oauth);
    commit();
}

void ConnectionStore::setActiveConfig(const QString &id)
{
    // The id is stored unchecked; while no configuration has it, activeConfig() returns null.
    m_activeConfigId = id;
    commit();
}

QCoro::Task<void> ConnectionStore::connect(QString id)
{
    if (!config(id) || !m_connector)
        co_return;
    QPointer<ConnectionStore> self(this);
    // A connection the server ended is still registered for its log; it goes now.
    if (const auto previous = runtime(id).connectionId; previous) {
        try {
            auto closing = m_connector->closeConnection(*previous);
            co_await closing;
        } catch (...) {
            // Closing is best effort: the runtime is reset either way.
        }
        if (!self || !config(id))
            co_return;
    }
    if (!m_secretsLoaded.contains(id)) {
        auto reading = ensureSecrets(id);
        co_await reading;
        if (!self || !config(id))
            co_return;
    }
    const ConnectionConfig snapshot = *config(id);
    m_activeConfigId = id;
    ConnectionRuntime connecting;
    connecting.status = ConnectionStatus::Connecting;
    setRuntime(id, connecting);

    std::optional<ConnectResult> result;
    QString failure;
    QString hint;
    try {
        std::function<void()> authorizing = [self, id] {
            if (!self)
                return;
            ConnectionRuntime rt = self->runtime(id);
            rt.status = ConnectionStatus::Authorizing;
            self->setRuntime(id, rt);
        };
        if (!m_connector)
            throw Error(QStringLiteral("Not connected"));
        auto attempt = m_connector->connectConfig(snapshot, std::move(authorizing));
        result = co_await attempt;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        if (failure.isEmpty())
            failure = QStringLiteral("Error");
        hint = connectionHint(snapshot, e);
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    if (!self)
        co_return;

    {
        if (!result) {
            ConnectionRuntime failed;
            failed.status = ConnectionStatus::Error;
            failed.error = failure;
            failed.authorizationFailed = runtime(id).authorizationFailed;
            if (!hint.isEmpty())
                failed.hint = hint;
            setRuntime(id, failed);
            co_return;
        }
        ConnectionConfig *target = mutableConfig(id);
        if (!target) {
            // Removed while connecting: the new connection has no owner, so it is closed.
            m_runtimes.remove(id);
            if (m_connector) {
                try {
                    auto closing = m_connector->closeConnection(result->connectionId);
                    co_await closing;
                } catch (...) {
                    // Best effort: nothing owns this connection any more.
                }
            }
            co_return;
        }
        applyOutcome(*target, *result);
        ConnectionRuntime connected;
        connected.connectionId = result->connectionId;
        connected.status = ConnectionStatus::Connected;
        connected.serverInfo = result->serverInfo;
        connected.capabilities = result->capabilities;
        connected.instructions = result->instructions;
        connected.protocolVersion = result->protocolVersion;
        setRuntime(id, connected);
        followServerInfo(id, result->connectionId);
    }
}

void ConnectionStore::followServerInfo(const QString &id, const QString &connectionId)
{
    const auto live = m_connector ? m_connector->find(connectionId) : nullptr;
    if (!live)
        return;
    QPointer<ConnectionStore> self(this);
    std::weak_ptr<LiveConnection> weak = live;
    // Listeners run inside the log's append, in the middle of a request: the runtime changes a turn later.
    live->log.subscribe([self, id, connectionId, weak](const EventRecord &) {
        const auto c = weak.lock();
        if (!self || !c || self->runtime(id).connectionId != connectionId || self->runtime(id).serverInfo == c->serverInfo)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, id, connectionId, weak] {
                const auto c = weak.lock();
                if (!self || !c)
                    return;
                ConnectionRuntime rt = self->runtime(id);
                if (rt.connectionId != connectionId || rt.serverInfo == c->serverInfo)
                    return;
                rt.serverInfo = c->serverInfo;
                // The kept snapshot names the server as it now names itself.
                if (ConnectionConfig *target = self->mutableConfig(id);
                    target && target->json.contains("info") && target->json["info"].is_object())
                    target->json["info"]["serverInfo"] = c->serverInfo;
                self->setRuntime(id, rt);
            },
            Qt::QueuedConnection);
    });
}

QCoro::Task<void> ConnectionStore::disconnect()
{
    if (!m_activeConfigId)
        co_return;
    const QString id = *m_activeConfigId;
    const ConnectionRuntime rt = runtime(id);
    QPointer<ConnectionStore> self(this);
    if (rt.connectionId && m_connector) {
        try {
            auto closing = m_connector->closeConnection(*rt.connectionId);
            co_await closing;
        } catch (...) {
            // Closing is best effort: the runtime is reset either way.
        }
    }
    if (!self)
        co_return;
    setRuntime(id, ConnectionRuntime{});
}

void ConnectionStore::markDisconnected(const std::optional<QString> &error)
{
    if (!m_activeConfigId)
        return;
    ConnectionRuntime rt;
    // An empty message counts as no error and gives a plain disconnected state. Either way the
    // fresh runtime drops the connection id.
    if (error && !error->isEmpty()) {
        rt.status = ConnectionStatus::Error;
        rt.error = error;
    }
    setRuntime(*m_activeConfigId, rt);
}

void ConnectionStore::markServerClosed(const QString &connectionId, const QString &message)
{
    for (auto it = m_runtimes.begin(); it != m_runtimes.end(); ++it) {
        // Only a connected runtime is changed, so a late or repeated notice for the same
        // connection has no further effect.
        if (it->connectionId != connectionId || it->status != ConnectionStatus::Connected)
            continue;
        ConnectionRuntime closed;
        closed.status = ConnectionStatus::Error;
        closed.error = message;
        closed.connectionId = connectionId;
        // The loop ends right after this call, since the commit inside runs observers that may
        // alter m_runtimes and invalidate the iterator.
        setRuntime(it.key(), closed);
        return;
    }
}

// Also false with open storage if loading found unreadable state that could not be kept aside,
// because saving is then switched off.
bool ConnectionStore::isPersistent() const { return m_canSave && m_storage && m_storage->isOpen(); }

bool ConnectionStore::secretsPersistent() const { return m_credentials && m_credentials->isAvailable(); }

} // namespace corvanta
