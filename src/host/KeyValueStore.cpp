#include "host/KeyValueStore.h"

#include "core/Json.h"
#include "host/AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace corvanta::host {

namespace {

QString asideName(const QString &folder, const QString &stem)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    return QDir(folder).filePath(stem + QStringLiteral(".unloadable-") + stamp + QStringLiteral(".json"));
}

} // namespace

KeyValueStore::KeyValueStore(const QString &folder) : m_folder(folder.isEmpty() ? appDataDir() : folder)
{
    m_path = QDir(m_folder).filePath(QStringLiteral("storage.json"));
    if (!QDir().mkpath(m_folder)) {
        qWarning("storage: cannot create %s", qPrintable(m_folder));
        return;
    }
    QFile file(m_path);
    if (!file.exists()) {
        m_open = true;
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("storage: cannot read %s: %s", qPrintable(m_path), qPrintable(file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    const auto parsed = parseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_object()) {
        // Keep the damaged file instead of overwriting it with the next write.
        const QString aside = asideName(m_folder, QStringLiteral("storage"));
        if (!QFile::rename(m_path, aside)) {
            qWarning("storage: %s is damaged and cannot be moved aside", qPrintable(m_path));
            return;
        }
        qWarning("storage: %s was damaged; kept as %s", qPrintable(m_path), qPrintable(aside));
        m_open = true;
        return;
    }
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        if (!it.value().is_string())
            continue;
        const QString key = toQString(it.key());
        m_values.insert(key, toQString(it.value().get<std::string>()));
        m_order.append(key);
    }
    m_open = true;
}

std::optional<QString> KeyValueStore::get(const QString &key) const
{
    auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

bool KeyValueStore::set(const QString &key, const QString &value)
{
    if (!m_values.contains(key))
        m_order.append(key);
    m_values.insert(key, value);
    return flush();
}

bool KeyValueStore::remove(const QString &key)
{
    if (!m_values.remove(key))
        return true;
    m_order.removeAll(key);
    return flush();
}

QString KeyValueStore::keepAside(const QString &key) const
{
    const auto value = get(key);
    if (!value || !m_open)
        return {};
    const QString path = asideName(m_folder, key);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(value->toUtf8());
    if (!file.commit())
        return {};
    return path;
}

bool KeyValueStore::flush()
{
    if (!m_open)
        return false;
    Json object = Json::object();
    for (const QString &key : std::as_const(m_order))
        object[toStd(key)] = toStd(m_values.value(key));
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("storage: cannot write %s: %s", qPrintable(m_path), qPrintable(file.errorString()));
        return false;
    }
    const std::string text = dumpJson(object, 2);
    file.write(text.data(), qint64(text.size()));
    if (!file.commit()) {
        qWarning("storage: cannot write %s: %s", qPrintable(m_path), qPrintable(file.errorString()));
        return false;
    }
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

} // namespace corvanta::host
