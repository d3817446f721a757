/*
 * Reads, writes and removes secrets through QtKeychain jobs. Writes and removals share a queue
 * that pump() works through one job at a time, each finished job starting the next. Reads bypass
 * the queue, so one may run before an earlier write has landed unless flush() is awaited first. A
 * failure of the backend itself marks the store unavailable for good: later reads fail at once and
 * queued work is dropped.
 */
#include "host/CredentialStore.h"

#include "host/AppPaths.h"

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

namespace corvanta::host {

CredentialStore::CredentialStore(const QString &service, QObject *parent)
    : QObject(parent), m_service(service.isEmpty() ? QString::fromLatin1(kAppIdentifier) : service)
{ }

void CredentialStore::noteFailure(int error, const QString &text)
{
    // Only a missing or refusing backend makes the store unreachable; a single failed entry does not.
    if (error != QKeychain::NoBackendAvailable && error != QKeychain::AccessDenied && error != QKeychain::AccessDeniedByUser
        && error != QKeychain::OtherError)
        return;
    // The reason follows the latest such failure, but the signal is sent only on the first.
    m_reason = text;
    if (m_available) {
        m_available = false;
        emit availabilityChanged(false);
    }
}

QCoro::Task<CredentialStore::ReadResult> CredentialStore::read(const QString &key)
{
    if (!m_available)
        co_return ReadResult{ReadResult::Status::Failed, {}, m_reason};
    auto *job = new QKeychain::ReadPasswordJob(m_service, this);
    job->setAutoDelete(true);
    job->setKey(key);
    job->start();
    auto finished = qCoro(job, &QKeychain::Job::finished);
    co_await finished;
    ReadResult result;
    if (job->error() == QKeychain::NoError) {
        result.status = ReadResult::Status::Found;
        result.value = job->textData();
    } else if (job->error() == QKeychain::EntryNotFound) {
        result.status = ReadResult::Status::NotFound;
    } else {
        result.status = ReadResult::Status::Failed;
        result.error = job->errorString();
        noteFailure(job->error(), job->errorString());
    }
    co_return result;
}

void CredentialStore::write(const QString &key, const QString &value)
{
    m_queue.push_back({Op::Kind::Write, key, value});
    pump();
}

void CredentialStore::remove(const QString &key)
{
    m_queue.push_back({Op::Kind::Remove, key, {}});
    pump();
}

void CredentialStore::pump()
{
    if (m_busy)
        return;
    if (m_queue.empty()) {
        emit idle();
        return;
    }
    // Also reached after a job found the backend unreachable, so the rest of the queue goes at
    // once instead of failing entry by entry.
    if (!m_available) {
        // Nowhere to keep them: the secrets stay in memory with their configurations.
        m_queue.clear();
        emit idle();
        return;
    }
    Op op = std::move(m_queue.front());
    m_queue.pop_front();
    m_busy = true;
    QKeychain::Job *job = nullptr;
    if (op.kind == Op::Kind::Write) {
        auto *write = new QKeychain::WritePasswordJob(m_service, this);
        write->setTextData(op.value);
        job = write;
    } else {
        job = new QKeychain::DeletePasswordJob(m_service, this);
    }
    job->setAutoDelete(true);
    job->setKey(op.key);
    connect(job, &QKeychain::Job::finished, this, [this, removal = op.kind == Op::Kind::Remove, key = op.key](QKeychain::Job *done) {
        // Removing an entry that does not exist counts as done.
        if (done->error() != QKeychain::NoError && !(removal && done->error() == QKeychain::EntryNotFound))
            noteFailure(done->error(), done->errorString());
        // Cleared before written() is emitted, so a slot that queues more work can start it
        // directly; the pump() below then finds the store busy and returns.
        m_busy = false;
        if (!removal)
            emit written(key, done->error() == QKeychain::NoError);
        pump();
    });
    job->start();
}

QCoro::Task<void> CredentialStore::flush()
{
    // Tested again after each idle(), because another slot on that signal may have queued more
    // work.
    while (m_busy || !m_queue.empty()) {
        auto idle = qCoro(this, &CredentialStore::idle);
        co_await idle;
    }
}

} // namespace corvanta::host
