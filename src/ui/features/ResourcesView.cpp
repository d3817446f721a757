#include "ui/features/ResourcesView.h"

#include "connections/Connector.h"
#include "connections/RequestGateway.h"
#include "ui/common/Badge.h"
#include "ui/common/EmptyState.h"
#include "ui/common/Icons.h"
#include "ui/common/SkeletonRows.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"
#include "core/UriTemplate.h"
#include "ui/features/ArgumentCompleter.h"
#include "ui/features/CallProgress.h"
#include "ui/render/ContentBlockView.h"
#include "ui/render/JsonViewer.h"
#include "ui/features/ListFilter.h"
#include "ui/render/ResourceContentsView.h"
#include "ui/features/ListDetailColumns.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvanta {

using ui::SideListItem;

namespace {
QString firstText(const Json &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QString text = ui::memberText(object, key);
        if (!text.isEmpty())
            return text;
    }
    return {};
}
} // namespace

ResourcesView::ResourcesView(ActiveRequester *requester, QWidget *parent) : QWidget(parent), m_requester(requester)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_columns = new ui::ListDetailColumns(kListWidth, this);
    layout->addWidget(m_columns);

    const ui::ListColumn column = ui::buildListColumn(m_columns, QStringLiteral("resources"));
    m_header = column.header;
    m_filter = column.filter;
    connect(m_filter, &ui::ListFilter::needleChanged, this, &ResourcesView::applyFilter);
    connect(m_filter, &ui::ListFilter::listRequested, this, [this] {
        for (SideListItem *item : m_columns->list()->findChildren<SideListItem *>())
            if (item->isVisible()) {
                item->setFocus(Qt::TabFocusReason);
                return;
            }
    });
    m_listErrorLabel = column.errorLine;
    m_items = column.items;
    connect(m_header, &ui::ListHeader::refreshRequested, this, [this] {
        if (m_requester) {
            m_requester->forgetCached(mcp::MethodId::ListResources); // Refresh asks the server, fresh or not
            m_requester->forgetCached(mcp::MethodId::ListResourceTemplates);
        }
        startLoad();
    });

    connect(requester, &ActiveRequester::connectionIdChanged, this, &ResourcesView::onConnectionChanged);
    m_connectionId = requester->connectionId();
    renderList();
    onConnectionChanged();
}

ResourcesView::~ResourcesView()
{
    if (m_unsubscribeLog)
        m_unsubscribeLog();
}

bool &ResourcesView::autoRefreshSetting()
{
    static bool on = true; // for the session, whichever view turned it off
    return on;
}

void ResourcesView::setAutoRefresh(bool on)
{
    autoRefreshSetting() = on;
    if (m_autoRefreshBox && m_autoRefreshBox->isChecked() != on)
        m_autoRefreshBox->setChecked(on);
}

void ResourcesView::followLog()
{
    if (m_unsubscribeLog) {
        m_unsubscribeLog();
        m_unsubscribeLog = {};
    }
    m_logSeen = 0;
    if (!m_connectionId)
        return;
    const auto live = m_requester ? m_requester->findConnection(*m_connectionId) : nullptr;
    if (!live)
        return;
    // Only updates from now on: the log replays what it kept first.
    m_logSeen = live->log.lastId();
    QPointer<ResourcesView> self(this);
    m_unsubscribeLog = m_requester->connector()->subscribeEvents(*m_connectionId, [self](const EventRecord &record) {
        if (self && record.id > self->m_logSeen)
            self->onServerUpdate(record);
    });
}

void ResourcesView::onServerUpdate(const EventRecord &record)
{
    if (record.direction != EventDirection::Incoming || record.method != QLatin1String("notifications/resources/updated"))
        return;
    const auto uri = record.params ? stringMember(*record.params, "uri") : std::nullopt;
    if (!uri || toQString(*uri) != m_shownUri || !m_subscribed.contains(m_shownUri) || !autoRefreshSetting() || !m_contents || m_reading)
        return;
    if (!m_requester)
        return;
    if (m_refreshing) {
        m_refreshAgain = true; // one more read once this one is back, however many updates came
        return;
    }
    refreshShown(m_shownUri);
}

