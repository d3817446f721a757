#pragma once

#include "core/Json.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QSaveFile;

namespace corvanta::host {

// Per-user persistent text values, kept in one JSON file written atomically.
class KeyValueStore
{
public:
    static constexpr const char *kFileName = "storage.json";
    // Opens (or creates) the file in the given folder (appDataDir() when empty). A file that cannot
    // be read as a JSON object, or is larger than maxBytes (when not negative), is moved aside
    // and the store starts empty.
    explicit KeyValueStore(const QString &folder = {}, const QString &fileName = QString::fromLatin1(kFileName), qint64 maxBytes = -1);
    ~KeyValueStore();

    // False when the file could not be read or created: the store then works in memory only.
    bool isOpen() const { return m_open; }
    QString filePath() const { return m_path; }

    // The key's text; none when absent or when the file holds something other than text there.
    std::optional<QString> get(const QString &key) const;
    // True when the file holds the key, whatever its value.
    bool contains(const QString &key) const;
    // Writes the whole file anew, unless it already holds exactly this. False (and a diagnostic
    // line) when it cannot be written; lastError() then says why.
    bool set(const QString &key, const QString &value);
    bool remove(const QString &key);
    // Why the last write failed; empty once a write succeeded.
    QString lastError() const { return m_lastError; }

    // Every key the file holds.
    QStringList keys() const;
    // The key's value as the file holds it, whatever its type; null when absent.
    const Json *value(const QString &key) const;

    // Where the file was moved at opening because it could not be read; empty when it was not.
    QString keptAside() const { return m_keptAside; }
    // Copies the whole file as it is on disk next to it, for a file only part of which could be
    // used. Returns the copy's path, empty on failure.
    QString keepFileAside() const;

    // Copies the key's current value into a file next to the store, so a value that could not
    // be used is never lost when the key is written anew. Returns the file's path, empty on failure.
    QString keepAside(const QString &key) const;

    // How the file is written; tests hand in a device that fails.
    using SaveFileFactory = std::function<std::unique_ptr<QSaveFile>(const QString &path)>;
    void setSaveFileFactory(SaveFileFactory factory) { m_factory = std::move(factory); }

private:
    bool flush();
    std::unique_ptr<QSaveFile> saveFile(const QString &path) const;

    QString m_folder;
    QString m_path;
    QString m_keptAside;
    bool m_open = false;
    // The whole file: members that are not text stay as they were.
    Json m_document = Json::object();
    // The file on disk holds m_document.
    bool m_inSync = true;
    QString m_lastError;
    SaveFileFactory m_factory;
};

} // namespace corvanta::host
