#include "connections/CallHistory.h"

#include "connections/ConnectionStore.h"
#include "core/JsonParse.h"
#include "host/AppPaths.h"
#include "host/KeyValueStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

namespace corvanta {

namespace {
// The line break keeps id and tool apart and lets dropRemovedConfigs() find an id's entries by
// prefix.
QString argumentsKey(const QString &configId, const QString &tool) { return configId + QLatin1Char('\n') + tool; }
} // namespace

Json CallRecord::toJson() const
{
    Json out = {{"tool", toStd(tool)}, {"arguments", arguments}, {"time", toStd(time.toUTC().toString(Qt::ISODateWithMs))},
        {"durationMs", durationMs}, {"outcome", toStd(outcomeText(outcome))}};
    if (!error.isEmpty())
        out["error"] = toStd(error);
    return out;
}

// Tool, time and outcome are required, and a record without them is refused as a whole; the other
// members fall back to their defaults.
std::optional<CallRecord> CallRecord::fromJson(const Json &value)
{
    const auto tool = stringMember(value, "tool");
    const auto time = stringMember(value, "time");
    const auto outcome = stringMember(value, "outcome");
    if (!tool || !time || !outcome)
        return std::nullopt;
    CallRecord call;
    call.tool = toQString(*tool);
    call.time = QDateTime::fromString(toQString(*time), Qt::ISODateWithMs);
    if (!call.time.isValid())
        return std::nullopt;
    // Anything but an object leaves the default empty object, so cliCommand() can walk the
    // members.
    if (const Json *arguments = member(value, "arguments"); arguments && arguments->is_object())
        call.arguments = *arguments;
    if (const Json *duration = member(value, "durationMs"); duration && duration->is_number())
        call.durationMs = duration->get<qint64>();
    // An outcome text that is not known reads as Failed.
    if (*outcome == "ok")
        call.outcome = Outcome::Ok;
    else if (*outcome == "isError")
        call.outcome = Outcome::ToolError;
    else
        call.outcome = Outcome::Failed;
    call.error = toQString(stringMember(value, "error").value_or(std::string()));
    return call;
}

QString CallRecord::outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ok:
        return QStringLiteral("ok");
    case Outcome::ToolError:
        return QStringLiteral("isError");
    case Outcome::Failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("failed");
}

// The history is found again as a direct child of the store, so the new object must get the store
// as its parent; that also ties its lifetime to the store.
CallHistory *CallHistory::of(ConnectionStore *store)
{
    if (auto *existing = store->findChild<CallHistory *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    const QString folder = store->storage() ? QFileInfo(store->storage()->filePath()).absolutePath() : QString();
    return new CallHistory(store, folder, store);
}

struct CallHistory::Loaded
{
    std::shared_ptr<host::KeyValueStore> file;
    QHash<QString, QList<CallRecord>> calls;
    bool keep = true;
    bool writable = true;
    QString notice;
};

namespace {

// Runs on the thread pool: touches only the file and what it returns.
CallHistory::Loaded readHistory(const QString &folder)
{
    CallHistory::Loaded out;
    out.file = std::make_shared<host::KeyValueStore>(folder, QString::fromLatin1(CallHistory::kFileName), CallHistory::kFileSizeLimit);
    if (!out.file->keptAside().isEmpty())
        out.notice = QStringLiteral("The call history could not be read; the file was kept as ") + out.file->keptAside();
    bool damaged = false;
    for (const QString &key : out.file->keys()) {
        const Json *value = out.file->value(key);
        if (key == QLatin1String(CallHistory::kKeepKey)) {
            if (value->is_boolean())
                out.keep = value->get<bool>();
            else if (value->is_string() && (*value == "false" || *value == "true"))
                out.keep = *value == "true";
            else
                damaged = true;
            continue;
        }
        // Each configuration's calls are the text of a list; a list itself is taken as well.
        std::optional<Json> parsed;
        const Json *list = value;
        if (value->is_string()) {
            parsed = parseJsonText(value->get_ref<const std::string &>());
            list = parsed ? &*parsed : nullptr;
        }
        if (!list || !list->is_array()) {
            damaged = true;
            continue;
        }
        QList<CallRecord> calls;
        for (const Json &entry : *list) {
            if (calls.size() == CallHistory::kLimit)
                break;
            if (auto call = CallRecord::fromJson(entry))
                calls.append(std::move(*call));
            else
                damaged = true;
        }
        out.calls.insert(key, std::move(calls));
    }
    if (damaged) {
        const QString aside = out.file->keepFileAside();
        if (aside.isEmpty()) {
            out.writable = false;
            out.notice =
                QStringLiteral("Part of the call history could not be read nor kept aside, so no calls are saved: ") + out.file->filePath();
        } else {
            out.notice = QStringLiteral("Part of the call history could not be read; the file was kept as ") + aside;
        }
    }
    return out;
}

} // namespace

CallHistory::CallHistory(ConnectionStore *store, const QString &folder, QObject *parent)
    : QObject(parent), m_store(store), m_path(QDir(folder.isEmpty() ? host::appDataDir() : folder).filePath(QString::fromLatin1(kFileName)))
{
    auto *watcher = new QFutureWatcher<Loaded>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        try {
            adopt(watcher->future().takeResult());
        } catch (const std::exception &e) {
            Loaded failed;
            failed.writable = false;
            failed.notice = QStringLiteral("The call history could not be read: ") + QString::fromUtf8(e.what());
            adopt(std::move(failed));
        }
    });
    watcher->setFuture(QtConcurrent::run([folder] { return readHistory(folder); }));
    if (m_store) {
        connect(m_store, &ConnectionStore::changed, this, &CallHistory::dropRemovedConfigs);
        dropRemovedConfigs();
    }
}