QCoro::Task<> ResourcesView::refreshShown(QString uri)
{
    QPointer<ResourcesView> self(this);
    // A read by hand started meanwhile takes the ticket: this answer is then dropped.
    const auto ticket = m_read.start();
    m_refreshing = true;
    m_refreshAgain = false;
    try {
        // The server said it changed: whatever was kept of it is not the news.
        auto task = m_requester->requestShared(mcp::MethodId::ReadResource, Json{{"uri", toStd(uri)}}, {}, CacheUse::Refresh);
        const SharedJson result = co_await task;
        if (!self || !ticket.current()) {
            if (self)
                m_refreshing = false;
            co_return;
        }
        const Json *contents = member(*result, "contents");
        m_contents = contents ? SharedJson(result.part(contents)) : SharedJson(Json::array());
        m_readResult = result->is_object() && result->size() == 1 && contents ? result : SharedJson(Json{{"contents", *m_contents}});
        m_refreshedAt = QDateTime::currentMSecsSinceEpoch();
        m_refreshing = false;
        renderResult();
    } catch (const std::exception &) {
        // The event log has the failed read; the earlier contents stay.
        if (!self)
            co_return;
        m_refreshing = false;
    }
    if (m_refreshAgain && m_shownUri == uri)
        refreshShown(uri);
}

QList<SideListItem *> ResourcesView::resourceItems() const
{
    QList<SideListItem *> out;
    for (SideListItem *item : m_columns->list()->findChildren<SideListItem *>())
        if (item->property("kind") == QLatin1String("resource"))
            out.append(item);
    return out;
}

QList<SideListItem *> ResourcesView::templateItems() const
{
    QList<SideListItem *> out;
    for (SideListItem *item : m_columns->list()->findChildren<SideListItem *>())
        if (item->property("kind") == QLatin1String("template"))
            out.append(item);
    return out;
}

void ResourcesView::onConnectionChanged()
{
    const auto id = m_requester ? m_requester->connectionId() : std::nullopt;
    const bool changed = id != m_connectionId || !m_detail;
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
    if (changed)
        followLog();
    if (!id) {
        // Nothing to read from without a connection.
        m_columns->detailArea()->takeWidget();
        delete m_detail;
        m_detail = nullptr;
        m_uriInput = nullptr;
        m_readButton = nullptr;
        m_bell = nullptr;
        m_result = nullptr;
        m_subscribedBadge = nullptr;
        m_progress = nullptr;
        m_variables = nullptr;
        m_template.reset();
        return;
    }
    if (!m_detail)
        renderDetailShell();
    refreshUriDependents();
    if (changed)
        startLoad();
}

void ResourcesView::startLoad() { load(); }

void ResourcesView::startRead(const QString &uri) { read(uri); }

QCoro::Task<> ResourcesView::load()
{
    const auto ticket = m_load.start();
    m_loading = true;
    m_listError.reset();
    renderList();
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
        renderList();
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
    m_header->showServed(m_listError || !m_requester ? std::nullopt : m_requester->lastServed(mcp::MethodId::ListResources));
    m_loading = false;
    renderList();
}

QCoro::Task<> ResourcesView::read(QString uri)
{
    if (uri.isEmpty() || !m_requester || !m_detail)
        co_return;
    const auto ticket = m_read.start();
    if (m_uriInput->text() != uri)
        m_uriInput->setText(uri); // also updates the URI text
    m_reading = true;
    m_refreshing = false;
    m_refreshedAt.reset();
    m_shownUri = uri;
    m_contents.reset();
    m_readResult.reset();
    m_readError.reset();
    refreshUriDependents();
    renderResult();
    if (m_progress)
        m_progress->start();
    mcp::RequestOptions options;
    options.handle = m_readHandle = std::make_shared<mcp::RequestHandle>();
    options.onprogress = [this, ticket](const Json &progress) {
        if (ticket.current() && m_progress)
            m_progress->update(progress);
    };
    try {
        auto task = m_requester->requestShared(mcp::MethodId::ReadResource, Json{{"uri", toStd(uri)}}, std::move(options));
        const SharedJson result = co_await task;
        if (!ticket.current())
            co_return;
        // Shared with the log, never copied: resources can be large.
        const Json *contents = member(*result, "contents");
        m_contents = contents ? SharedJson(result.part(contents)) : SharedJson(Json::array());
        m_readResult = result->is_object() && result->size() == 1 && contents ? result : SharedJson(Json{{"contents", *m_contents}});
    } catch (const std::exception &e) {
        if (!ticket.current())
            co_return;
        m_readError = QString::fromUtf8(e.what());
    }
    m_reading = false;
    m_readHandle.reset();
    if (m_progress)
        m_progress->reset();
    refreshUriDependents();
    renderResult();
}

