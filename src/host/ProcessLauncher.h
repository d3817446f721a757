#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace corvanta::host {

// What the launcher reports for one child, in order, on the GUI thread.
struct ProcessEvent
{
    enum class Kind { Stdout, Stderr, Terminated, Error };
    Kind kind = Kind::Stdout;
    QByteArray data; // Stdout / Stderr: the chunk, delimiter included (a stdout line of megabytes comes in pieces)
    std::optional<int> code; // Terminated: exit code, none when ended by a signal
    std::optional<int> signal; // Terminated: the terminating signal, if any
    QString error; // Error: the operating system's text
};

struct SpawnOptions
{
    enum class Env {
        Inherit, // the host's environment unchanged
        Merge, // the host's environment with `env` added or replaced
        Empty, // no environment at all
    };
    std::optional<QString> cwd;
    Env envMode = Env::Inherit;
    QMap<QString, QString> env;
};

using ProcessSink = std::function<void(const ProcessEvent &)>;

class LauncherError : public Error
{
public:
    using Error::Error;
};

// Starts the configured programs with piped stdio, streams their output as events,
// writes to their input, kills them (with everything they started) on request and at exit.
// Each child leads its own session; its end is reported once it has exited and both of its
// output pipes have reached their end, so output of a process it left behind is not lost.
class ProcessLauncher : public QObject
{
    Q_OBJECT
public:
    // The application's one launcher.
    static ProcessLauncher &instance();

    explicit ProcessLauncher(QObject *parent = nullptr);
    ~ProcessLauncher() override;

    // Resolves once the process has been created; throws LauncherError with "program not found: "
    // and the program, or the system's error text. A program with a "/" is a path (a relative one
    // from options.cwd); any other name is searched for on PATH.
    QCoro::Task<quint32> spawn(QString program, QStringList args, SpawnOptions options, ProcessSink sink);

    // Completes once every byte is in the child's standard-input pipe; fails with the system's
    // error text (a closed input: "Broken pipe"). Unknown id: nothing happens.
    QCoro::Task<void> write(quint32 id, QByteArray data);

    // Ends the child's whole process group. Unknown id: nothing happens.
    QCoro::Task<void> kill(quint32 id);

    // Kills every running child; used on exit.
    void killAll();

    bool isRunning(quint32 id) const { return m_children.contains(id); }
    // Children whose end is not yet reported to their sink (killed ones included).
    int liveChildren() const { return int(m_live.size()); }

    // Program search as spawn does it: the absolute path, or empty when not found.
    static QString findProgram(const QString &name, const SpawnOptions &options);

private:
    struct Child;
    struct WriteWait;
    void forward(Child *child, ProcessEvent event);
    void cutChunks(Child *child, int stream, bool atEnd);
    void readStream(Child *child, int stream);
    void reap(Child *child);
    void flushWrites(Child *child);
    void finishIfDone(Child *child);
    void release(Child *child);

    QHash<quint32, Child *> m_children; // the child table: running children by id
    QHash<quint32, Child *> m_live; // every child whose end is not yet reported
};

} // namespace corvanta::host
