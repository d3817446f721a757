#include "ui/features/ToolsModel.h"

#include "connections/CallHistory.h"
#include "connections/ConnectionRegistry.h"
#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"
#include "connections/Tasks.h"
#include "mcp/McpClientSession.h"
#include "mcp/McpPaging.h"
#include "ui/features/SchemaForm.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace corvanta {

namespace {
QString stringOf(const Json *value) { return value && value->is_string() ? toQString(value->get_ref<const std::string &>()) : QString(); }
} // namespace

ToolsModel::ToolsModel(ActiveRequester *requester, QObject *parent) : QObject(parent), m_requester(requester)
{
    if (m_requester && m_requester->store())
        m_history = CallHistory::of(m_requester->store());
    connect(&m_run, &ui::RequestRun::finished, this, &ToolsModel::onRunFinished);
    if (m_requester) {
        m_connectionId = m_requester->connectionId();
        connect(m_requester, &ActiveRequester::connectionIdChanged, this, &ToolsModel::onConnectionIdChanged);
        if (m_connectionId)
            reload();
    }
}

ToolsModel::~ToolsModel()
{
    disconnect(m_taskConnection);
    disconnect(m_asideConnection);
}

ActiveRequester *ToolsModel::requester() const { return m_requester; }

const Json *ToolsModel::selectedTool() const
{
    if (!m_selectedName)
        return nullptr;
    const std::string name = toStd(*m_selectedName);
    for (const Json &tool : m_tools) {
        const Json *n = member(tool, "name");
        if (n && n->is_string() && n->get_ref<const std::string &>() == name)
            return &tool;
    }
    return nullptr;
}

QStringList ToolsModel::missingRequired() const
{
    const Json *tool = selectedTool();
    if (!tool)
        return {};
    const Json *schema = member(*tool, "inputSchema");
    const Json &inputSchema = schema ? *schema : Json::object();
    return ui::missingRequiredFields(inputSchema, ui::withDefaults(inputSchema, m_values));
}

bool ToolsModel::canRun() const
{
    return selectedTool() && !isRunning() && missingRequired().isEmpty() && !(m_selectedName && toolProblem(*m_selectedName));
}

std::optional<QString> ToolsModel::toolProblem(const QString &name) const
{
    if (!m_requester || !m_requester->connectionId())
        return std::nullopt;
    const std::shared_ptr<LiveConnection> c = m_requester->findConnection(*m_requester->connectionId());
    if (!c || !c->client)
        return std::nullopt;
    const std::optional<std::string> problem = c->client->toolProblem(toStd(name));
    return problem ? std::optional<QString>(toQString(*problem)) : std::nullopt;
}

std::optional<QString> ToolsModel::activeConfigId() const
{
    return m_requester && m_requester->store() ? m_requester->store()->activeConfigId() : std::nullopt;
}

bool ToolsModel::isReadOnly(const Json &tool)
{
    const Json *annotations = member(tool, "annotations");
    const Json *hint = annotations ? member(*annotations, "readOnlyHint") : nullptr;
    return hint && hint->is_boolean() && hint->get<bool>();
}

QString ToolsModel::displayName(const Json &tool)
{
    const QString title = stringOf(member(tool, "title"));
    return title.isEmpty() ? stringOf(member(tool, "name")) : title;
}

// ---- loading ----

void ToolsModel::onConnectionIdChanged()
{
    const std::optional<QString> id = m_requester ? m_requester->connectionId() : std::nullopt;
    if (id == m_connectionId)
        return;
    m_connectionId = id;
    dropAside();
    emit connectionIdChanged();
    if (id)
        reload();
}

void ToolsModel::reload()
{
    if (!m_requester || !m_requester->connectionId())
        return;
    load(m_load.start());
}

