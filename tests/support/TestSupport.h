#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QMap>
#include <QProcess>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/Json.h"
#include "host/Fetch.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace corvanta::test {

// A TCP port on 127.0.0.1 that nothing listens on right now.
quint16 freePort();

// A node script serving HTTP on its own free port (passed as PORT), stopped with the object.
class NodeServer
{
public:
    explicit NodeServer(const QString &script, const QStringList &args = {}, const QProcessEnvironment &extraEnv = {});
    ~NodeServer();
    // Waits until the port accepts connections; false when the process ended or took too long.
    bool waitReady(int timeoutMs = 15000);
    quint16 port() const { return m_port; }
    QString url(const QString &path = QString()) const;
    QString output() const { return QString::fromUtf8(m_output); }

private:
    quint16 m_port;
    QProcess m_process;
    QByteArray m_output;
};

// GET `url`, or POST `body` as JSON, with the app's own HTTP client; the answer parsed as JSON.
Json fetchJson(const QString &url, const std::optional<Json> &body = std::nullopt);

// A data table of one column, "theme", with a "light" and a "dark" row.
void addThemeRows();

// Points HOME and the XDG folders at a private temporary folder for the life of the object,
// so no test touches the user's data, keyring or settings.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    QString path() const { return m_dir.path(); }
    QString dataHome() const;

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

QString sourceDir();
QString binaryDir();
QString fixturePath(const QString &name);
// A TCP port on 127.0.0.1 that nothing listens on right now.
quint16 freePort();

// A server program run for one test (a node script, most often), stopped with its object.
class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;
    // Starts `program` with `args`, PORT=<port> and `env` added to the environment, and waits
    // until the port accepts connections. False (with output() telling why) otherwise.
    bool start(
        const QString &program, const QStringList &args, quint16 port, const QMap<QString, QString> &env = {}, int timeoutMs = 20000);
    void stop();
    QString output() const;
    quint16 port() const { return m_port; }

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

// The reference server in "streamableHttp" (/mcp) or "sse" (/sse) mode on a free port;
// returns the URL to connect to, empty when it did not start.
QString startEverythingServer(ServerProcess &server, const QString &mode);

// The scripted HTTP peer (tests/fixtures/http-fixture.js) on a free port; returns its base URL
// ("http://127.0.0.1:<port>"), empty when it did not start.
QString startHttpFixture(ServerProcess &server);
// A plain request made with Qt directly, waiting in a nested loop; the body of the answer.
// The SDK server behind a real OpenID provider (tests/fixtures/oidc-server.mjs, on Node 22 from
// node_modules), each on a free port; empty URLs when it did not start.
struct OidcServer
{
    QString mcpUrl; // "http://127.0.0.1:<port>/mcp"
    QString issuer; // "http://127.0.0.1:<port>"
};
OidcServer startOidcServer(ServerProcess &server);

QByteArray plainHttp(const QByteArray &method, const QString &url);

// node_modules/... inside the source tree.
QString nodeModulePath(const QString &relative);
// The reference server's entry script.
QString everythingServerScript();
// The checks of one conformance-suite run: its one checks.json under `folder`, as text; empty
// when there is not exactly one.
QByteArray conformanceChecks(const QString &folder);

// Runs the event loop until `condition` holds or `timeoutMs` pass; returns the condition's last value.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000);

// For programs without a test runner (screenshots): waits as waitFor does and aborts on time-out.
void waitForOrAbort(const std::function<bool()> &condition, int timeoutMs = 60000);

// Runs the event loop for `ms`, for what has no condition to wait on (rendering, screenshots).
void settle(int ms);

// Whether a process runs (a zombie does not).
bool processAlive(qint64 pid);
// Every live process whose process group is `group`.
QList<qint64> processesInGroup(qint64 group);

namespace detail {
template<typename T> struct WaitState
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template<typename T> QCoro::Task<> runAndRecord(QCoro::Task<T> task, std::shared_ptr<WaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->result = true;
        } else {
            state->result = co_await std::move(task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}
[[noreturn]] void waitTimedOut(int timeoutMs);
} // namespace detail

// Runs a task to completion in a nested event loop and rethrows its failure.
// (QCoro::waitFor never returns when the task throws.) A task that outlives the
// timeout aborts the test run, since its frame still refers to this stack.
template<typename T> T waitTask(QCoro::Task<T> &&task, int timeoutMs = 120000)
{
    auto state = std::make_shared<detail::WaitState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    detail::runAndRecord<T>(std::move(task), state);
    if (!state->done) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
        timer.start(timeoutMs);
        if (loop.exec() != 0 && !state->done)
            detail::waitTimedOut(timeoutMs);
    }
    state->loop = nullptr;
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

} // namespace corvanta::test
