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
#include "ui/features/RequestRun.h"
#include "ui/features/SaveCall.h"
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

ResourcesView::ResourcesView(ActiveRequester *requester, QWidget *parent) : QWidget(parent), m_model(requester)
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
        if (auto *requester = m_model.requester()) {
            requester->forgetCached(mcp::MethodId::ListResources); // Refresh asks the server, fresh or not
            requester->forgetCached(mcp::MethodId::ListResourceTemplates);
        }
        startLoad();
    });

    connect(&m_model, &ResourcesModel::listChanged, this, &ResourcesView::renderList);
    connect(&m_model, &ResourcesModel::readFinished, this, &ResourcesView::onReadFinished);
    connect(&m_model, &ResourcesModel::subscriptionsChanged, this, &ResourcesView::refreshUriDependents);
    ui::CallProgress::follow(m_model.run(), this, &m_progress);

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
    const auto live = m_model.requester() ? m_model.requester()->findConnection(*m_connectionId) : nullptr;
    if (!live)
        return;
    // Only updates from now on: the log replays what it kept first.
    m_logSeen = live->log.lastId();
    QPointer<ResourcesView> self(this);
    m_unsubscribeLog = m_model.requester()->connector()->subscribeEvents(*m_connectionId, [self](const EventRecord &record) {
        if (self && record.id > self->m_logSeen)
            self->onServerUpdate(record);
    });
}

void ResourcesView::onServerUpdate(const EventRecord &record)
{
    if (record.direction != EventDirection::Incoming || record.method != QLatin1String("notifications/resources/updated"))
        return;
    const auto uri = record.params ? stringMember(*record.params, "uri") : std::nullopt;
    const QString &shown = m_model.shownUri();
    if (!uri || toQString(*uri) != shown || !m_model.subscribed().contains(shown) || !autoRefreshSetting() || !m_model.contents()
        || m_model.isReading())
        return;
    if (!m_model.requester())
        return;
    m_model.refreshShown();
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
    const auto id = m_model.requester() ? m_model.requester()->connectionId() : std::nullopt;
    const bool changed = id != m_connectionId || !m_detail;
    m_connectionId = id;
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
}

void ResourcesView::startLoad() { load(); }

void ResourcesView::startRead(const QString &uri) { read(uri); }

QCoro::Task<> ResourcesView::load() { return m_model.load(); }

QCoro::Task<> ResourcesView::read(QString uri)
{
    if (uri.isEmpty() || !m_model.requester() || !m_detail)
        co_return;
    if (m_uriInput->text() != uri)
        m_uriInput->setText(uri); // also updates the URI text
    auto task = m_model.read(uri);
    refreshUriDependents();
    renderResult();
    co_await task;
}

void ResourcesView::onReadFinished(bool quiet)
{
    if (!quiet) {
        if (m_progress)
            m_progress->reset();
        refreshUriDependents();
    }
    renderResult();
}

void ResourcesView::cancelRead()
{
    if (!m_model.cancelRead())
        return;
    refreshUriDependents();
    renderResult();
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
    const bool completes = ui::ArgumentCompleter::serverCompletes(m_model.requester());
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
            if (!ui::ArgumentCompleter::popupOpen(input) && !m_model.isReading() && templateComplete())
                startRead(m_uri);
        });
        if (completes) {
            const Json ref{{"type", "ref/resource"}, {"uri", toStd(*m_template)}};
            new ui::ArgumentCompleter(input, m_model.requester(), ref, name, [this, variable] {
                Json others = Json::object();
                for (const auto &[key, value] : m_variableValues)
                    if (key != variable && !value.empty())
                        others[key] = value;
                return others;
            });
        }
    }
}

QCoro::Task<> ResourcesView::toggleSubscription() { return m_model.toggleSubscription(m_uri); }