void ResourcesView::cancelRead()
{
    if (!m_reading || !m_readHandle)
        return;
    auto handle = std::exchange(m_readHandle, nullptr);
    m_read.drop(); // a late answer is dropped
    m_reading = false;
    if (m_progress)
        m_progress->showCancelled();
    refreshUriDependents();
    renderResult();
    ui::cancelRequest(std::move(handle));
}

void ResourcesView::selectTemplate(const QString &uriTemplate)
{
    if (!m_uriInput)
        return;
    m_template = uriTemplate;
    m_variableNames = UriTemplate(toStd(uriTemplate)).variables();
    m_variableValues.clear();
    renderVariables();
    applyTemplate();
    if (QLineEdit *first = m_variableNames.empty() ? nullptr : variableInput(toQString(m_variableNames.front())))
        first->setFocus();
}

void ResourcesView::clearTemplate()
{
    if (!m_template)
        return;
    m_template.reset();
    m_variableNames.clear();
    m_variableValues.clear();
    renderVariables();
    refreshUriDependents();
}

bool ResourcesView::templateComplete() const
{
    if (!m_template)
        return true;
    return std::all_of(m_variableNames.begin(), m_variableNames.end(), [this](const std::string &name) {
        const auto it = m_variableValues.find(name);
        return it != m_variableValues.end() && !it->second.empty();
    });
}

QLineEdit *ResourcesView::variableInput(const QString &name) const
{
    if (!m_variables)
        return nullptr;
    for (QLineEdit *input : m_variables->findChildren<QLineEdit *>())
        if (input->property("variable").toString() == name)
            return input;
    return nullptr;
}