QCoro::Task<> ToolsModel::load(ui::LatestRequest::Ticket ticket)
{
    QPointer<ActiveRequester> requester = m_requester;
    m_loading = true;
    m_listError.reset();
    emit listChanged(false);

    std::optional<Json> collected;
    std::optional<QString> failure;
    try {
        mcp::PagingWanted wanted = [ticket] { return ticket.current(); };
        mcp::PageLimits limits;
        limits.items = kToolLimit;
        auto task = requestPages(requester, mcp::MethodId::ListTools, limits, wanted);
        collected = co_await task;
        if (!collected)
            co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    // A current ticket also means the model still exists.
    if (!ticket.current())
        co_return;
    if (failure)
        m_listError = failure; // the earlier list stays
    else
        m_tools.assign(std::make_move_iterator(collected->begin()), std::make_move_iterator(collected->end()));
    m_loading = false;
    try {
        emit listChanged(!failure);
    } catch (const std::exception &e) {
        qWarning("tools list: %s", e.what());
    }
}

// ---- selecting and running ----

void ToolsModel::select(const QString &name, Json values)
{
    disconnect(m_taskConnection);
    m_followedTask.reset();
    dropAside();
    m_selectedName = name;
    m_values = std::move(values);
    m_result.reset();
    m_callError.reset();
    m_selection.start();
}

bool ToolsModel::runSelected()
{
    const Json *tool = selectedTool();
    if (!tool || !canRun() || !m_requester)
        return false;
    Json params = Json::object();
    params["name"] = (*tool)["name"];
    // A field left empty sends its schema's default, which its placeholder shows.
    const Json *schema = member(*tool, "inputSchema");
    params["arguments"] = ui::withDefaults(schema ? *schema : Json::object(), m_values);
    m_result.reset();
    m_callError.reset();
    putFollowedAside();
    m_callSelection = m_selection.latest();

    CallRecord record;
    record.tool = toQString(params["name"].get<std::string>());
    record.arguments = params["arguments"];
    m_sentArguments = params["arguments"];
    record.time = QDateTime::currentDateTimeUtc();
    QElapsedTimer clock;
    clock.start();
    // The history outlives the model: a call that ends after the view closed is still listed.
    auto settled = [history = m_history, configId = activeConfigId(), record, clock](const ui::RequestRun::Outcome &outcome) mutable {
        record.durationMs = clock.elapsed();
        if (outcome.error) {
            record.outcome = CallRecord::Outcome::Failed;
            record.error = *outcome.error;
        } else {
            const Json *isError = member(*outcome.result, "isError");
            record.outcome =
                isError && isError->is_boolean() && isError->get<bool>() ? CallRecord::Outcome::ToolError : CallRecord::Outcome::Ok;
        }
        if (history && configId)
            history->record(*configId, std::move(record));
    };
    m_run.start(m_requester, mcp::MethodId::CallTool, std::move(params), std::move(settled));
    return true;
}

void ToolsModel::onRunFinished()
{
    // The outcome belongs to the selection it was started from.
    const bool shown = m_callSelection.current();
    if (shown) {
        m_result = m_run.outcome()->result;
        m_callError = m_run.outcome()->error;
        // A call the server turned into a task: the outcome follows the task from here.
        if (m_result && mcp::isTaskHandle(*m_result))
            if (const Json *id = member(*m_result, "taskId"); id && id->is_string())
                follow(id->get<std::string>());
    }
    emit callFinished(shown);
}

std::shared_ptr<TaskModel> ToolsModel::tasks() const
{
    if (!m_requester || !m_requester->connectionId())
        return nullptr;
    const std::shared_ptr<LiveConnection> c = m_requester->findConnection(*m_requester->connectionId());
    return c ? c->tasks : nullptr;
}

mcp::TaskRun ToolsModel::taskRun() const
{
    const Json *tool = selectedTool();
    if (!tool || !m_requester || !m_requester->connectionId())
        return mcp::TaskRun::PlainOnly;
    const std::shared_ptr<LiveConnection> c = m_requester->findConnection(*m_requester->connectionId());
    if (!c || !c->tasks)
        return mcp::TaskRun::PlainOnly;
    return mcp::toolTaskRun(c->capabilities, *tool, c->tasks->isModern());
}

const TaskEntry *ToolsModel::followedEntry() const
{
    const std::shared_ptr<TaskModel> model = m_followedModel.lock();
    return model && m_followedTask ? model->find(*m_followedTask) : nullptr;
}

bool ToolsModel::runSelectedAsTask()
{
    const Json *tool = selectedTool();
    if (!tool || !canRun() || !tasks())
        return false;
    const Json *schema = member(*tool, "inputSchema");
    Json arguments = ui::withDefaults(schema ? *schema : Json::object(), m_values);
    m_sentArguments = arguments;
    m_result.reset();
    m_callError.reset();
    putFollowedAside();
    m_callSelection = m_selection.latest();
    m_taskStarting = true;
    startTask(toQString((*tool)["name"].get<std::string>()), std::move(arguments), m_callSelection);
    emit taskChanged();
    return true;
}

QCoro::Task<> ToolsModel::startTask(QString name, Json arguments, ui::LatestRequest::Ticket selection)
{
    QPointer<ToolsModel> self(this);
    const std::shared_ptr<TaskModel> model = tasks();
    TaskModel::Started started;
    std::optional<QString> failure;
    try {
        auto calling = model->callAsTask(name, std::move(arguments));
        started = co_await calling;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    if (!self)
        co_return;
    try {
        m_taskStarting = false;
        const bool shown = selection.current();
        if (shown) {
            m_followedModel = model;
            if (failure)
                m_callError = failure;
            else if (started.taskId)
                follow(*started.taskId);
            else
                m_result = SharedJson(std::move(started.result)); // the server answered at once
        }
        emit callFinished(shown);
    } catch (const std::exception &e) {
        qWarning("run as task: %s", e.what());
    }
}

const TaskEntry *ToolsModel::asideEntry() const
{
    const std::shared_ptr<TaskModel> model = m_asideModel.lock();
    return model && m_asideTask ? model->find(*m_asideTask) : nullptr;
}

void ToolsModel::putFollowedAside()
{
    const TaskEntry *e = followedEntry();
    const std::shared_ptr<TaskModel> model = m_followedModel.lock();
    disconnect(m_taskConnection);
    m_followedTask.reset();
    // An ended task's outcome is simply replaced by the new call's, as with any call.
    if (!e || !model || e->isFinished())
        return;
    dropAside();
    m_asideTask = e->taskId;
    m_asideModel = model;
    m_asideConnection = connect(model.get(), &TaskModel::changed, this, [this](const QString &taskId) {
        if (m_asideTask && toQString(*m_asideTask) == taskId)
            emit taskChanged();
    });
}

void ToolsModel::dropAside()
{
    disconnect(m_asideConnection);
    m_asideTask.reset();
    m_asideModel.reset();
}

bool ToolsModel::showAsideTask()
{
    const TaskEntry *e = asideEntry();
    if (!e || isRunning() || m_asideModel.lock() != tasks())
        return false;
    const std::string taskId = e->taskId;
    m_sentArguments = e->arguments.is_object() ? e->arguments : Json::object();
    dropAside();
    m_result.reset();
    m_callError.reset();
    putFollowedAside();
    m_callSelection = m_selection.latest();
    follow(taskId);
    emit taskChanged();
    return true;
}

void ToolsModel::follow(const std::string &taskId)
{
    disconnect(m_taskConnection);
    const std::shared_ptr<TaskModel> model = tasks();
    if (!model)
        return;
    m_followedModel = model;
    m_followedTask = taskId;
    m_taskConnection = connect(model.get(), &TaskModel::changed, this, &ToolsModel::onTaskChanged);
    onTaskChanged(toQString(taskId));
}

void ToolsModel::onTaskChanged(const QString &taskId)
{
    if (!m_followedTask || toQString(*m_followedTask) != taskId)
        return;
    const TaskEntry *e = followedEntry();
    if (!e)
        return;
    // The task's own result replaces the handle or the creation answer once it is there.
    if (e->result && (!m_result || *m_result != *e->result))
        m_result = SharedJson(*e->result);
    else if (!e->result && m_result)
        m_result.reset();
    if (e->error) {
        const Json *message = member(*e->error, "message");
        m_callError = message && message->is_string() ? toQString(message->get<std::string>()) : toQString(e->error->dump());
    }
    emit taskChanged();
}

} // namespace corvanta