CallHistory::~CallHistory() = default;

QString CallHistory::filePath() const { return m_path; }

void CallHistory::adopt(Loaded result)
{
    m_file = std::move(result.file);
    m_writable = result.writable && m_file;
    m_loadNotice = result.notice;
    if (!m_keepChosen)
        m_keep = result.keep;
    QSet<QString> touched(m_unsaved);
    for (auto it = result.calls.begin(); it != result.calls.end(); ++it) {
        if (m_cleared.contains(it.key()))
            continue;
        // Calls recorded while the file was read are newer.
        QList<CallRecord> &calls = m_calls[it.key()];
        calls.append(std::move(it.value()));
        while (calls.size() > kLimit)
            calls.removeLast();
        touched.insert(it.key());
    }
    m_loaded = true;
    if (m_keepChosen)
        writeKeep();
    if (canWrite())
        for (const QString &id : std::as_const(m_cleared))
            if (m_file->contains(id) && !m_file->remove(id))
                m_lastError = m_file->lastError();
    for (const QString &id : std::as_const(m_unsaved))
        save(id);
    m_cleared.clear();
    m_unsaved.clear();
    if (m_store)
        dropRemovedConfigs();
    for (const QString &id : std::as_const(touched))
        emit changed(id);
    emit loaded();
}

bool CallHistory::canWrite() const { return m_loaded && m_writable && m_file; }

void CallHistory::record(const QString &configId, CallRecord call)
{
    QList<CallRecord> &calls = m_calls[configId];
    calls.prepend(std::move(call));
    while (calls.size() > kLimit)
        calls.removeLast();
    // Saving comes before the signal, so a listener that asks for lastError() sees the result of
    // this write.
    save(configId);
    emit changed(configId);
}

void CallHistory::clear(const QString &configId)
{
    m_calls.remove(configId);
    if (!m_loaded) {
        m_unsaved.remove(configId);
        m_cleared.insert(configId);
    } else if (canWrite() && m_file->contains(configId) && !m_file->remove(configId)) {
        m_lastError = m_file->lastError();
    }
    emit changed(configId);
}

void CallHistory::setKeeps(bool keep)
{
    if (keep == m_keep)
        return;
    m_keep = keep;
    m_keepChosen = true;
    if (m_loaded)
        writeKeep();
    for (auto it = m_calls.cbegin(); it != m_calls.cend(); ++it)
        emit changed(it.key());
}

