#include "ui/features/CollectionsModel.h"

#include "connections/Connector.h"
#include "connections/RequestGateway.h"

namespace corvanta {

CollectionsModel::CollectionsModel(ActiveRequester *requester, QObject *parent) : QObject(parent), m_requester(requester) { }

const std::optional<CallRun> &CollectionsModel::runOf(std::size_t index) const
{
    static const std::optional<CallRun> none;
    return index < m_runs.size() ? m_runs[index] : none;
}

void CollectionsModel::resetRuns()
{
    m_runs.assign(m_collection.calls.size(), std::nullopt);
    m_runCount = 0;
}

void CollectionsModel::setRun(std::size_t index, std::optional<CallRun> run)
{
    if (run && !m_runs[index])
        ++m_runCount;
    else if (!run && m_runs[index])
        --m_runCount;
    m_runs[index] = std::move(run);
}

void CollectionsModel::open(const QString &path)
{
    m_path = path;
    m_error.reset();
    try {
        m_collection = loadCollection(path);
    } catch (const CollectionError &e) {
        m_collection = Collection{};
        m_error = e.message();
    }
    resetRuns();
    emit changed();
}

bool CollectionsModel::edit(std::size_t call, const std::function<void(CollectionCall &)> &change)
{
    if (m_running || m_path.isEmpty() || call >= m_collection.calls.size())
        return false;
    Collection onDisk;
    try {
        onDisk = loadCollection(m_path);
    } catch (const CollectionError &e) {
        m_error = QStringLiteral("Not saved: ") + e.message();
        emit changed();
        return false;
    }
    if (call >= onDisk.calls.size() || !(onDisk.calls[call] == m_collection.calls[call])) {
        m_collection = std::move(onDisk);
        resetRuns();
        m_error = QStringLiteral("Not saved: the file changed since it was opened and is shown as it is now; make the change again.");
        emit changed();
        return false;
    }
    change(onDisk.calls[call]);
    try {
        saveCollection(onDisk, m_path);
    } catch (const CollectionError &e) {
        m_error = QStringLiteral("Not saved: ") + e.message();
        emit changed();
        return false;
    }
    // Calls saved to the file meanwhile come after the ones shown, whose runs stay.
    m_collection = std::move(onDisk);
    m_runs.resize(m_collection.calls.size());
    setRun(call, std::nullopt);
    m_error.reset();
    emit changed();
    return true;
}

bool CollectionsModel::setAssertion(std::size_t call, std::optional<std::size_t> index, CollectionAssertion assertion)
{
    if (call < m_collection.calls.size() && index && *index >= m_collection.calls[call].assertions.size())
        return false;
    return edit(call, [&](CollectionCall &saved) {
        if (index)
            saved.assertions[*index] = std::move(assertion);
        else
            saved.assertions.push_back(std::move(assertion));
    });
}

bool CollectionsModel::removeAssertion(std::size_t call, std::size_t index)
{
    if (call >= m_collection.calls.size() || index >= m_collection.calls[call].assertions.size())
        return false;
    return edit(call, [index](CollectionCall &saved) { saved.assertions.erase(saved.assertions.begin() + std::ptrdiff_t(index)); });
}

std::optional<std::pair<Connector *, QString>> CollectionsModel::connectedTarget()
{
    Connector *connector = m_requester ? m_requester->connector() : nullptr;
    const auto liveId = m_requester ? m_requester->connectionId() : std::nullopt;
    if (connector && liveId)
        return std::make_pair(connector, *liveId);
    m_error = QStringLiteral("Not connected to a server.");
    emit changed();
    return std::nullopt;
}

// The connection a run goes to, with the model marked running; none when nothing is connected.
std::optional<std::pair<Connector *, QString>> CollectionsModel::beginRun(bool forgetEarlierRuns)
{
    const auto target = connectedTarget();
    if (!target)
        return std::nullopt;
    m_running = true;
    m_error.reset();
    if (forgetEarlierRuns)
        resetRuns();
    emit changed();
    return target;
}

QCoro::Task<> CollectionsModel::runOne(std::size_t index)
{
    if (m_running || index >= m_collection.calls.size())
        co_return;
    QPointer<CollectionsModel> self(this);
    const auto target = beginRun(false);
    if (!target)
        co_return;
    Connector *connector = target->first;
    const auto liveId = std::optional<QString>(target->second);
    std::optional<CallRun> run;
    std::optional<QString> failure;
    try {
        auto running = runCollectionCall(connector->registry(), *liveId, m_collection.calls[index]);
        run = co_await running;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_running = false;
    if (run) {
        run->index = index;
        setRun(index, std::move(run));
    }
    m_error = failure;
    emit changed();
}

QCoro::Task<> CollectionsModel::runAll()
{
    if (m_running)
        co_return;
    QPointer<CollectionsModel> self(this);
    const auto target = beginRun(true);
    if (!target)
        co_return;
    Connector *connector = target->first;
    const auto liveId = std::optional<QString>(target->second);
    auto shared = std::make_shared<const Collection>(m_collection);
    std::optional<QString> failure;
    try {
        // Each call shows as it ends; the model may be gone by then. The task is named: temporaries
        // in a co_await expression are not safe with this compiler.
        std::function<void(const CallRun &)> onCall = [self](const CallRun &call) {
            if (!self || call.index >= self->m_runs.size())
                return;
            self->setRun(call.index, call);
            emit self->callChanged(call.index);
        };
        auto running = runCollection(connector->registry(), *liveId, shared, std::move(onCall));
        co_await running;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_running = false;
    m_error = failure;
    emit changed();
}

} // namespace corvanta
