#include "ui/features/ToolsView.h"

#include "connections/CallHistory.h"
#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"
#include "connections/Tasks.h"
#include "mcp/McpPaging.h"
#include "ui/common/Badge.h"
#include "ui/common/EmptyState.h"
#include "ui/common/Icons.h"
#include "ui/common/SkeletonRows.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"
#include "connections/AppBridge.h"
#include "ui/features/AppPanel.h"
#include "ui/features/CallHistoryView.h"
#include "ui/features/CallProgress.h"
#include "ui/render/ContentBlockList.h"
#include "ui/render/JsonViewer.h"
#include "ui/features/ListFilter.h"
#include "ui/render/MarkdownViewer.h"
#include "ui/features/SaveCall.h"
#include "ui/features/SchemaForm.h"
#include "ui/features/ToolGroup.h"
#include "ui/features/ListDetailColumns.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta {

namespace {

// Holds one item at most `maxWidth` wide, centred in whatever width it is given.
class CenteredLayout : public QLayout
{
public:
    CenteredLayout(QWidget *parent, int maxWidth) : QLayout(parent), m_maxWidth(maxWidth) { setContentsMargins(0, 0, 0, 0); }
    ~CenteredLayout() override { delete m_item; }

    void addItem(QLayoutItem *item) override
    {
        delete m_item;
        m_item = item;
    }
    int count() const override { return m_item ? 1 : 0; }
    QLayoutItem *itemAt(int index) const override { return index == 0 ? m_item : nullptr; }
    QLayoutItem *takeAt(int index) override { return index == 0 ? std::exchange(m_item, nullptr) : nullptr; }
    QSize sizeHint() const override { return m_item ? m_item->sizeHint().boundedTo(QSize(m_maxWidth, QWIDGETSIZE_MAX)) : QSize(); }
    QSize minimumSize() const override { return m_item ? m_item->minimumSize() : QSize(); }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
    bool hasHeightForWidth() const override { return m_item && m_item->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return m_item ? m_item->heightForWidth(std::min(width, m_maxWidth)) : -1; }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        if (!m_item)
            return;
        const int width = std::min(rect.width(), m_maxWidth);
        m_item->setGeometry(QRect(rect.x() + (rect.width() - width) / 2, rect.y(), width, rect.height()));
    }

private:
    int m_maxWidth;
    QLayoutItem *m_item = nullptr;
};