void CallHistory::writeKeep()
{
    if (!canWrite())
        return;
    bool ok = true;
    if (m_keep) {
        ok = m_file->remove(QString::fromLatin1(kKeepKey));
        for (auto it = m_calls.cbegin(); it != m_calls.cend(); ++it)
            save(it.key());
    } else {
        for (const QString &key : m_file->keys())
            if (key != QLatin1String(kKeepKey))
                ok = m_file->remove(key) && ok;
        ok = m_file->set(QString::fromLatin1(kKeepKey), QStringLiteral("false")) && ok;
    }
    m_lastError = ok ? QString() : m_file->lastError();
}

void CallHistory::save(const QString &configId)
{
    if (!m_keep)
        return;
    if (!m_loaded) {
        m_unsaved.insert(configId);
        return;
    }
    if (!canWrite())
        return;
    Json list = Json::array();
    for (const CallRecord &call : m_calls.value(configId))
        list.push_back(call.toJson());
    m_lastError = m_file->set(configId, toQString(dumpJson(list))) ? QString() : m_file->lastError();
}

void CallHistory::dropRemovedConfigs()
{
    QSet<QString> present;
    for (const ConnectionConfig &config : m_store->configs())
        present.insert(config.id());
    // Configurations seen in the store and gone since; and once the store lists any and the file
    // has been read, calls of configurations it does not know (removed while the history was
    // not looking).
    QSet<QString> gone = m_seen - present;
    if (!m_orphansChecked && m_loaded && !present.isEmpty()) {
        m_orphansChecked = true;
        if (m_file)
            for (const QString &key : m_file->keys())
                if (key != QLatin1String(kKeepKey) && !present.contains(key))
                    gone.insert(key);
        for (auto it = m_calls.cbegin(); it != m_calls.cend(); ++it)
            if (!present.contains(it.key()))
                gone.insert(it.key());
    }
    m_seen = present;
    for (const QString &id : std::as_const(gone)) {
        clear(id);
        for (auto it = m_lastArguments.begin(); it != m_lastArguments.end();) {
            if (it.key().startsWith(id + QLatin1Char('\n')))
                it = m_lastArguments.erase(it);
            else
                ++it;
        }
    }
}

Json CallHistory::lastArguments(const QString &configId, const QString &tool) const
{
    return m_lastArguments.value(argumentsKey(configId, tool), Json::object());
}

void CallHistory::setLastArguments(const QString &configId, const QString &tool, const Json &arguments)
{
    m_lastArguments.insert(argumentsKey(configId, tool), arguments);
}

void CallHistory::forgetLastArguments(const QString &configId, const QString &tool)
{
    m_lastArguments.remove(argumentsKey(configId, tool));
}

QString CallHistory::shellQuote(const QString &word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:@%+,-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    // Nothing can be escaped inside single quotes, so a quote closes the text, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'. An empty word does not match the pattern
    // and comes out as ''.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString CallHistory::cliCommand(const QString &configRef, const CallRecord &call, const QString &program)
{
    QStringList words = {program, QStringLiteral("--config"), configRef, QStringLiteral("tools/call"), call.tool};
    // Values go as JSON, so a text that looks like a number stays a text.
    for (const auto &[key, value] : call.arguments.items())
        words << toQString(key) + QLatin1Char('=') + toQString(dumpJson(value));
    QStringList quoted;
    for (const QString &word : words)
        quoted << shellQuote(word);
    return quoted.join(QLatin1Char(' '));
}

} // namespace corvanta

namespace corvanta {

QString CallHistory::commandLine(const QString &configId, const CallRecord &call, const QString &programDir) const
{
    // The CLI takes an id first, then a name that only one connection has.
    QString ref = configId;
    if (m_store) {
        const ConnectionConfig *config = m_store->config(configId);
        const QString name = config ? config->name() : QString();
        int sharing = 0;
        for (const ConnectionConfig &other : m_store->configs())
            sharing += other.name() == name || other.id() == name;
        if (!name.isEmpty() && sharing == 1)
            ref = name;
    }
    QString program = QStringLiteral("corvanta-cli");
    const QString beside = QDir(programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir).filePath(program);
    if (QStandardPaths::findExecutable(program).isEmpty() && QFileInfo(beside).isExecutable())
        program = beside;
    return cliCommand(ref, call, program);
}

} // namespace corvanta
