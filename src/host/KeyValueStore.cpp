#include "host/KeyValueStore.h"

#include "core/JsonParse.h"
#include "host/AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace corvanta::host {

namespace {

constexpr auto kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr auto kPrivateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// The UTC stamp goes down to milliseconds, so copies made at different moments do not collide. The
// stem "storage" gives "storage.unloadable-<stamp>.json".
QString asideName(const QString &folder, const QString &stem)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    return QDir(folder).filePath(stem + QStringLiteral(".unloadable-") + stamp + QStringLiteral(".json"));
}

// An interrupted save leaves the temporary file QSaveFile writes beside the target
// ("storage.json.XXXXXX"); it is never anything but a partial copy.
void removeInterruptedSaves(const QString &folder, const QString &fileName)
{
    // The glob below is only a coarse filter; this pattern decides. "storage.json.aB3dE9" is
    // removed, while "storage.json.bak" stays because its ending is not six characters long.
    const QRegularExpression temporary(QStringLiteral("^") + QRegularExpression::escape(fileName) + QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    const QDir dir(folder);
    for (const QFileInfo &info : dir.entryInfoList({fileName + QStringLiteral(".*")}, QDir::Files | QDir::Hidden)) {
        if (temporary.match(info.fileName()).hasMatch() && !QFile::remove(info.filePath()))
            qWarning("storage: cannot remove the partial save %s", qPrintable(info.filePath()));
    }
}

} // namespace

KeyValueStore::KeyValueStore(const QString &folder, const QString &fileName, qint64 maxBytes)
    : m_folder(folder.isEmpty() ? appDataDir() : folder)
{
    m_path = QDir(m_folder).filePath(fileName);
    if (!QDir().mkpath(m_folder)) {
        m_lastError = QStringLiteral("cannot create the folder ") + m_folder;
        qWarning("storage: %s", qPrintable(m_lastError));
        return;
    }
    QFile::setPermissions(m_folder, kPrivateFolder);
    removeInterruptedSaves(m_folder, fileName);
    QFile file(m_path);
    if (!file.exists()) {
        m_open = true;
        return;
    }
    // Keeps the damaged file instead of overwriting it with the next write.
    const auto moveAside = [&] {
        const QString aside = asideName(m_folder, QFileInfo(fileName).completeBaseName());
        if (!QFile::rename(m_path, aside)) {
            m_lastError = m_path + QStringLiteral(" is damaged and cannot be moved aside");
            qWarning("storage: %s", qPrintable(m_lastError));
            return;
        }
        QFile::setPermissions(aside, kPrivateFile);
        qWarning("storage: %s was damaged; kept as %s", qPrintable(m_path), qPrintable(aside));
        m_keptAside = aside;
        m_open = true;
    };
    if (maxBytes >= 0 && file.size() > maxBytes) {
        moveAside();
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastError = QStringLiteral("cannot read ") + m_path + QStringLiteral(": ") + file.errorString();
        qWarning("storage: %s", qPrintable(m_lastError));
        return;
    }
    // Bounded as well when the file grew since its size was asked (or is no plain file).
    const QByteArray bytes = maxBytes >= 0 ? file.read(maxBytes + 1) : file.readAll();
    file.close();
    if (maxBytes >= 0 && bytes.size() > maxBytes) {
        moveAside();
        return;
    }
    // Our own parser: nlohmann's is quadratic in the members of one ordered object.
    auto parsed = parseJsonText(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_object()) {
        moveAside();
        return;
    }
    m_document = std::move(*parsed);
    m_open = true;
}

KeyValueStore::~KeyValueStore() = default;

std::optional<QString> KeyValueStore::get(const QString &key) const
{
    const Json *value = member(m_document, toStd(key));
    if (!value || !value->is_string())
        return std::nullopt;
    return toQString(value->get<std::string>());
}

QStringList KeyValueStore::keys() const
{
    QStringList out;
    for (const auto &[key, value] : m_document.items())
        out << toQString(key);
    return out;
}

