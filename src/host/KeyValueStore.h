#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace corvanta::host {

// Per-user persistent text values, kept in one JSON file written atomically.
class KeyValueStore
{
public:
    // Opens (or creates) the file in the given folder; appDataDir() when empty.
    explicit KeyValueStore(const QString &folder = {});

    // False when the file could not be read or created: the store then works in memory only.
    bool isOpen() const { return m_open; }
    QString filePath() const { return m_path; }

    std::optional<QString> get(const QString &key) const;
    // Writes the whole file anew. False (and a diagnostic line) when it cannot be written.
    bool set(const QString &key, const QString &value);
    bool remove(const QString &key);

    // Copies the key's current value into a file next to the store, so a value that could not
    // be used is never lost when the key is written anew. Returns the file's path, empty on failure.
    QString keepAside(const QString &key) const;

private:
    bool flush();

    QString m_folder;
    QString m_path;
    bool m_open = false;
    QHash<QString, QString> m_values;
    QStringList m_order;
};

} // namespace corvanta::host
