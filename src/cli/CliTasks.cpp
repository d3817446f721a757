#include "cli/CliTasks.h"

#include "connections/ConnectionRegistry.h"
#include "connections/Tasks.h"
#include "mcp/McpError.h"

#include <QCoreApplication>

#include <QCoro/QCoroTimer>

#include <cstdio>

namespace corvanta::cli {

namespace {

[[noreturn]] void fail(const QString &message) { throw UsageError(message.toStdString()); }

std::optional<QString> valueOf(const QStringList &arguments, qsizetype &index, QLatin1String name)
{
    const QString &argument = arguments[index];
    if (argument == name) {
        if (index + 1 >= arguments.size())
            fail(QStringLiteral("option %1 needs a value").arg(name));
        return arguments[++index];
    }
    if (argument.startsWith(name + QLatin1Char('=')))
        return argument.mid(name.size() + 1);
    return std::nullopt;
}

void say(const QString &text)
{
    const QByteArray bytes = (QStringLiteral("corvanta-cli: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString statusLine(const TaskEntry &e)
{
    QString line = QStringLiteral("task %1 %2").arg(toQString(e.taskId), toQString(e.status));
    if (e.statusMessage)
        line += QStringLiteral(": ") + toQString(*e.statusMessage).simplified().left(300);
    if (e.isUnknown() && !e.note.isEmpty())
        line += QStringLiteral(" — ") + e.note;
    return line;
}

// Whether the entry says all there is to say: the result of a completed task is in (2025-11-25
// fetches it after the status), or the task ended without one.
bool settled(const TaskEntry &e)
{
    if (!e.isFinished())
        return false;
    if (e.status == "completed" || e.status == "failed")
        return e.result || e.error;
    return true;
}

// The task tools/call --task follows, for an interruption to cancel.
std::weak_ptr<TaskModel> g_following;
std::string g_followedId;

QCoro::Task<void> cancelFollowed(std::shared_ptr<TaskModel> tasks, std::string id, int signal)
{
    try {
        say(QStringLiteral("cancelling task %1").arg(toQString(id)));
        auto cancelling = tasks->cancel(id);
        co_await cancelling;
    } catch (const std::exception &e) {
        say(QStringLiteral("cancelling the task failed: ") + QString::fromUtf8(e.what()));
        QCoreApplication::exit(128 + signal);
        co_return;
    }
    // The run ends when the task shows it was cancelled; a server that goes on regardless (a
    // cancellation is cooperative) is not waited on for long.
    auto grace = QCoro::sleepFor(std::chrono::seconds(3));
    co_await grace;
    QCoreApplication::exit(128 + signal);
}

} // namespace

bool interruptTask(int signal)
{
    const auto tasks = g_following.lock();
    if (!tasks || g_followedId.empty())
        return false;
    const std::string id = std::exchange(g_followedId, std::string());
    cancelFollowed(tasks, id, signal);
    return true;
}

bool takeTaskOption(CliOptions &options, const QStringList &arguments, qsizetype &index)
{
    const QString &a = arguments[index];
    if (a == QLatin1String("--task")) {
        options.task = true;
        return true;
    }
    if (auto v = valueOf(arguments, index, QLatin1String("--ttl"))) {
        bool ok = false;
        const qint64 ms = v->toLongLong(&ok);
        if (!ok || ms <= 0 || ms > 1000000000000LL)
            fail(QStringLiteral("--ttl takes a positive number of milliseconds, got \"%1\"").arg(*v));
        options.taskTtl = ms;
        return true;
    }
    for (const bool on : {true, false}) {
        if (auto v = valueOf(arguments, index, on ? QLatin1String("--extension") : QLatin1String("--no-extension"))) {
            if (v->trimmed().isEmpty())
                fail(QStringLiteral("%1 needs an extension name")
                         .arg(on ? QStringLiteral("--extension") : QStringLiteral("--no-extension")));
            options.extensions.insert(v->trimmed(), on);
            return true;
        }
    }
    return false;
}

void addTaskOperands(CliOptions &options, const QStringList &operands)
{
    const mcp::McpMethod &method = *options.method;
    const QString name = options.operation;
    if (operands.isEmpty() || operands.front().contains(QLatin1Char('=')))
        fail(QStringLiteral("%1 needs a task ID").arg(name));
    options.params["taskId"] = toStd(operands.front());
    if (method.params != mcp::ParamsRule::TaskInput) {
        if (operands.size() != 1)
            fail(QStringLiteral("%1 takes one argument: ID").arg(name));
        return;
    }
    // tasks/update ID key=answer...: each answer is the JSON result of the request under that key.
    Json responses = Json::object();
    for (const QString &item : operands.mid(1)) {
        auto [key, value] = parseAssignment(item, true);
        responses[key] = std::move(value);
    }
    options.params["inputResponses"] = std::move(responses);
}

void checkTaskOptions(const CliOptions &options)
{
    const bool call = options.method && options.method->id == mcp::MethodId::CallTool;
    if (options.task && !call)
        fail(QStringLiteral("--task applies to tools/call"));
    if (options.taskTtl && !options.task)
        fail(QStringLiteral("--ttl applies to tools/call --task"));
}

QString taskHelpText()
{
    return QStringLiteral("  tools/call NAME --task [--ttl MS] key=value...\n"
                          "                              run the tool as a task: its status on standard error,\n"
                          "                              its result on standard output once it ended (2025-11-25\n"
                          "                              asks for a time to live, 600000 ms unless --ttl)\n"
                          "  tasks/list, tasks/get ID, tasks/result ID, tasks/cancel ID\n"
                          "  tasks/update ID key=JSON...  answer the input a task asks for (2026-07-28)\n"
                          "  --extension NAME, --no-extension NAME\n"
                          "                              declare an extension or not (2026-07-28; the tasks\n"
                          "                              extension io.modelcontextprotocol/tasks is on by default)\n");
}

void applyExtensionOptions(ConnectionConfig &config, const CliOptions &options)
{
    if (options.extensions.isEmpty())
        return;
    Json &switches = config.json[kExtensionsKey];
    if (!switches.is_object())
        switches = Json::object();
    for (auto it = options.extensions.begin(); it != options.extensions.end(); ++it)
        switches[toStd(it.key())] = it.value();
}

QCoro::Task<Json> runTaskCall(const ConnectionRegistry &registry, QString liveId, CliOptions options)
{
    const auto connection = registry.find(liveId);
    if (!connection || !connection->tasks)
        throw Error(QStringLiteral("The server closed the connection."));
    const std::shared_ptr<TaskModel> tasks = connection->tasks;
    auto starting = tasks->callAsTask(toQString(options.params.value("name", std::string())),
        options.params.value("arguments", Json::object()), options.taskTtl.value_or(TaskModel::kDefaultTtlMs));
    TaskModel::Started started = co_await starting;
    if (!started.taskId) {
        say(QStringLiteral("the server answered at once, without a task"));
        co_return started.result;
    }
    const std::string id = *started.taskId;
    // Every change is told as it comes.
    auto shown = std::make_shared<QString>();
    auto tell = [tasks = tasks.get(), id, shown] {
        if (const TaskEntry *e = tasks->find(id))
            if (const QString line = statusLine(*e); line != *shown) {
                say(line);
                *shown = line;
            }
    };
    tell();
    g_following = tasks;
    g_followedId = id;
    const QMetaObject::Connection told = QObject::connect(tasks.get(), &TaskModel::changed, tasks.get(), tell);
    for (;;) {
        const TaskEntry *e = tasks->find(id);
        if (!e) {
            QObject::disconnect(told);
            g_followedId.clear();
            throw Error(QStringLiteral("The task is no longer known."));
        }
        if (settled(*e))
            break;
        // The model's own state is looked at, nothing is sent: QCoro 0.8's signal awaiter breaks
        // when the signal comes twice before it resumes.
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await pause;
    }
    QObject::disconnect(told);
    g_followedId.clear();
    const TaskEntry &e = *tasks->find(id);
    if (e.result)
        co_return *e.result;
    if (e.error) {
        const Json *code = member(*e.error, "code");
        const std::string message = stringMember(*e.error, "message").value_or(dumpJson(*e.error));
        if (code && code->is_number_integer()) {
            const Json *data = member(*e.error, "data");
            throw mcp::McpError(code->get<std::int64_t>(), "The task failed: " + message, data ? std::optional<Json>(*data) : std::nullopt);
        }
        throw Error(QStringLiteral("The task failed: ") + toQString(message));
    }
    if (e.status == "cancelled")
        throw Error(QStringLiteral("The task was cancelled."));
    throw Error(e.note.isEmpty() ? QStringLiteral("The task ended without a result.") : e.note);
}

} // namespace corvanta::cli