ui::ArgumentCompleter *ResourcesView::variableCompleter(const QString &name) const
{
    QLineEdit *input = variableInput(name);
    return input ? input->findChild<ui::ArgumentCompleter *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void ResourcesView::applyTemplate()
{
    if (!m_template || !m_uriInput)
        return;
    const QString uri = toQString(UriTemplate(toStd(*m_template)).expand(m_variableValues));
    if (m_uriInput->text() != uri)
        m_uriInput->setText(uri); // textChanged, not textEdited: the template stays selected
    refreshUriDependents();
}

void ResourcesView::renderVariables()
{
    if (!m_variables)
        return;
    auto *layout = static_cast<QVBoxLayout *>(m_variables->layout());
    ui::clearLayout(layout);
    m_variables->setVisible(m_template.has_value() && !m_variableNames.empty());
    if (!m_template)
        return;
    layout->addWidget(ui::makeSectionHeading(QStringLiteral("Template variables"), m_variables));
    const bool completes = ui::ArgumentCompleter::serverCompletes(m_requester);
    for (const std::string &variable : m_variableNames) {
        const QString name = toQString(variable);
        auto *row = new QHBoxLayout();
        row->setSpacing(8);
        auto *label = new QLabel(name, m_variables);
        label->setObjectName(QStringLiteral("variableLabel"));
        label->setMinimumWidth(90);
        row->addWidget(label);
        auto *input = new QLineEdit(m_variables);
        input->setProperty("variable", name);
        input->setAccessibleName(name);
        input->setPlaceholderText(name);
        label->setBuddy(input);
        row->addWidget(input, 1);
        layout->addLayout(row);
        connect(input, &QLineEdit::textChanged, this, [this, variable](const QString &text) {
            m_variableValues[variable] = toStd(text);
            applyTemplate();
        });
        connect(input, &QLineEdit::returnPressed, this, [this, input] {
            // Enter in the open completion popup picks the value; the next Enter reads.
            if (!ui::ArgumentCompleter::popupOpen(input) && !m_reading && templateComplete())
                startRead(m_uri);
        });
        if (completes) {
            const Json ref{{"type", "ref/resource"}, {"uri", toStd(*m_template)}};
            new ui::ArgumentCompleter(input, m_requester, ref, name, [this, variable] {
                Json others = Json::object();
                for (const auto &[key, value] : m_variableValues)
                    if (key != variable && !value.empty())
                        others[key] = value;
                return others;
            });
        }
    }
}

QCoro::Task<> ResourcesView::toggleSubscription()
{
    // One request per resource at a time: a second click while it is out would undo the first.
    if (m_uri.isEmpty() || !m_requester || m_subscribing.contains(m_uri))
        co_return;
    QPointer<ResourcesView> self(this);
    const QString uri = m_uri;
    const bool subscribed = m_subscribed.contains(uri);
    m_subscribing.insert(uri);
    refreshUriDependents();
    bool done = false;
    try {
        auto task = m_requester->request(
            subscribed ? mcp::MethodId::UnsubscribeResource : mcp::MethodId::SubscribeResource, Json{{"uri", toStd(uri)}});
        co_await task;
        done = true;
    } catch (...) {
        // The event log has the request and its failure; this view stays as it was.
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
    refreshUriDependents();
}

void ResourcesView::renderList()
{
    m_header->setText(QString::number(m_resources.size()) + QStringLiteral(" resources · ") + QString::number(m_templates.size())
        + QStringLiteral(" templates"));
    m_header->setLoading(m_loading);
    m_listErrorLabel->setVisible(m_listError.has_value());
    m_listErrorLabel->setText(m_listError.value_or(QString()));

    QWidget *list = m_columns->list();
    list->setUpdatesEnabled(false);
    ui::clearLayout(m_items);
    m_templatesHeading = nullptr;
    if (m_loading && m_resources.empty() && m_templates.empty()) {
        m_items->addWidget(new ui::SkeletonRows(kSkeletonRows, list));
    } else {
        for (const Json &resource : m_resources) {
            const QString uri = ui::memberText(resource, "uri");
            const QString title = firstText(resource, {"title", "name", "uri"});
            auto *item = new SideListItem(QStringLiteral("file-text"), title, uri, list);
            item->setProperty("kind", QStringLiteral("resource"));
            item->setProperty("uri", uri);
            item->setProperty("filterText", ui::filterHaystack(resource) + uri.toCaseFolded());
            item->setHighlighted(!m_uri.isEmpty() && uri == m_uri);
            connect(item, &SideListItem::clicked, this, [this, uri] {
                clearTemplate();
                startRead(uri);
            });
            m_items->addWidget(item);
        }
        if (!m_templates.empty()) {
            QLabel *heading = ui::makeSectionHeading(QStringLiteral("Templates"), list);
            heading->setContentsMargins(6, 12, 0, 4);
            m_items->addWidget(heading);
            m_templatesHeading = heading;
            for (const Json &tpl : m_templates) {
                const QString uriTemplate = ui::memberText(tpl, "uriTemplate");
                auto *item = new SideListItem(QStringLiteral("file-code"), firstText(tpl, {"title", "name"}), uriTemplate, list);
                item->setProperty("kind", QStringLiteral("template"));
                item->setProperty("filterText", ui::filterHaystack(tpl) + uriTemplate.toCaseFolded());
                connect(item, &SideListItem::clicked, this, [this, uriTemplate] { selectTemplate(uriTemplate); });
                m_items->addWidget(item);
            }
        }
    }
    applyFilter();
    list->setUpdatesEnabled(true);
}

void ResourcesView::applyFilter()
{
    const QList<SideListItem *> resources = resourceItems();
    const QList<SideListItem *> templates = templateItems();
    const QString needle = m_filter->needle();
    const int shownResources = ui::filterWidgets(resources, needle);
    const int shownTemplates = ui::filterWidgets(templates, needle);
    if (m_templatesHeading)
        m_templatesHeading->setVisible(shownTemplates > 0);
    m_filter->setShownCount(shownResources + shownTemplates, int(resources.size() + templates.size()));
}

void ResourcesView::renderDetailShell()
{
    auto *page = new ui::CentredColumn();
    page->setObjectName(QStringLiteral("resourceDetail"));
    QVBoxLayout *col = page->column();

    auto *form = new QVBoxLayout();
    form->setSpacing(6);
    auto *label = new QLabel(QStringLiteral("Resource URI"), page);
    label->setObjectName(QStringLiteral("uriLabel"));
    QFont f = label->font();
    f.setWeight(QFont::Medium);
    label->setFont(f);
    form->addWidget(label);

    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    m_uriInput = new QLineEdit(page);
    m_uriInput->setObjectName(QStringLiteral("uriInput"));
    m_uriInput->setFixedHeight(ui::kInputHeight);
    m_uriInput->setPlaceholderText(QStringLiteral("file:///path or scheme://…"));
    m_uriInput->setProperty("monospace", true);
    m_uriInput->setText(m_uri);
    label->setBuddy(m_uriInput);
    row->addWidget(m_uriInput, 1);
    m_readButton = new QPushButton(QStringLiteral("Read"), page);
    m_readButton->setObjectName(QStringLiteral("readButton"));
    m_readButton->setProperty("variant", QStringLiteral("solid"));
    m_readButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_readButton);
    m_bell = new QToolButton(page);
    m_bell->setObjectName(QStringLiteral("subscribeButton"));
    m_bell->setProperty("variant", QStringLiteral("outline"));
    m_bell->setToolTip(QStringLiteral("Subscribe to updates"));
    m_bell->setAccessibleName(QStringLiteral("Subscribe to updates"));
    m_bell->setIconSize(QSize(15, 15));
    m_bell->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_bell);
    form->addLayout(row);
    col->addLayout(form);

    m_variables = new QWidget(page);
    m_variables->setObjectName(QStringLiteral("templateVariables"));
    auto *variables = new QVBoxLayout(m_variables);
    variables->setContentsMargins(0, 0, 0, 0);
    variables->setSpacing(8);
    col->addWidget(m_variables);
    renderVariables();

    m_progress = new ui::CallProgress(page);
    col->addWidget(m_progress);
    connect(m_progress, &ui::CallProgress::cancelRequested, this, &ResourcesView::cancelRead);

    m_result = new QVBoxLayout();
    m_result->setSpacing(12);
    col->addLayout(m_result);
    col->addStretch(1);

    connect(m_uriInput, &QLineEdit::textChanged, this, &ResourcesView::onUriEdited);
    // Typing a URI by hand leaves the template behind.
    connect(m_uriInput, &QLineEdit::textEdited, this, [this] { clearTemplate(); });
    connect(m_uriInput, &QLineEdit::returnPressed, this, [this] {
        if (!m_reading && templateComplete())
            startRead(m_uri);
    });
    connect(m_readButton, &QPushButton::clicked, this, [this] {
        if (templateComplete())
            startRead(m_uri);
    });
    connect(m_bell, &QToolButton::clicked, this, [this] { toggleSubscription(); });
    connect(&ui::Theme::instance(), &ui::Theme::changed, m_bell, [this] { refreshUriDependents(); });

    m_detail = page;
    m_columns->detailArea()->setWidget(page);
    renderResult();
}

