#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <optional>

namespace corvanta::host {

// Secrets in the operating system's credential store (Secret Service, Keychain,
// Credential Manager), under the application's service name.
class CredentialStore : public QObject
{
    Q_OBJECT
public:
    struct ReadResult
    {
        enum class Status { Found, NotFound, Failed };
        Status status = Status::NotFound;
        QString value;
        QString error;
    };

    explicit CredentialStore(const QString &service = {}, QObject *parent = nullptr);

    // Reads one entry. NotFound may also mean a locked keyring, so callers never treat it as
    // "delete this secret".
    QCoro::Task<ReadResult> read(const QString &key);

    // Queued in order; failures only change availability.
    void write(const QString &key, const QString &value);
    void remove(const QString &key);

    // True while writes or removals are queued or running.
    bool pending() const { return m_busy || !m_queue.empty(); }
    // Resolves when every queued write and removal has finished.
    QCoro::Task<void> flush();

    // False once the store has been found unreachable: secrets then live only in memory.
    bool isAvailable() const { return m_available; }
    QString unavailableReason() const { return m_reason; }

signals:
    void availabilityChanged(bool available);
    void idle();
    // A queued write has finished; `stored` tells whether the store now holds the value.
    void written(const QString &key, bool stored);

private:
    struct Op
    {
        enum class Kind { Write, Remove } kind;
        QString key;
        QString value;
    };
    void pump();
    void noteFailure(int error, const QString &text);

    QString m_service;
    std::deque<Op> m_queue;
    bool m_busy = false;
    bool m_available = true;
    QString m_reason;
};

} // namespace corvanta::host