QScrollArea *makeScrollArea(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

QFrame *makeRule(const char *property, QWidget *parent)
{
    auto *rule = new QFrame(parent);
    rule->setProperty(property, true);
    return rule;
}

// A heading and what it introduces.
QVBoxLayout *addSection(QVBoxLayout *column, QWidget *heading, int spacing = 10)
{
    auto *section = new QVBoxLayout;
    section->setSpacing(spacing);
    section->addWidget(heading);
    column->addLayout(section);
    return section;
}

QString stringOf(const Json *value) { return value && value->is_string() ? toQString(value->get_ref<const std::string &>()) : QString(); }

// Swaps the scroll area's page; the old one goes once the current event is done with it.
void replacePage(QScrollArea *scroll, QWidget *page)
{
    if (QWidget *old = scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    scroll->setWidget(page);
}

// The run button's play mark: white on the solid button, muted while the button is disabled.
QIcon playIcon()
{
    const ui::ThemeTokens &t = ui::Theme::instance().tokens();
    QIcon icon;
    for (const qreal dpr : {1.0, 2.0}) {
        icon.addPixmap(ui::iconPixmap(QStringLiteral("play"), t.primaryForeground, 14, dpr, true), QIcon::Normal);
        icon.addPixmap(ui::iconPixmap(QStringLiteral("play"), t.mutedForeground, 14, dpr, true), QIcon::Disabled);
    }
    return icon;
}

void setButtonIcon(QAbstractButton *button, const QIcon &icon)
{
    // A busy button keeps its ring; it gets the new icon back when it is done.
    const bool busy = ui::Spinner::isBusy(button);
    const bool enabled = button->isEnabled();
    if (busy)
        ui::Spinner::setBusy(button, false);
    button->setIcon(icon);
    if (busy) {
        button->setEnabled(enabled);
        ui::Spinner::setBusy(button, true);
    }
}

} // namespace

ToolsView::ToolsView(ActiveRequester *requester, QWidget *parent) : QWidget(parent), m_model(requester)
{
    setObjectName(QStringLiteral("toolsView"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *left = new QWidget(this);
    left->setFixedWidth(kListWidth);
    ui::keepListWidth(this, left, kListWidth);
    buildLeftColumn(left);
    row->addWidget(left);
    row->addWidget(makeRule("vline", this));

    m_detailScroll = makeScrollArea(this);
    m_detailScroll->setObjectName(QStringLiteral("toolDetailScroll"));
    // Tab goes from the list straight to the tool's fields, not to the frame around them.
    m_detailScroll->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_detailScroll, 1);

    // Ctrl+Enter runs the tool from wherever the focus is on its page.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *run = new QShortcut(keys, m_detailScroll);
        run->setContext(Qt::WidgetWithChildrenShortcut);
        connect(run, &QShortcut::activated, this, &ToolsView::runTool);
        m_runShortcuts.append(run);
    }

    connect(&ui::Theme::instance(), &ui::Theme::changed, this, [this] {
        if (m_run)
            setButtonIcon(m_run, playIcon());
    });

    if (requester && requester->store())
        m_history = CallHistory::of(requester->store());
    ui::CallProgress::follow(m_model.run(), this, &m_progress);
    connect(&m_model, &ToolsModel::listChanged, this, &ToolsView::onListChanged);
    connect(&m_model, &ToolsModel::callFinished, this, &ToolsView::onCallFinished);
    connect(&m_model, &ToolsModel::taskChanged, this, [this] {
        refreshTaskStatus();
        refreshOutcome();
        refreshRunButton();
    });
    connect(&m_model, &ToolsModel::connectionIdChanged, this, [this] {
        // A disconnect or another connection: the app cannot talk to its server any more.
        if (m_appPanel && m_appPanel->connectionId() != m_model.connectionId())
            retireApp();
        if (m_showingHistory)
            refreshDetail(true); // another configuration's calls
    });

    refreshList();
    refreshDetail(true);
}

// The view goes with a disconnect or another tab; its app is let wind down in the window.
ToolsView::~ToolsView() { retireApp(); }

QString ToolsView::runToolTip(const QStringList &missing)
{
    if (missing.isEmpty())
        return {};
    return QStringLiteral("Fill required field") + (missing.size() > 1 ? QStringLiteral("s") : QString()) + QStringLiteral(": ")
        + missing.join(QStringLiteral(", "));
}

void ToolsView::reload() { m_model.reload(); }

void ToolsView::onListChanged(bool replaced)
{
    if (replaced) {
        m_haystacks.clear();
        m_rows.reset();
        m_listDirty = true;
    }
    refreshList();
    refreshDetail();
}

// ---- selecting and running ----

void ToolsView::selectTool(const QString &name)
{
    // Another tool comes back with the arguments it had; the selected one clicked again starts afresh.
    Json values = Json::object();
    const std::optional<QString> configId = activeConfigId();
    if (m_history && configId) {
        if (m_model.selectedName() == name && !m_showingHistory)
            m_history->forgetLastArguments(*configId, name);
        else
            values = m_history->lastArguments(*configId, name);
    }
    selectWithValues(name, std::move(values));
}

void ToolsView::selectWithValues(const QString &name, Json values)
{
    m_model.select(name, std::move(values));
    m_showingHistory = false;
    refreshList();
    refreshDetail();
}

void ToolsView::showHistory()
{
    if (!m_history || !activeConfigId())
        return;
    m_showingHistory = true;
    refreshDetail(true);
}

void ToolsView::rerun(const CallRecord &record)
{
    selectWithValues(record.tool, record.arguments);
    if (const std::optional<QString> configId = activeConfigId(); m_history && configId)
        m_history->setLastArguments(*configId, record.tool, record.arguments);
    runTool();
}

void ToolsView::runTool()
{
    if (m_model.runSelected())
        showCallStarted();
}

void ToolsView::runToolAsTask()
{
    if (m_model.runSelectedAsTask())
        showCallStarted();
}

// A call (or the task followed again) now feeds the result area and the app.
void ToolsView::showCallStarted()
{
    if (m_appPanel)
        m_appPanel->startToolCall(m_model.sentArguments());
    refreshTaskStatus();
    refreshOutcome();
    refreshRunButton();
}

void ToolsView::cancelCall()
{
    if (m_model.cancel())
        refreshRunButton();
}

void ToolsView::onCallFinished(bool shown)
{
    if (m_progress)
        m_progress->reset();
    refreshTaskStatus();
    if (shown)
        refreshOutcome();
    refreshRunButton();
}

// ---- left column ----

void ToolsView::buildLeftColumn(QWidget *column)
{
    column->setObjectName(QStringLiteral("toolListColumn"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QScrollArea *scroll = makeScrollArea(column);
    scroll->setObjectName(QStringLiteral("toolListScroll"));
    auto *content = new QWidget;
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(8, 8, 8, 12);
    list->setSpacing(6);

    // The count and refresh line sits where the other views have it: at the top of the list.
    m_listHeader = new ui::ListHeader(content);
    m_listHeader->setObjectName(QStringLiteral("toolListHeader"));
    m_countLabel = m_listHeader->countLabel();
    m_refresh = m_listHeader->refreshButton();
    m_historyButton = new QToolButton(m_listHeader);
    m_historyButton->setObjectName(QStringLiteral("historyButton"));
    m_historyButton->setProperty("variant", QStringLiteral("icon"));
    m_historyButton->setToolTip(QStringLiteral("History"));
    m_historyButton->setAccessibleName(QStringLiteral("History"));
    m_historyButton->setIconSize(QSize(14, 14));
    m_historyButton->setCursor(Qt::PointingHandCursor);
    const auto paintHistory = [this] {
        m_historyButton->setIcon(ui::icon(QStringLiteral("history"), ui::Theme::instance().tokens().mutedForeground));
    };
    paintHistory();
    connect(&ui::Theme::instance(), &ui::Theme::changed, m_historyButton, paintHistory);
    static_cast<QHBoxLayout *>(m_listHeader->layout())->insertWidget(1, m_historyButton);
    connect(m_historyButton, &QToolButton::clicked, this, &ToolsView::showHistory);
    list->addWidget(m_listHeader);
    m_filter = new ui::ListFilter(QStringLiteral("tools"), content);
    list->addWidget(m_filter);

    m_listErrorLabel = new QLabel(content);
    m_listErrorLabel->setObjectName(QStringLiteral("toolListError"));
    m_listErrorLabel->setProperty("error", true);
    m_listErrorLabel->setTextFormat(Qt::PlainText);
    m_listErrorLabel->setWordWrap(true);
    m_listErrorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_listErrorLabel->setContentsMargins(4, 0, 4, 4);
    list->addWidget(m_listErrorLabel);

    m_skeleton = new ui::SkeletonRows(kSkeletonRows, content);
    list->addWidget(m_skeleton);
    m_readGroup = new ui::ToolGroup(QStringLiteral("Read"), content);
    m_writeGroup = new ui::ToolGroup(QStringLiteral("Write"), content);
    list->addWidget(m_readGroup);
    list->addWidget(m_writeGroup);
    list->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    connect(m_listHeader, &ui::ListHeader::refreshRequested, this, [this] {
        if (auto *requester = m_model.requester())
            requester->forgetCached(mcp::MethodId::ListTools); // Refresh asks the server, fresh or not
        reload();
    });
    connect(m_readGroup, &ui::ToolGroup::toolClicked, this, &ToolsView::selectTool);
    connect(m_writeGroup, &ui::ToolGroup::toolClicked, this, &ToolsView::selectTool);
    for (ui::ToolGroup *group : {m_readGroup, m_writeGroup}) {
        connect(group->list(), &ui::ToolItemList::enterPressed, this, &ToolsView::focusFirstField);
        connect(group->list(), &ui::ToolItemList::runPressed, this, &ToolsView::runTool);
    }
    // The arrow keys run on from one group into the next.
    connect(m_readGroup->list(), &ui::ToolItemList::edgeReached, this, [this](int direction) {
        if (direction > 0 && m_writeGroup->toolCount() > 0)
            m_writeGroup->enterFrom(1);
    });
    connect(m_writeGroup->list(), &ui::ToolItemList::edgeReached, this, [this](int direction) {
        if (direction < 0 && m_readGroup->toolCount() > 0)
            m_readGroup->enterFrom(-1);
    });
    connect(m_filter, &ui::ListFilter::needleChanged, this, [this](const QString &needle) {
        m_needle = needle;
        m_listDirty = true;
        refreshList();
    });
    connect(m_filter, &ui::ListFilter::listRequested, this, [this] {
        ui::ToolGroup *first = m_readGroup->toolCount() > 0 ? m_readGroup : m_writeGroup;
        if (first->toolCount() > 0)
            first->enterFrom(1);
    });
}

void ToolsView::refreshList()
{
    m_listErrorLabel->setText(m_model.listError().value_or(QString()));
    m_listErrorLabel->setVisible(m_model.listError().has_value());
    m_skeleton->setVisible(m_model.isLoading() && m_model.tools().empty());
    if (m_listDirty) {
        if (m_haystacks.size() != m_model.tools().size() || !m_rows) {
            m_haystacks.clear();
            m_readOnly.clear();
            m_haystacks.reserve(m_model.tools().size());
            m_readOnly.reserve(m_model.tools().size());
            auto rows = std::make_shared<std::vector<ui::ToolListItem>>();
            rows->reserve(m_model.tools().size());
            for (const Json &tool : m_model.tools()) {
                m_haystacks.push_back(ui::filterHaystack(tool));
                const QString name = stringOf(member(tool, "name"));
                rows->push_back({ToolsModel::displayName(tool), name, m_model.toolProblem(name).value_or(QString())});
                m_readOnly.push_back(ToolsModel::isReadOnly(tool));
            }
            m_rows = std::move(rows);
        }
        std::vector<int> read;
        std::vector<int> write;
        read.reserve(m_model.tools().size());
        write.reserve(m_model.tools().size());
        for (size_t i = 0; i < m_model.tools().size(); ++i) {
            if (ui::filterMatches(m_haystacks[i], m_needle))
                (m_readOnly[i] ? read : write).push_back(int(i));
        }
        const int shown = int(read.size() + write.size());
        m_readGroup->setTools(m_rows, std::move(read));
        m_writeGroup->setTools(m_rows, std::move(write));
        m_filter->setShownCount(shown, int(m_model.tools().size()));
        m_listDirty = false;
    }
    m_readGroup->setSelectedName(m_showingHistory ? std::nullopt : m_model.selectedName());
    m_writeGroup->setSelectedName(m_showingHistory ? std::nullopt : m_model.selectedName());
    if (m_historyButton->property("active").toBool() != m_showingHistory) {
        m_historyButton->setProperty("active", m_showingHistory);
        m_historyButton->style()->unpolish(m_historyButton);
        m_historyButton->style()->polish(m_historyButton);
    }
    m_countLabel->setText(QString::number(m_model.tools().size()) + QStringLiteral(" tools"));
    if (m_model.isLoading() != ui::Spinner::isBusy(m_refresh))
        m_listHeader->setLoading(m_model.isLoading());
    if (!m_model.isLoading())
        m_listHeader->showServed(
            m_model.listError() || !m_model.requester() ? std::nullopt : m_model.requester()->lastServed(mcp::MethodId::ListTools));
}

// ---- right column ----

// The tool page is about to be replaced: nothing may point into it any more (a running call's
// progress arrives after the page is gone).
void ToolsView::forgetDetailPage()
{
    retireApp();
    m_detail = nullptr;
    m_title = nullptr;
    m_run = nullptr;
    m_runTask = nullptr;
    m_taskStatus = nullptr;
    m_asideRow = nullptr;
    m_asideStatus = nullptr;
    m_showAside = nullptr;
    m_form = nullptr;
    m_errorBox = nullptr;
    m_errorText = nullptr;
    m_resultSection = nullptr;
    m_appPanel = nullptr;
    m_structured = nullptr;
    m_progress = nullptr;
    m_requestSlot = nullptr;
}

void ToolsView::refreshDetail(bool force)
{
    if (m_showingHistory) {
        if (!force && m_historyView)
            return;
        forgetDetailPage();
        m_empty = nullptr;
        m_shownTool.reset();
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("historyPage"));
        auto *centered = new CenteredLayout(page, kContentMaxWidth);
        auto *content = new QWidget(page);
        centered->addWidget(content);
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(kContentPadding, kContentPadding, kContentPadding, kContentPadding);
        m_historyView = new ui::CallHistoryView(m_history, activeConfigId().value_or(QString()), content, m_model.requester());
        column->addWidget(m_historyView);
        connect(m_historyView, &ui::CallHistoryView::rerunRequested, this, &ToolsView::rerun);
        replacePage(m_detailScroll, page);
        refreshList();
        return;
    }
    m_historyView = nullptr;
    const Json *tool = m_model.selectedTool();
    if (!tool) {
        m_shownTool.reset();
        if (m_empty && !force)
            return;
        forgetDetailPage();
        m_empty = new ui::EmptyState(
            QStringLiteral("Select a tool"), QStringLiteral("Pick a tool to view its instructions and run it with custom inputs."));
        m_empty->setObjectName(QStringLiteral("selectToolState"));
        replacePage(m_detailScroll, m_empty);
        return;
    }
    // A reload that lists the same tool leaves the page, its form and its result as they are.
    if (!force && m_detail && m_shownSelection.current() && m_shownTool && *m_shownTool == *tool)
        return;
    buildDetail(*tool);
}

void ToolsView::retireApp()
{
    if (!m_appPanel)
        return;
    ui::AppPanel *panel = m_appPanel;
    m_appPanel = nullptr;
    // Out of the page, and of this view, either of which may be deleted before the app has
    // answered: the window keeps it for the short wait.
    panel->hide();
    panel->setParent(window() != this ? window() : this);
    panel->retire();
}

void ToolsView::buildDetail(const Json &tool)
{
    retireApp();
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("toolDetail"));
    auto *centered = new CenteredLayout(page, kContentMaxWidth);
    auto *content = new QWidget(page);
    centered->addWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(kContentPadding, kContentPadding, kContentPadding, kContentPadding);
    column->setSpacing(28);

    // Header: the title on its own line, then name, read-only and the run button at the right end,
    // so the button stays in reach however narrow the column gets.
    auto *header = new QVBoxLayout;
    header->setSpacing(10);
    m_title = ui::makeDetailTitle(ToolsModel::displayName(tool), content);
    m_title->setObjectName(QStringLiteral("toolTitle"));
    header->addWidget(m_title);
    auto *badges = new QHBoxLayout;
    badges->setSpacing(10);
    // A long name is elided rather than pushing the button away.
    QLabel *nameBadge = ui::makeElidedBadge(stringOf(member(tool, "name")), ui::BadgeLook::Muted, content);
    nameBadge->setObjectName(QStringLiteral("toolNameBadge"));
    badges->addWidget(nameBadge, 0, Qt::AlignVCenter);
    if (ToolsModel::isReadOnly(tool)) {
        QLabel *readOnly = ui::makeBadge(QStringLiteral("read-only"), ui::BadgeLook::Muted, content);
        readOnly->setObjectName(QStringLiteral("readOnlyBadge"));
        badges->addWidget(readOnly, 0, Qt::AlignVCenter);
    }
    badges->addStretch(1);
    m_run = new QPushButton(QStringLiteral("Run tool"), content);
    m_run->setObjectName(QStringLiteral("runToolButton"));
    m_run->setProperty("variant", QStringLiteral("solid"));
    m_run->setCursor(Qt::PointingHandCursor);
    m_run->setIconSize(QSize(14, 14));
    m_run->setIcon(playIcon());
    m_run->setMinimumHeight(34);
    badges->addWidget(m_run, 0, Qt::AlignVCenter);
    m_runTask = new QPushButton(QStringLiteral("Run as task"), content);
    m_runTask->setObjectName(QStringLiteral("runAsTaskButton"));
    m_runTask->setCursor(Qt::PointingHandCursor);
    m_runTask->setMinimumHeight(34);
    badges->addWidget(m_runTask, 0, Qt::AlignVCenter);
    connect(m_runTask, &QPushButton::clicked, this, &ToolsView::runToolAsTask);
    header->addLayout(badges);
    m_taskStatus = new QLabel(content);
    m_taskStatus->setObjectName(QStringLiteral("taskStatusLine"));
    m_taskStatus->setTextFormat(Qt::PlainText);
    m_taskStatus->setWordWrap(true);
    m_taskStatus->setProperty("muted", true);
    m_taskStatus->hide();
    header->addWidget(m_taskStatus);
    m_asideRow = new QWidget(content);
    m_asideRow->setObjectName(QStringLiteral("asideTaskRow"));
    auto *asideLayout = new QHBoxLayout(m_asideRow);
    asideLayout->setContentsMargins(0, 0, 0, 0);
    asideLayout->setSpacing(10);
    m_asideStatus = new QLabel(m_asideRow);
    m_asideStatus->setObjectName(QStringLiteral("asideTaskLine"));
    m_asideStatus->setTextFormat(Qt::PlainText);
    m_asideStatus->setWordWrap(true);
    m_asideStatus->setProperty("muted", true);
    asideLayout->addWidget(m_asideStatus, 1);
    m_showAside = new QPushButton(m_asideRow);
    m_showAside->setObjectName(QStringLiteral("showAsideTask"));
    m_showAside->setCursor(Qt::PointingHandCursor);
    asideLayout->addWidget(m_showAside, 0, Qt::AlignVCenter);
    connect(m_showAside, &QPushButton::clicked, this, [this] {
        if (m_model.showAsideTask())
            showCallStarted();
    });
    m_asideRow->hide();
    header->addWidget(m_asideRow);
    // Progress sits under the button that started the call, in view without scrolling.
    m_progress = new ui::CallProgress(content);
    header->addWidget(m_progress);
    connect(m_progress, &ui::CallProgress::cancelRequested, this, &ToolsView::cancelCall);
    m_requestSlot = new QWidget(content);
    m_requestSlot->setObjectName(QStringLiteral("toolRequestSlot"));
    auto *slotLayout = new QVBoxLayout(m_requestSlot);
    slotLayout->setContentsMargins(0, 4, 0, 0);
    slotLayout->setSpacing(12);
    header->addWidget(m_requestSlot);
    column->addLayout(header);
    connect(m_run, &QPushButton::clicked, this, &ToolsView::runTool);

    if (const std::optional<QString> problem = m_model.toolProblem(stringOf(member(tool, "name")))) {
        auto *box = new QFrame(content);
        box->setObjectName(QStringLiteral("toolProblemBox"));
        box->setProperty("box", QStringLiteral("error"));
        auto *boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(14, 10, 14, 10);
        auto *text = new QLabel(QStringLiteral("This tool cannot be run: its ") + *problem
                + QStringLiteral(". A client leaves a tool with invalid header declarations out of its tools and never calls it;"
                                 " it is listed here, struck through, so that you can see why."),
            box);
        text->setObjectName(QStringLiteral("toolProblemText"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setProperty("error", true);
        boxLayout->addWidget(text);
        column->addWidget(box);
    }

    const QString description = stringOf(member(tool, "description"));
    if (!description.isEmpty()) {
        QVBoxLayout *section = addSection(column, ui::makeSectionHeading(QStringLiteral("Instructions"), content));
        auto *markdown = new ui::MarkdownViewer(description, content);
        markdown->setObjectName(QStringLiteral("toolInstructions"));
        section->addWidget(markdown);
    }

    QVBoxLayout *parameters = addSection(column, ui::makeSectionHeading(QStringLiteral("Parameters"), content), 14);
    const Json *schema = member(tool, "inputSchema");
    m_form = new ui::SchemaForm(schema ? *schema : Json::object(), m_model.values(), content);
    m_form->setObjectName(QStringLiteral("toolForm"));
    parameters->addWidget(m_form);
    connect(m_form, &ui::SchemaForm::valuesChanged, this, [this](const Json &values) {
        m_model.setValues(values);
        if (const std::optional<QString> configId = activeConfigId(); m_history && configId && m_model.selectedName())
            m_history->setLastArguments(*configId, *m_model.selectedName(), m_model.values());
        refreshRunButton();
    });

    m_errorBox = new QFrame(content);
    m_errorBox->setObjectName(QStringLiteral("callErrorBox"));
    m_errorBox->setProperty("box", QStringLiteral("error"));
    auto *errorLayout = new QHBoxLayout(m_errorBox);
    errorLayout->setContentsMargins(14, 10, 14, 10);
    m_errorText = new QLabel(m_errorBox);
    m_errorText->setObjectName(QStringLiteral("callErrorText"));
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorText->setProperty("error", true);
    errorLayout->addWidget(m_errorText);
    column->addWidget(m_errorBox);

    m_resultSection = nullptr;
    m_appPanel = nullptr;
    m_structured = nullptr;
    column->addStretch(1);

    m_detail = page;
    m_empty = nullptr;
    m_shownTool = tool;
    m_shownSelection = m_model.selection();
    replacePage(m_detailScroll, page);

    // Tab runs from the list through the fields as they stand on the page, then to the run
    // button: the page is new, so without this its fields would come after everything else.
    // Only once the page is in the list's window: tab order cannot cross windows.
    QWidget *previous = m_writeGroup ? m_writeGroup->list() : nullptr;
    if (previous && previous->window() != page->window())
        previous = nullptr;
    for (QWidget *w : m_form->findChildren<QWidget *>()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
            continue;
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
    if (previous)
        QWidget::setTabOrder(previous, m_run);
    refreshRunButton();
    refreshTaskStatus();
    refreshOutcome();
}

void ToolsView::focusFirstField()
{
    if (!m_form || !m_run)
        return;
    for (QWidget *w : m_form->findChildren<QWidget *>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isVisibleTo(m_form) && w->isEnabled()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    m_run->setFocus(Qt::TabFocusReason); // a tool without fields: straight to its button
}

void ToolsView::showBesideCall(QWidget *widget)
{
    if (!m_requestSlot)
        return;
    m_requestSlot->layout()->addWidget(widget);
    widget->show();
    // Once laid out, so the scroll area knows where it stands.
    // Only up or down: the page never scrolls sideways.
    QTimer::singleShot(0, widget, [this, widget] {
        QWidget *page = m_detailScroll ? m_detailScroll->widget() : nullptr;
        if (!page || !page->isAncestorOf(widget))
            return;
        QScrollBar *bar = m_detailScroll->verticalScrollBar();
        const int top = widget->mapTo(page, QPoint(0, 0)).y() - 24;
        const int bottom = top + widget->height() + 48;
        const int shown = m_detailScroll->viewport()->height();
        if (top < bar->value() || widget->height() + 48 > shown)
            bar->setValue(top);
        else if (bottom > bar->value() + shown)
            bar->setValue(bottom - shown);
    });
}

void ToolsView::refreshRunButton()
{
    // While a call runs, Ctrl+Enter belongs to what the server asks beside it.
    for (QShortcut *shortcut : std::as_const(m_runShortcuts))
        shortcut->setEnabled(!isRunning());
    if (!m_run)
        return;
    const std::optional<QString> problem = m_model.selectedName() ? m_model.toolProblem(*m_model.selectedName()) : std::nullopt;
    m_run->setToolTip(problem ? ui::ToolItemList::problemText(*problem) : runToolTip(m_model.missingRequired()));
    // The ring turns on the button that started the call.
    const bool running = isRunning();
    const bool starting = running && !m_model.run().isRunning(); // a task being started
    if ((running && !starting) != ui::Spinner::isBusy(m_run))
        ui::Spinner::setBusy(m_run, running && !starting);
    if (!ui::Spinner::isBusy(m_run))
        m_run->setEnabled(m_model.canRun());
    // Where the tool must run as a task, "Run as task" is the only way.
    const mcp::TaskRun how = m_model.taskRun();
    m_run->setVisible(how != mcp::TaskRun::TaskOnly);
    if (m_runTask) {
        m_runTask->setVisible(how != mcp::TaskRun::PlainOnly);
        m_runTask->setToolTip(m_run->toolTip());
        const QVariant variant = how == mcp::TaskRun::TaskOnly ? QVariant(QStringLiteral("solid")) : QVariant();
        if (m_runTask->property("variant") != variant) {
            m_runTask->setProperty("variant", variant);
            m_runTask->style()->unpolish(m_runTask);
            m_runTask->style()->polish(m_runTask);
        }
        if (starting != ui::Spinner::isBusy(m_runTask))
            ui::Spinner::setBusy(m_runTask, starting);
        if (!starting)
            m_runTask->setEnabled(m_model.canRun());
    }
}

void ToolsView::refreshTaskStatus()
{
    if (!m_taskStatus)
        return;
    if (const TaskEntry *aside = m_model.asideEntry()) {
        // Its result stays out of the result area, which shows the later call, until asked for.
        QString text = QStringLiteral("Earlier task: ") + toQString(aside->status);
        if (aside->statusMessage && !aside->statusMessage->empty())
            text += QStringLiteral(" — ") + toQString(*aside->statusMessage);
        m_asideStatus->setText(text);
        m_asideStatus->setToolTip(QStringLiteral("Task ") + toQString(aside->taskId));
        m_showAside->setText(aside->isFinished() ? QStringLiteral("Show its result") : QStringLiteral("Follow it"));
        m_showAside->setEnabled(!m_model.isRunning());
        m_asideRow->show();
    } else {
        m_asideRow->hide();
    }
    const TaskEntry *e = m_model.followedEntry();
    if (!e) {
        m_taskStatus->setVisible(m_model.isRunning() && !m_model.run().isRunning());
        m_taskStatus->setText(QStringLiteral("Starting the task…"));
        return;
    }
    // The id is long and of little use to read: it goes to the tooltip.
    QString text = QStringLiteral("Task: ") + toQString(e->status);
    m_taskStatus->setToolTip(QStringLiteral("Task ") + toQString(e->taskId));
    if (e->statusMessage && !e->statusMessage->empty())
        text += QStringLiteral(" — ") + toQString(*e->statusMessage);
    if (!e->note.isEmpty())
        text += QStringLiteral(" (") + e->note + QStringLiteral(")");
    m_taskStatus->setText(text);
    m_taskStatus->show();
}

void ToolsView::refreshOutcome()
{
    if (!m_detail)
        return;
    m_errorText->setText(m_model.callError().value_or(QString()));
    m_errorBox->setVisible(m_model.callError().has_value());

    if (m_resultSection) {
        // The app stays on the page for the tool's next result: it keeps its state and gets the
        // new call instead of starting again.
        if (m_appPanel)
            m_appPanel->setParent(m_errorBox->parentWidget());
        m_resultSection->hide();
        m_resultSection->deleteLater();
        m_resultSection = nullptr;
        m_structured = nullptr;
    }
    if (!m_model.result()) {
        if (m_appPanel) {
            m_appPanel->hide();
            if (m_model.callError())
                m_appPanel->cancelToolCall(*m_model.callError());
        }
        return;
    }
    auto *column = static_cast<QVBoxLayout *>(m_errorBox->parentWidget()->layout());
    m_resultSection = new QWidget(m_errorBox->parentWidget());
    m_resultSection->setObjectName(QStringLiteral("toolResult"));
    auto *section = new QVBoxLayout(m_resultSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(12);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(ui::makeSectionHeading(QStringLiteral("Result"), m_resultSection), 0, Qt::AlignVCenter);
    const Json *isError = member(*m_model.result(), "isError");
    const bool failed = isError && isError->is_boolean() && isError->get<bool>();
    if (failed) {
        QLabel *badge = ui::makeBadge(QStringLiteral("isError"), ui::BadgeLook::Warning, m_resultSection);
        badge->setObjectName(QStringLiteral("isErrorBadge"));
        heading->addWidget(badge, 0, Qt::AlignVCenter);
    }
    heading->addStretch(1);
    // A tool that ships an app offers it beside the usual view of its result.
    const Json *shownTool = m_model.selectedTool();
    const std::optional<QString> appUri = shownTool ? appResourceUri(*shownTool) : std::nullopt;
    QPushButton *resultButton = nullptr;
    QPushButton *appButton = nullptr;
    if (appUri) {
        resultButton = new QPushButton(QStringLiteral("Result"), m_resultSection);
        resultButton->setObjectName(QStringLiteral("resultViewButton"));
        appButton = new QPushButton(QStringLiteral("App"), m_resultSection);
        appButton->setObjectName(QStringLiteral("appViewButton"));
        for (QPushButton *b : {resultButton, appButton}) {
            b->setCheckable(true);
            b->setAutoExclusive(true);
            b->setProperty("segment", true);
            b->setCursor(Qt::PointingHandCursor);
            heading->addWidget(b, 0, Qt::AlignVCenter);
        }
    }
    const QString toolName = m_model.selectedName().value_or(QString());
    const Json sent = m_model.sentArguments();
    heading->addWidget(
        new ui::SaveCallButton(m_model.requester(), CollectionCall::named("tools/call", toolName.toStdString(), sent), m_resultSection));
    section->addLayout(heading);
    auto *body = new QWidget(m_resultSection);
    body->setObjectName(QStringLiteral("resultBody"));
    auto *resultColumn = new QVBoxLayout(body);
    resultColumn->setContentsMargins(0, 0, 0, 0);
    resultColumn->setSpacing(12);
    section->addWidget(body);
    const Json *content = member(*m_model.result(), "content");
    resultColumn->addWidget(new ui::ContentBlockList(content ? m_model.result().part(content) : nullptr, body));
    if (const Json *structured = member(*m_model.result(), "structuredContent"); structured && !failed) {
        m_structured = new ui::JsonViewer(SharedJson(m_model.result().part(structured)), QStringLiteral("structuredContent"), false, body);
        resultColumn->addWidget(m_structured);
        // The session has checked it against the tool's output schema; a mismatch fails the call instead.
        const Json *tool = m_model.selectedTool();
        if (tool && member(*tool, "outputSchema")) {
            auto *check = new QLabel(QStringLiteral("Valid against the output schema"), body);
            check->setObjectName(QStringLiteral("outputSchemaCheck"));
            check->setProperty("success", true);
            check->setProperty("small", true);
            check->setTextFormat(Qt::PlainText);
            resultColumn->addWidget(check);
        }
    }
    // The whole result as it came, to read or copy.
    auto *raw = new ui::JsonViewer(m_model.result(), QStringLiteral("Raw"), true, body);
    raw->setObjectName(QStringLiteral("rawResult"));
    resultColumn->addWidget(raw);
    if (m_appPanel && (!appUri || m_appPanel->uri() != *appUri || m_appPanel->connectionId() != m_model.connectionId()))
        retireApp();
    if (appUri) {
        // The web engine starts only once the app is asked for.
        QWidget *resultSection = m_resultSection;
        const auto showApp = [this, resultSection, body, tool = *shownTool, uri = *appUri](bool app) {
            m_showApp = app;
            body->setVisible(!app);
            if (app && !m_appPanel) {
                m_appPanel = new ui::AppPanel(m_model.requester(), tool, uri, m_model.sentArguments(), m_model.result(), resultSection);
                m_appPanel->setToolLookup([model = QPointer<ToolsModel>(&m_model)](const std::string &name) -> std::optional<Json> {
                    if (model)
                        for (const Json &listed : model->tools())
                            if (stringMember(listed, "name") == name)
                                return listed;
                    return std::nullopt;
                });
                resultSection->layout()->addWidget(m_appPanel);
            }
            if (m_appPanel && m_appPanel->parentWidget() != resultSection) {
                resultSection->layout()->addWidget(m_appPanel);
                m_appPanel->setToolResult(m_model.result());
            }
            if (m_appPanel)
                m_appPanel->setVisible(app);
        };
        connect(resultButton, &QPushButton::clicked, this, [showApp] { showApp(false); });
        connect(appButton, &QPushButton::clicked, this, [showApp] { showApp(true); });
        (m_showApp ? appButton : resultButton)->setChecked(true);
        showApp(m_showApp);
    }
    // Just above the closing stretch.
    column->insertWidget(column->count() - 1, m_resultSection);
}

} // namespace corvanta
