#pragma once

#include <QSaveFile>

#include <functional>
#include <memory>

namespace corvanta::test {

// A save file on a device that fills up: writes fail with ENOSPC's text once `capacity` bytes
// have been taken, the way a full disk answers.
class FailingSaveFile : public QSaveFile
{
public:
    FailingSaveFile(const QString &name, qint64 capacity) : QSaveFile(name), m_left(capacity) { }

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        if (len > m_left) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        m_left -= len;
        return QSaveFile::writeData(data, len);
    }

private:
    qint64 m_left;
};

// A factory for KeyValueStore::setSaveFileFactory.
inline std::function<std::unique_ptr<QSaveFile>(const QString &)> failingSaveFiles(qint64 capacity)
{
    return [capacity](const QString &path) { return std::make_unique<FailingSaveFile>(path, capacity); };
}

} // namespace corvanta::test
