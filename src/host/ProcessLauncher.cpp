#include "host/ProcessLauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace corvanta::host {

struct ProcessLauncher::WriteWait
{
    QByteArray data;
    qsizetype written = 0;
    bool finished = false;
    QString error;
    std::coroutine_handle<> waiter;
};

struct ProcessLauncher::Child
{
    ProcessSink sink;
    pid_t pid = 0;
    int input = -1;
    int output[2] = {-1, -1}; // stdout, stderr
    QSocketNotifier *readers[2] = {nullptr, nullptr};
    QSocketNotifier *writable = nullptr;
    QSocketNotifier *exitWatch = nullptr; // on the child's pidfd
    QTimer *exitPoll = nullptr; // where pidfds are missing
    int pidfd = -1;
    bool exited = false;
    int status = 0;
    QString waitError;
    QByteArray pending[2]; // kept bytes of stdout / stderr: never hold CR or LF
    qsizetype kept[2] = {0, 0}; // how many leading bytes of `pending` are already known to hold neither
    std::deque<std::shared_ptr<WriteWait>> writes;
};

namespace {

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A write into a pipe whose reader is gone must fail with EPIPE, not end the application. The
// signal is sent to the writing thread, so blocking it here (where all writes happen) is enough
// and leaves handlers others installed alone; children start with an empty mask.
void blockBrokenPipeSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void dropNotifier(QSocketNotifier *&notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The child leads its own process group; ending the group also ends what it started. Once the
// child has been reaped its id may belong to someone else: then only its group is addressed.
void killGroup(pid_t pid, bool reaped)
{
    if (pid <= 0)
        return;
    if (::kill(-pid, SIGKILL) != 0 && !reaped)
        ::kill(pid, SIGKILL);
}

QStringList searchDirs(const SpawnOptions &options)
{
    QStringList dirs;
    const auto split = [](const QString &path) { return path.split(QDir::listSeparator(), Qt::SkipEmptyParts); };
    if (options.envMode == SpawnOptions::Env::Merge && options.env.contains(QStringLiteral("PATH")))
        dirs += split(options.env.value(QStringLiteral("PATH")));
    if (QCoreApplication::instance())
        dirs += QCoreApplication::applicationDirPath();
    dirs += split(QString::fromLocal8Bit(qgetenv("PATH")));
    return dirs;
}

struct WriteAwaiter
{
    std::shared_ptr<void> keep;
    std::coroutine_handle<> *slot;
    bool ready;
    bool await_ready() const noexcept { return ready; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { *slot = handle; }
    void await_resume() const noexcept { }
};

// Holds the byte strings a spawn passes as argv or envp.
struct CStrings
{
    QByteArrayList bytes;
    std::vector<char *> pointers;
    char **get()
    {
        pointers.clear();
        for (QByteArray &b : bytes)
            pointers.push_back(b.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

} // namespace

ProcessLauncher &ProcessLauncher::instance()
{
    static QPointer<ProcessLauncher> launcher;
    if (!launcher) {
        launcher = new ProcessLauncher(QCoreApplication::instance());
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, launcher.data(), &ProcessLauncher::killAll);
    }
    return *launcher;
}

ProcessLauncher::ProcessLauncher(QObject *parent) : QObject(parent) { blockBrokenPipeSignal(); }

ProcessLauncher::~ProcessLauncher()
{
    killAll();
    // Nobody is left to read what the children write: end them all and reap them here.
    const auto live = m_live.values();
    m_live.clear();
    for (Child *child : live) {
        if (!child->exited) {
            killGroup(child->pid, child->exited);
            int status = 0;
            while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) { }
        }
        child->sink = nullptr;
        release(child);
        delete child;
    }
}

QString ProcessLauncher::findProgram(const QString &name, const SpawnOptions &options)
{
    if (name.isEmpty())
        return {};
    // A path names its file: a relative one is taken from the child's working directory.
    if (name.contains(QLatin1Char('/'))) {
        const bool hasCwd = options.cwd && !options.cwd->isEmpty();
        const QFileInfo file(hasCwd ? QDir(*options.cwd).filePath(name) : name);
        return file.exists() && !file.isDir() ? file.absoluteFilePath() : QString();
    }
    for (const QString &dir : searchDirs(options)) {
        const QFileInfo candidate(QDir(dir).filePath(name));
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return {};
}

QCoro::Task<quint32> ProcessLauncher::spawn(QString program, QStringList args, SpawnOptions options, ProcessSink sink)
{
    // Only the user configures commands, so any program is started; a missing one is named at
    // once rather than surfacing later as a closed connection.
    const QString resolved = findProgram(program, options);
    if (resolved.isEmpty())
        throw LauncherError(QStringLiteral("program not found: ") + program);

    // Everything the new process needs is prepared before it exists.
    const QByteArray path = QFile::encodeName(resolved);
    CStrings argv;
    argv.bytes.append(path);
    for (const QString &arg : std::as_const(args))
        argv.bytes.append(arg.toLocal8Bit());
    CStrings envp;
    char **env = environ;
    if (options.envMode != SpawnOptions::Env::Inherit) {
        QProcessEnvironment merged;
        if (options.envMode == SpawnOptions::Env::Merge) {
            merged = QProcessEnvironment::systemEnvironment();
            for (auto it = options.env.cbegin(); it != options.env.cend(); ++it)
                merged.insert(it.key(), it.value());
        }
        for (const QString &pair : merged.toStringList())
            envp.bytes.append(pair.toLocal8Bit());
        env = envp.get();
    }
    const bool hasCwd = options.cwd && !options.cwd->isEmpty();
    const QByteArray cwd = hasCwd ? QFile::encodeName(*options.cwd) : QByteArray();

    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    const auto closeAll = [&pipes] {
        for (auto &pair : pipes) {
            closeFd(pair[0]);
            closeFd(pair[1]);
        }
    };
    for (auto &pair : pipes) {
        if (::pipe2(pair, O_CLOEXEC) != 0) {
            const int error = errno;
            closeAll();
            throw LauncherError(systemText(error));
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[0][0], 0);
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes[2][1], 2);
    if (hasCwd)
        posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session, so that kill can end everything it starts; signal state as a fresh process.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.get(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeFd(pipes[0][0]);
    closeFd(pipes[1][1]);
    closeFd(pipes[2][1]);
    if (failed != 0) {
        closeAll();
        const bool badCwd = hasCwd && !QFileInfo(*options.cwd).isDir();
        throw LauncherError((badCwd ? QStringLiteral("chdir: ") : QStringLiteral("execvp: ")) + systemText(failed));
    }

    auto *child = new Child;
    child->sink = std::move(sink);
    child->pid = pid;
    child->input = pipes[0][1];
    child->output[0] = pipes[1][0];
    child->output[1] = pipes[2][0];
    for (int fd : {child->input, child->output[0], child->output[1]})
        setNonBlocking(fd);
    for (int stream : {0, 1}) {
        child->readers[stream] = new QSocketNotifier(child->output[stream], QSocketNotifier::Read, this);
        connect(child->readers[stream], &QSocketNotifier::activated, this, [this, child, stream] { readStream(child, stream); });
    }
    child->pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (child->pidfd >= 0) {
        ::fcntl(child->pidfd, F_SETFD, FD_CLOEXEC);
        child->exitWatch = new QSocketNotifier(child->pidfd, QSocketNotifier::Read, this);
        connect(child->exitWatch, &QSocketNotifier::activated, this, [this, child] { reap(child); });
    } else {
        child->exitPoll = new QTimer(this);
        connect(child->exitPoll, &QTimer::timeout, this, [this, child] { reap(child); });
        child->exitPoll->start(20);
    }
    m_live.insert(quint32(pid), child);
    m_children.insert(quint32(pid), child);
    co_return quint32(pid);
}

namespace {
constexpr qsizetype kReadBytes = 64 * 1024;
// A line without end goes on to its reader in pieces of this size.
constexpr qsizetype kLongLinePiece = 1 << 20;
} // namespace

void ProcessLauncher::readStream(Child *child, int stream)
{
    QByteArray &pending = child->pending[stream];
    // A full read means more may wait: take a few more before going back to the loop.
    for (int round = 0; round < 16; ++round) {
        // Read straight behind the kept bytes, so nothing is copied on the way to the reader. A
        // line that goes on past one read gets room for a whole piece at once.
        const qsizetype kept = pending.size();
        if (kept >= kReadBytes && pending.capacity() < kLongLinePiece + kReadBytes)
            pending.reserve(kLongLinePiece + kReadBytes);
        pending.resize(kept + kReadBytes);
        const ssize_t n = ::read(child->output[stream], pending.data() + kept, std::size_t(kReadBytes));
        const int error = errno;
        pending.resize(kept + qsizetype(std::max<ssize_t>(n, 0)));
        if (n > 0) {
            cutChunks(child, stream, false);
            if (n < kReadBytes)
                return;
            continue;
        }
        if (n < 0 && error == EINTR)
            continue;
        if (n < 0 && error == EAGAIN)
            return;
        if (n < 0)
            forward(child, {ProcessEvent::Kind::Error, {}, {}, {}, systemText(error)});
        // End of this stream (or a failed read, which ends it as well).
        dropNotifier(child->readers[stream]);
        closeFd(child->output[stream]);
        cutChunks(child, stream, true);
        finishIfDone(child);
        return;
    }
}

void ProcessLauncher::reap(Child *child)
{
    if (child->exited)
        return;
    int status = 0;
    const pid_t done = ::waitpid(child->pid, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR))
        return;
    if (done < 0)
        child->waitError = systemText(errno);
    child->exited = true;
    child->status = status;
    dropNotifier(child->exitWatch);
    closeFd(child->pidfd);
    if (child->exitPoll) {
        child->exitPoll->stop();
        child->exitPoll->deleteLater();
        child->exitPoll = nullptr;
    }
    finishIfDone(child);
}

void ProcessLauncher::finishIfDone(Child *child)
{
    if (!child->exited || child->output[0] >= 0 || child->output[1] >= 0)
        return;
    const quint32 id = quint32(child->pid);
    if (m_children.value(id) == child)
        m_children.remove(id);
    m_live.remove(id);
    ProcessEvent event{ProcessEvent::Kind::Terminated, {}, {}, {}, {}};
    if (!child->waitError.isEmpty()) {
        event.kind = ProcessEvent::Kind::Error;
        event.error = child->waitError;
    } else if (WIFEXITED(child->status)) {
        event.code = WEXITSTATUS(child->status);
    } else if (WIFSIGNALED(child->status)) {
        event.signal = WTERMSIG(child->status);
    }
    ProcessSink sink = std::move(child->sink);
    release(child);
    delete child;
    if (sink) {
        try {
            sink(event);
        } catch (...) {
            // The child is gone either way; a sink's failure has nowhere else to go.
        }
    }
}

void ProcessLauncher::release(Child *child)
{
    for (int stream : {0, 1}) {
        dropNotifier(child->readers[stream]);
        closeFd(child->output[stream]);
    }
    dropNotifier(child->writable);
    dropNotifier(child->exitWatch);
    closeFd(child->input);
    closeFd(child->pidfd);
    if (child->exitPoll) {
        child->exitPoll->deleteLater();
        child->exitPoll = nullptr;
    }
    // Writes still waiting can never reach the child now.
    const QString gone = systemText(EPIPE);
    for (auto &wait : std::exchange(child->writes, {})) {
        wait->error = gone;
        wait->finished = true;
        if (auto waiter = std::exchange(wait->waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

void ProcessLauncher::cutChunks(Child *child, int stream, bool atEnd)
{
    QByteArray &buffer = child->pending[stream];
    const auto kind = stream == 1 ? ProcessEvent::Kind::Stderr : ProcessEvent::Kind::Stdout;
    // Bytes kept from earlier reads hold neither CR nor LF, so only new ones are scanned; once no
    // LF is left, CRs alone are looked for. Each byte is looked at a bounded number of times.
    qsizetype scanFrom = child->kept[stream];
    qsizetype start = 0;
    qsizetype noLfFrom = -1;
    while (start < buffer.size()) {
        const char *data = buffer.constData();
        const qsizetype size = buffer.size();
        const qsizetype from = qMax(start, scanFrom);
        const void *end = nullptr;
        if (noLfFrom < 0) {
            end = std::memchr(data + from, '\n', std::size_t(size - from));
            if (!end)
                noLfFrom = from;
        }
        if (!end)
            end = std::memchr(data + from, '\r', std::size_t(size - from));
        if (!end)
            break;
        const qsizetype length = static_cast<const char *>(end) + 1 - data - start;
        QByteArray chunk;
        if (start == 0 && length >= kReadBytes && length >= buffer.capacity() / 2) {
            // A long chunk changes hands as it is (its room not much larger than itself); only the
            // bytes after it, less than one read, are copied into a buffer of their own.
            QByteArray rest(data + length, size - length);
            chunk = std::exchange(buffer, std::move(rest));
            chunk.truncate(length);
            scanFrom = 0;
            noLfFrom = noLfFrom < 0 ? -1 : 0;
        } else {
            chunk = QByteArray(data + start, length);
            start += length;
        }
        forward(child, {kind, std::move(chunk), {}, {}, {}});
    }
    if (start == buffer.size())
        buffer.resize(0); // keeps its room for the next read
    else if (start > 0)
        buffer.remove(0, start);
    child->kept[stream] = buffer.size();
    // A line of megabytes goes on in pieces: its reader buffers it once, not twice.
    if (stream == 0 && buffer.size() >= kLongLinePiece)
        atEnd = true;
    if (atEnd && !buffer.isEmpty()) {
        QByteArray rest = std::exchange(buffer, QByteArray());
        child->kept[stream] = 0;
        forward(child, {kind, std::move(rest), {}, {}, {}});
    }
}

void ProcessLauncher::forward(Child *child, ProcessEvent event)
{
    if (!child->sink)
        return;
    try {
        child->sink(event);
    } catch (...) {
        // A sink's failure must not stop the delivery of the child's later events.
    }
}

QCoro::Task<void> ProcessLauncher::write(quint32 id, QByteArray data)
{
    Child *child = m_children.value(id);
    if (!child || data.isEmpty())
        co_return;
    auto wait = std::make_shared<WriteWait>();
    wait->data = std::move(data);
    child->writes.push_back(wait);
    // Written at once when the pipe has room; otherwise as the child reads.
    if (child->writes.size() == 1)
        flushWrites(child);
    WriteAwaiter awaiter{wait, &wait->waiter, wait->finished};
    co_await awaiter;
    if (!wait->error.isEmpty())
        throw LauncherError(wait->error);
}

void ProcessLauncher::flushWrites(Child *child)
{
    const auto settle = [](const std::shared_ptr<WriteWait> &wait) {
        wait->finished = true;
        // Resumed from the loop: the writer may go on to kill or write, which must not happen here.
        if (auto waiter = std::exchange(wait->waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    };
    while (!child->writes.empty()) {
        const std::shared_ptr<WriteWait> wait = child->writes.front();
        const qsizetype left = wait->data.size() - wait->written;
        const ssize_t n = ::write(child->input, wait->data.constData() + wait->written, std::size_t(left));
        if (n >= 0) {
            wait->written += n;
            if (wait->written == wait->data.size()) {
                child->writes.pop_front();
                settle(wait);
            }
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            if (!child->writable) {
                child->writable = new QSocketNotifier(child->input, QSocketNotifier::Write, this);
                connect(child->writable, &QSocketNotifier::activated, this, [this, child] { flushWrites(child); });
            }
            child->writable->setEnabled(true);
            return;
        }
        // The child's input is closed: this write and the ones queued behind it fail alike.
        const QString error = systemText(errno);
        for (auto &failed : std::exchange(child->writes, {})) {
            failed->error = error;
            settle(failed);
        }
    }
    if (child->writable)
        child->writable->setEnabled(false);
}

QCoro::Task<void> ProcessLauncher::kill(quint32 id)
{
    Child *child = m_children.take(id);
    if (!child)
        co_return;
    killGroup(child->pid, child->exited);
    co_return;
}

void ProcessLauncher::killAll()
{
    const auto children = m_children.values();
    m_children.clear();
    for (Child *child : children)
        killGroup(child->pid, child->exited);
}

} // namespace corvanta::host
