#include "host/ProcessLauncher.h"

#include "host/HostPermissionPolicy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <QCoro/QCoroSignal>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace corvanta::host {

struct ProcessLauncher::Child
{
    QProcess *process = nullptr;
    ProcessSink sink;
    quint32 pid = 0;
    QByteArray pending[2]; // kept bytes of stdout / stderr: never hold CR or LF
    qsizetype kept[2] = {0, 0}; // how many leading bytes of `pending` are already known to hold neither
};

namespace {

void killGroup(QProcess *process, quint32 pid)
{
    // The child leads its own process group; ending the group also ends what it started.
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    if (process->state() != QProcess::NotRunning)
        process->kill();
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

ProcessLauncher::ProcessLauncher(QObject *parent) : QObject(parent) {}

ProcessLauncher::~ProcessLauncher()
{
    killAll();
}

QString ProcessLauncher::findProgram(const QString &name, const SpawnOptions &options)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    for (const QString &dir : searchDirs(options)) {
        const QFileInfo candidate(QDir(dir).filePath(name));
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return {};
}

QCoro::Task<quint32> ProcessLauncher::spawn(QString program, QStringList args, SpawnOptions options, ProcessSink sink)
{
    const auto entry = HostPermissionPolicy::isProgramAllowed(program);
    if (!entry)
        throw LauncherError(QStringLiteral("program not allowed on the configured shell scope: ") + program);

    const QString resolved = findProgram(entry->command, options);
    if (resolved.isEmpty())
        throw LauncherError(QStringLiteral("program not found"));

    auto *process = new QProcess(this);
    process->setProgram(resolved);
    process->setArguments(args);
    if (options.cwd && !options.cwd->isEmpty())
        process->setWorkingDirectory(*options.cwd);
    switch (options.envMode) {
    case SpawnOptions::Env::Inherit:
        break;
    case SpawnOptions::Env::Merge: {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = options.env.cbegin(); it != options.env.cend(); ++it)
            env.insert(it.key(), it.value());
        process->setProcessEnvironment(env);
        break;
    }
    case SpawnOptions::Env::Empty:
        process->setProcessEnvironment(QProcessEnvironment());
        break;
    }
    process->setChildProcessModifier([] { ::setsid(); });

    auto *child = new Child;
    child->process = process;
    child->sink = std::move(sink);

    connect(process, &QProcess::readyReadStandardOutput, this, [this, child] {
        child->pending[0] += child->process->readAllStandardOutput();
        cutChunks(child, false, false);
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, child] {
        child->pending[1] += child->process->readAllStandardError();
        cutChunks(child, true, false);
    });
    connect(process, &QProcess::errorOccurred, this, [this, child](QProcess::ProcessError error) {
        if (error == QProcess::ReadError)
            forward(child, {ProcessEvent::Kind::Error, {}, {}, {}, child->process->errorString()});
    });
    connect(process, &QProcess::finished, this, [this, child](int exitCode, QProcess::ExitStatus status) {
        // QProcess has read both pipes to their end before it reports the exit.
        child->pending[0] += child->process->readAllStandardOutput();
        child->pending[1] += child->process->readAllStandardError();
        cutChunks(child, false, true);
        cutChunks(child, true, true);
        m_children.remove(child->pid);
        ProcessEvent event{ProcessEvent::Kind::Terminated, {}, {}, {}, {}};
        if (status == QProcess::NormalExit)
            event.code = exitCode;
        else
            event.signal = exitCode; // on a crash exit QProcess reports the signal number here
        ProcessSink sink = std::move(child->sink);
        child->process->deleteLater();
        delete child;
        if (sink) {
            try {
                sink(event);
            } catch (...) {
            }
        }
    });

    QPointer<QProcess> guard(process);
    process->start(QIODevice::ReadWrite | QIODevice::Unbuffered);
    while (guard && guard->state() == QProcess::Starting) {
        auto changed = qCoro(guard.data(), &QProcess::stateChanged);
        co_await changed;
    }
    if (!guard)
        throw LauncherError(QStringLiteral("process ended during start"));
    if (process->state() != QProcess::Running && process->processId() == 0) {
        const QString message = process->errorString();
        child->sink = nullptr;
        process->disconnect(this);
        process->deleteLater();
        delete child;
        throw LauncherError(message);
    }
    child->pid = quint32(process->processId());
    m_children.insert(child->pid, child);
    co_return child->pid;
}

void ProcessLauncher::cutChunks(Child *child, bool stderrStream, bool atEnd)
{
    const int stream = stderrStream ? 1 : 0;
    QByteArray &buffer = child->pending[stream];
    const auto kind = stderrStream ? ProcessEvent::Kind::Stderr : ProcessEvent::Kind::Stdout;
    qsizetype start = 0;
    const qsizetype size = buffer.size();
    // Bytes kept from earlier reads hold neither CR nor LF: only the new ones are scanned, so a
    // long line arriving in many pieces costs linear time.
    qsizetype scanFrom = child->kept[stream];
    while (start < size) {
        qsizetype cut = buffer.indexOf('\n', qMax(start, scanFrom));
        if (cut < 0)
            cut = buffer.indexOf('\r', qMax(start, scanFrom));
        if (cut < 0)
            break;
        const QByteArray chunk = (start == 0 && cut + 1 == size) ? buffer : buffer.mid(start, cut + 1 - start);
        start = cut + 1;
        forward(child, {kind, chunk, {}, {}, {}});
    }
    if (start == size)
        buffer.clear();
    else if (start > 0)
        buffer.remove(0, start);
    child->kept[stream] = buffer.size();
    if (atEnd && !buffer.isEmpty()) {
        const QByteArray rest = std::move(buffer);
        buffer.clear();
        child->kept[stream] = 0;
        forward(child, {kind, rest, {}, {}, {}});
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
    if (!child)
        co_return;
    QProcess *process = child->process;
    if (process->state() != QProcess::Running)
        throw LauncherError(QStringLiteral("Broken pipe (os error 32)"));
    if (process->write(data) != data.size())
        throw LauncherError(process->errorString());
    co_return;
}

QCoro::Task<void> ProcessLauncher::kill(quint32 id)
{
    Child *child = m_children.take(id);
    if (!child)
        co_return;
    killGroup(child->process, child->pid);
    co_return;
}

void ProcessLauncher::killAll()
{
    const auto children = m_children.values();
    m_children.clear();
    for (Child *child : children)
        killGroup(child->process, child->pid);
}

} // namespace corvanta::host
