#include "ui/features/ResourcesModel.h"

#include "connections/Connector.h"
#include "connections/RequestGateway.h"
#include "mcp/McpPaging.h"
#include "ui/features/ListDetailColumns.h"

#include <QDateTime>

namespace corvanta {

ResourcesModel::ResourcesModel(ActiveRequester *requester, QObject *parent) : QObject(parent), m_requester(requester)
{
    connect(&m_run, &ui::RequestRun::finished, this, &ResourcesModel::onRunFinished);
    if (!m_requester)
        return;
    connect(m_requester, &ActiveRequester::connectionIdChanged, this, [this] { onConnectionChanged(false); });
    onConnectionChanged(true);
}

ResourcesModel::~ResourcesModel() = default;

ActiveRequester *ResourcesModel::requester() const { return m_requester; }

void ResourcesModel::onConnectionChanged(bool first)
{
    const auto id = m_requester ? m_requester->connectionId() : std::nullopt;
    const bool changed = first || id != m_connectionId;
    m_connectionId = id;
    m_canSubscribe = false;
    // Subscriptions belong to the connection: a view opened later shows them as they are.
    m_subscribed.clear();
    if (id) {
        if (const auto live = m_requester->findConnection(*id)) {
            const Json *resources = member(live->capabilities, "resources");
            m_canSubscribe = resources && ui::isTruthy(member(*resources, "subscribe"));
            m_subscribed = live->subscriptions;
        }
    }
    if (id && changed)
        load();
}

QCoro::Task<> ResourcesModel::load()
{
    const auto ticket = m_load.start();
    m_loading = true;
    m_listError.reset();
    emit listChanged();
    const auto current = [this, ticket] { return ticket.current() && m_requester; };
    // Only the first page of each list is shown.
    mcp::PageLimits firstPage;
    firstPage.pages = 1;
    const mcp::PagingWanted wanted = current;
    try {
        auto listTask = requestPages(m_requester, mcp::MethodId::ListResources, firstPage, wanted);
        std::optional<Json> listed = co_await listTask;
        if (!listed)
            co_return;
        m_resources = std::move(*listed);
        emit listChanged();
        Json templates = Json::array();
        try {
            auto templatesTask = requestPages(m_requester, mcp::MethodId::ListResourceTemplates, firstPage);
            if (std::optional<Json> result = co_await templatesTask)
                templates = std::move(*result);
        } catch (const std::exception &) {
            // A server without templates still lists its resources.
        }
        if (!current())
            co_return;
        m_templates = std::move(templates);
    } catch (const std::exception &e) {
        if (!current())
            co_return;
        m_listError = QString::fromUtf8(e.what());
    }
    m_loading = false;
    try {
        emit listChanged();
    } catch (const std::exception &e) {
        qWarning("resources list: %s", e.what());
    }
}

QCoro::Task<> ResourcesModel::read(QString uri)
{
    m_refreshing = false;
    m_refreshedAt.reset();
    m_shownUri = uri;
    m_contents.reset();
    m_readResult.reset();
    m_readError.reset();
    Json params{{"uri", toStd(uri)}};
    auto task = m_run.start(m_requester, mcp::MethodId::ReadResource, std::move(params));
    co_await task;
}

void ResourcesModel::refreshShown()
{
    if (m_refreshing) {
        m_refreshAgain = true; // one more read once this one is back, however many updates came
        return;
    }
    // A read by hand started meanwhile takes the run: this answer is then dropped.
    m_refreshing = true;
    m_refreshAgain = false;
    m_refreshUri = m_shownUri;
    m_run.startQuietly(m_requester, mcp::MethodId::ReadResource, Json{{"uri", toStd(m_shownUri)}});
}

void ResourcesModel::keep(const SharedJson &result)
{
    // Shared with the log, never copied: resources can be large.
    const Json *contents = member(*result, "contents");
    m_contents = contents ? SharedJson(result.part(contents)) : SharedJson(Json::array());
    m_readResult = result->is_object() && result->size() == 1 && contents ? result : SharedJson(Json{{"contents", *m_contents}});
}

void ResourcesModel::onRunFinished()
{
    const ui::RequestRun::Outcome &outcome = *m_run.outcome();
    if (outcome.quiet) {
        m_refreshing = false;
        // A failed read again leaves the earlier contents; the event log has it.
        if (outcome.result) {
            keep(outcome.result);
            m_refreshedAt = QDateTime::currentMSecsSinceEpoch();
            emit readFinished(true);
        }
        if (m_refreshAgain && m_shownUri == m_refreshUri)
            refreshShown();
        return;
    }
    if (outcome.result)
        keep(outcome.result);
    else
        m_readError = outcome.error;
    emit readFinished(false);
}

QCoro::Task<> ResourcesModel::toggleSubscription(QString uri)
{
    // One request per resource at a time: a second click while it is out would undo the first.
    if (uri.isEmpty() || !m_requester || m_subscribing.contains(uri))
        co_return;
    QPointer<ResourcesModel> self(this);
    const bool subscribed = m_subscribed.contains(uri);
    m_subscribing.insert(uri);
    emit subscriptionsChanged();
    bool done = false;
    try {
        auto task = m_requester->request(
            subscribed ? mcp::MethodId::UnsubscribeResource : mcp::MethodId::SubscribeResource, Json{{"uri", toStd(uri)}});
        co_await task;
        done = true;
    } catch (...) {
        // The event log has the request and its failure; the set stays as it was.
    }
    if (!self)
        co_return;
    m_subscribing.remove(uri);
    if (done) {
        if (subscribed)
            m_subscribed.remove(uri);
        else
            m_subscribed.insert(uri);
        if (m_connectionId)
            if (const auto live = m_requester ? m_requester->findConnection(*m_connectionId) : nullptr)
                live->subscriptions = m_subscribed;
    }
    try {
        emit subscriptionsChanged();
    } catch (const std::exception &e) {
        qWarning("subscriptions: %s", e.what());
    }
}

} // namespace corvanta