void ResourcesView::renderList()
{
    m_header->setText(QString::number(m_model.resources().size()) + QStringLiteral(" resources · ")
        + QString::number(m_model.templates().size()) + QStringLiteral(" templates"));
    m_header->setLoading(m_model.isLoading());
    m_listErrorLabel->setVisible(m_model.listError().has_value());
    m_listErrorLabel->setText(m_model.listError().value_or(QString()));
    if (!m_model.isLoading())
        m_header->showServed(
            m_model.listError() || !m_model.requester() ? std::nullopt : m_model.requester()->lastServed(mcp::MethodId::ListResources));

    QWidget *list = m_columns->list();
    list->setUpdatesEnabled(false);
    ui::clearLayout(m_items);
    m_templatesHeading = nullptr;
    if (m_model.isLoading() && m_model.resources().empty() && m_model.templates().empty()) {
        m_items->addWidget(new ui::SkeletonRows(kSkeletonRows, list));
    } else {
        for (const Json &resource : m_model.resources()) {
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
        if (!m_model.templates().empty()) {
            QLabel *heading = ui::makeSectionHeading(QStringLiteral("Templates"), list);
            heading->setContentsMargins(6, 12, 0, 4);
            m_items->addWidget(heading);
            m_templatesHeading = heading;
            for (const Json &tpl : m_model.templates()) {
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
        if (!m_model.isReading() && templateComplete())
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
        item->setMarkIcon(m_model.subscribed().contains(uri) ? QStringLiteral("bell") : QString(), QStringLiteral("Subscribed"));
    }
    if (!m_detail)
        return;
    ui::Spinner::setBusy(m_readButton, m_model.isReading());
    if (!m_model.isReading()) {
        m_readButton->setEnabled(!m_uri.isEmpty() && templateComplete());
        m_readButton->setToolTip(templateComplete() ? QString() : QStringLiteral("Fill every template variable"));
    }
    const bool subscribed = m_model.subscribed().contains(m_uri);
    m_bell->setVisible(m_model.canSubscribe() && !m_uri.isEmpty());
    m_bell->setEnabled(!m_model.isSubscribing(m_uri));
    const QString bellText = subscribed ? QStringLiteral("Unsubscribe") : QStringLiteral("Subscribe to updates");
    m_bell->setToolTip(bellText);
    m_bell->setAccessibleName(bellText);
    m_bell->setIcon(ui::icon(subscribed ? QStringLiteral("bell-off") : QStringLiteral("bell"), ui::Theme::instance().tokens().foreground));
    if (m_subscribedBadge)
        m_subscribedBadge->setVisible(subscribed);
    if (m_autoRefreshBox)
        m_autoRefreshBox->setVisible(m_model.canSubscribe() && m_model.subscribed().contains(m_model.shownUri()));
}

void ResourcesView::renderResult()
{
    if (!m_result)
        return;
    m_detail->setUpdatesEnabled(false);
    ui::clearLayout(m_result);
    m_subscribedBadge = nullptr;
    if (m_model.readError())
        m_result->addWidget(ui::makeErrorBox(*m_model.readError(), m_detail));
    if (!m_model.contents() && !m_model.readError()) {
        m_result->addWidget(new ui::EmptyState(
            QStringLiteral("Read a resource"), QStringLiteral("Select a resource on the left, or enter a URI and press Read."), m_detail));
    }
    m_refreshedMark = nullptr;
    m_autoRefreshBox = nullptr;
    if (m_model.contents()) {
        auto *marks = new QHBoxLayout();
        marks->setSpacing(8);
        m_subscribedBadge = ui::makeBadge(QStringLiteral("Subscribed to updates"), ui::BadgeLook::Success, m_detail);
        m_subscribedBadge->setObjectName(QStringLiteral("subscribedBadge"));
        m_subscribedBadge->setVisible(m_model.subscribed().contains(m_uri));
        marks->addWidget(m_subscribedBadge);
        m_refreshedMark = ui::makeBadge(m_model.refreshedAt()
                ? QStringLiteral("refreshed ") + QDateTime::fromMSecsSinceEpoch(*m_model.refreshedAt()).toString(QStringLiteral("HH:mm:ss"))
                : QString(),
            ui::BadgeLook::Primary, m_detail);
        m_refreshedMark->setObjectName(QStringLiteral("refreshedMark"));
        m_refreshedMark->setToolTip(QStringLiteral("Read again when the server reported a change"));
        m_refreshedMark->setVisible(m_model.refreshedAt().has_value());
        marks->addWidget(m_refreshedMark);
        marks->addStretch(1);
        m_autoRefreshBox = new QCheckBox(QStringLiteral("Refresh on update"), m_detail);
        m_autoRefreshBox->setObjectName(QStringLiteral("autoRefresh"));
        m_autoRefreshBox->setToolTip(QStringLiteral("Read a subscribed resource again when the server says it changed"));
        m_autoRefreshBox->setChecked(autoRefreshSetting());
        m_autoRefreshBox->setVisible(m_model.canSubscribe() && m_model.subscribed().contains(m_model.shownUri()));
        connect(m_autoRefreshBox, &QCheckBox::toggled, this, &ResourcesView::setAutoRefresh);
        marks->addWidget(m_autoRefreshBox);
        marks->addWidget(
            new ui::SaveCallButton(m_model.requester(), CollectionCall::resourceRead(m_model.shownUri().toStdString()), m_detail));
        m_result->addLayout(marks);
        auto *contents = new ui::ResourceContentsView(m_model.contents(), m_detail);
        contents->setObjectName(QStringLiteral("resourceContents"));
        m_result->addWidget(contents);
        auto *raw = new ui::JsonViewer(m_model.readResult(), QStringLiteral("Raw response"), true, m_detail);
        raw->setObjectName(QStringLiteral("rawResponse"));
        m_result->addWidget(raw);
    }
    m_detail->setUpdatesEnabled(true);
}

} // namespace corvanta