void ResourcesView::onUriEdited(const QString &text)
{
    m_uri = text;
    refreshUriDependents();
}

void ResourcesView::refreshUriDependents()
{
    for (SideListItem *item : resourceItems()) {
        const QString uri = item->property("uri").toString();
        item->setHighlighted(!m_uri.isEmpty() && uri == m_uri);
        item->setMarkIcon(m_subscribed.contains(uri) ? QStringLiteral("bell") : QString(), QStringLiteral("Subscribed"));
    }
    if (!m_detail)
        return;
    ui::Spinner::setBusy(m_readButton, m_reading);
    if (!m_reading) {
        m_readButton->setEnabled(!m_uri.isEmpty() && templateComplete());
        m_readButton->setToolTip(templateComplete() ? QString() : QStringLiteral("Fill every template variable"));
    }
    const bool subscribed = m_subscribed.contains(m_uri);
    m_bell->setVisible(m_canSubscribe && !m_uri.isEmpty());
    m_bell->setEnabled(!m_subscribing.contains(m_uri));
    const QString bellText = subscribed ? QStringLiteral("Unsubscribe") : QStringLiteral("Subscribe to updates");
    m_bell->setToolTip(bellText);
    m_bell->setAccessibleName(bellText);
    m_bell->setIcon(ui::icon(subscribed ? QStringLiteral("bell-off") : QStringLiteral("bell"), ui::Theme::instance().tokens().foreground));
    if (m_subscribedBadge)
        m_subscribedBadge->setVisible(subscribed);
    if (m_autoRefreshBox)
        m_autoRefreshBox->setVisible(m_canSubscribe && m_subscribed.contains(m_shownUri));
}

