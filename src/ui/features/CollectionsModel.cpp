#include "ui/features/CollectionsModel.h"

#include "connections/Connector.h"
#include "connections/RequestGateway.h"

#include <functional>

namespace corvanta {

CollectionsModel::CollectionsModel(ActiveRequester *requester, QObject *parent) : QObject(parent), m_requester(requester) { }

const std::optional<CallRun> &CollectionsModel::runOf(std::size_t index) const
{
    static const std::optional<CallRun> none;
    return index < m_runs.size() ? m_runs[index] : none;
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
    m_runs.assign(m_collection.calls.size(), std::nullopt);
    emit changed();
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

QCoro::Task<> CollectionsModel::runOne(std::size_t index)
{
    if (m_running || index >= m_collection.calls.size())
        co_return;
    QPointer<CollectionsModel> self(this);
    const auto target = connectedTarget();
    if (!target)
        co_return;
    Connector *connector = target->first;
    const auto liveId = std::optional<QString>(target->second);
    m_running = true;
    m_error.reset();
    emit changed();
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
        m_runs[index] = std::move(run);
    }
    m_error = failure;
    emit changed();
}

QCoro::Task<> CollectionsModel::runAll()
{
    if (m_running)
        co_return;
    QPointer<CollectionsModel> self(this);
    const auto target = connectedTarget();
    if (!target)
        co_return;
    Connector *connector = target->first;
    const auto liveId = std::optional<QString>(target->second);
    m_running = true;
    m_error.reset();
    m_runs.assign(m_collection.calls.size(), std::nullopt);
    emit changed();
    auto shared = std::make_shared<const Collection>(m_collection);
    std::optional<QString> failure;
    try {
        // Each call shows as it ends; the model may be gone by then. The task is named: temporaries
        // in a co_await expression are not safe with this compiler.
        std::function<void(const CallRun &)> onCall = [self](const CallRun &call) {
            if (!self || call.index >= self->m_runs.size())
                return;
            self->m_runs[call.index] = call;
            emit self->changed();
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