const Json *KeyValueStore::value(const QString &key) const { return member(m_document, toStd(key)); }

QString KeyValueStore::keepFileAside() const
{
    const QString aside = asideName(m_folder, QFileInfo(m_path).completeBaseName());
    if (!QFile::copy(m_path, aside))
        return {};
    QFile::setPermissions(aside, kPrivateFile);
    return aside;
}

bool KeyValueStore::contains(const QString &key) const { return member(m_document, toStd(key)) != nullptr; }

bool KeyValueStore::set(const QString &key, const QString &value)
{
    const std::string k = toStd(key);
    std::string v = toStd(value);
    const Json *current = member(m_document, k);
    // Most changes (a runtime's status, say) leave the saved text as it was.
    if (m_inSync && m_open && current && current->is_string() && current->get_ref<const std::string &>() == v)
        return true;
    // Memory takes the new value before the write, so get() returns it even when flush() fails.
    // `current` must not be used past this point, as the member it points to may have changed or
    // moved.
    m_document[k] = std::move(v);
    m_inSync = false;
    return flush();
}

bool KeyValueStore::remove(const QString &key)
{
    // Removing an absent key needs no write, unless an earlier write failed: then the file is
    // still behind and flush() gets another try.
    if (!m_document.erase(toStd(key)) && m_inSync)
        return true;
    m_inSync = false;
    return flush();
}

std::unique_ptr<QSaveFile> KeyValueStore::saveFile(const QString &path) const
{
    return m_factory ? m_factory(path) : std::make_unique<QSaveFile>(path);
}

QString KeyValueStore::keepAside(const QString &key) const
{
    const Json *value = member(m_document, toStd(key));
    if (!value || !m_open)
        return {};
    const QString path = asideName(m_folder, key);
    // Text is copied as it is, without JSON quotes or escapes; any other value is written as
    // indented JSON.
    const std::string text = value->is_string() ? value->get<std::string>() : dumpJson(*value, 2);
    auto file = saveFile(path);
    if (!file->open(QIODevice::WriteOnly))
        return {};
    file->setPermissions(kPrivateFile);
    // The copy appears under its final name only with commit(). After a short write the file
    // object is dropped uncommitted, so no partial copy is left there.
    if (file->write(text.data(), qint64(text.size())) != qint64(text.size()) || !file->commit())
        return {};
    QFile::setPermissions(path, kPrivateFile);
    return path;
}

bool KeyValueStore::flush()
{
    if (!m_open) {
        // A reason recorded by the constructor is more precise than this general one, so it is
        // kept.
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("cannot open ") + m_path;
        return false;
    }
    auto file = saveFile(m_path);
    // Every failure leaves m_inSync false, so the next set() writes again even if its value equals
    // the one in memory.
    const auto fail = [&](const QString &reason) {
        m_lastError = QStringLiteral("cannot write ") + m_path + QStringLiteral(": ") + reason;
        qWarning("storage: %s", qPrintable(m_lastError));
        return false;
    };
    if (!file->open(QIODevice::WriteOnly))
        return fail(file->errorString());
    // Restricted before any content is written, so the values are not readable by other users
    // while the save is under way.
    file->setPermissions(kPrivateFile);
    const std::string text = dumpJson(m_document, 2);
    if (file->write(text.data(), qint64(text.size())) != qint64(text.size())) {
        // The reason is taken before cancelWriting(), which may change the error state. The
        // previous file stays as it was.
        const QString reason = file->errorString();
        file->cancelWriting();
        return fail(reason);
    }
    if (!file->commit())
        return fail(file->errorString());
    QFile::setPermissions(m_path, kPrivateFile);
    // Set only after commit() has replaced the file; set() and remove() rely on this flag to skip
    // writes.
    m_inSync = true;
    m_lastError.clear();
    return true;
}

} // namespace corvanta::host