void ResourcesView::renderResult()
{
    if (!m_result)
        return;
    m_detail->setUpdatesEnabled(false);
    ui::clearLayout(m_result);
    m_subscribedBadge = nullptr;
    if (m_readError)
        m_result->addWidget(ui::makeErrorBox(*m_readError, m_detail));
    if (!m_contents && !m_readError) {
        m_result->addWidget(new ui::EmptyState(
            QStringLiteral("Read a resource"), QStringLiteral("Select a resource on the left, or enter a URI and press Read."), m_detail));
    }
    m_refreshedMark = nullptr;
    m_autoRefreshBox = nullptr;
    if (m_contents) {
        auto *marks = new QHBoxLayout();
        marks->setSpacing(8);
        m_subscribedBadge = ui::makeBadge(QStringLiteral("Subscribed to updates"), ui::BadgeLook::Success, m_detail);
        m_subscribedBadge->setObjectName(QStringLiteral("subscribedBadge"));
        m_subscribedBadge->setVisible(m_subscribed.contains(m_uri));
        marks->addWidget(m_subscribedBadge);
        m_refreshedMark = ui::makeBadge(m_refreshedAt
                ? QStringLiteral("refreshed ") + QDateTime::fromMSecsSinceEpoch(*m_refreshedAt).toString(QStringLiteral("HH:mm:ss"))
                : QString(),
            ui::BadgeLook::Primary, m_detail);
        m_refreshedMark->setObjectName(QStringLiteral("refreshedMark"));
        m_refreshedMark->setToolTip(QStringLiteral("Read again when the server reported a change"));
        m_refreshedMark->setVisible(m_refreshedAt.has_value());
        marks->addWidget(m_refreshedMark);
        marks->addStretch(1);
        m_autoRefreshBox = new QCheckBox(QStringLiteral("Refresh on update"), m_detail);
        m_autoRefreshBox->setObjectName(QStringLiteral("autoRefresh"));
        m_autoRefreshBox->setToolTip(QStringLiteral("Read a subscribed resource again when the server says it changed"));
        m_autoRefreshBox->setChecked(autoRefreshSetting());
        m_autoRefreshBox->setVisible(m_canSubscribe && m_subscribed.contains(m_shownUri));
        connect(m_autoRefreshBox, &QCheckBox::toggled, this, &ResourcesView::setAutoRefresh);
        marks->addWidget(m_autoRefreshBox);
        m_result->addLayout(marks);
        auto *contents = new ui::ResourceContentsView(m_contents, m_detail);
        contents->setObjectName(QStringLiteral("resourceContents"));
        m_result->addWidget(contents);
        auto *raw = new ui::JsonViewer(m_readResult, QStringLiteral("Raw response"), true, m_detail);
        raw->setObjectName(QStringLiteral("rawResponse"));
        m_result->addWidget(raw);
    }
    m_detail->setUpdatesEnabled(true);
}

} // namespace corvanta
