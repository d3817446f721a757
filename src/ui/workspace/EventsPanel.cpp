#include "ui/workspace/EventsPanel.h"

#include "connections/Connector.h"
#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"
#include "ui/common/Badge.h"
#include "ui/common/EmptyState.h"
#include "ui/common/Icons.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"
#include "ui/render/JsonViewer.h"
#include "ui/workspace/DeprecatedBadge.h"
#include "ui/workspace/LevelBox.h"
#include "ui/workspace/NetworkPanel.h"
#include "ui/workspace/SessionFileChooser.h"
#include "connections/SessionFile.h"
#include "connections/ConnectionRegistry.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace corvanta {

namespace {

QCoro::Task<> sendLevel(QPointer<ActiveRequester> requester, QString level)
{
    if (!requester)
        co_return;
    try {
        auto task = requester->request(mcp::MethodId::SetLoggingLevel, Json{{"level", toStd(level)}});
        co_await task;
    } catch (const std::exception &) {
        // The gateway has logged the request and its failure; the selector keeps the pick.
    }
}

// The record a group is drawn under: the call itself, as the user sent it (not a poll of its task).
bool headsGroup(const EventRecord &r)
{
    return r.direction == EventDirection::Outgoing && r.request && !r.request->is_null() && !r.method.startsWith(QLatin1String("tasks/"));
}

// Registered types cannot clash with Qt's own or with each other, so event() can tell the three
// kinds of deferred work apart by type alone.
const QEvent::Type kReadyEvent = QEvent::Type(QEvent::registerEventType());
const QEvent::Type kOlderEvent = QEvent::Type(QEvent::registerEventType());
const QEvent::Type kContinueEvent = QEvent::Type(QEvent::registerEventType());

} // namespace

// ---- EventsPanel ----

const QStringList &EventsPanel::levels()
{
    // From least to most severe. The selector is filled from this list, so an index here is also
    // an index in the box.
    static const QStringList names = {QStringLiteral("debug"), QStringLiteral("info"), QStringLiteral("notice"), QStringLiteral("warning"),
        QStringLiteral("error"), QStringLiteral("critical"), QStringLiteral("alert"), QStringLiteral("emergency")};
    return names;
}

QString EventsPanel::newEventsText(int count) { return QString::number(count) + QStringLiteral(" new ↓"); }

bool EventsPanel::mentions(const EventRecord &r, const QString &text) { return eventMentions(r, text); }

void EventsPanel::showNetwork(bool on)
{
    if (m_networkToggle->isChecked() != on)
        m_networkToggle->setChecked(on); // comes back here through toggled
    m_tools->setVisible(!on);
    m_rule->setVisible(!on);
    m_scroll->setVisible(!on);
    m_network->setVisible(on);
    m_levelBox->setEnabled(!on);
    m_clear->setEnabled(!on);
    applyTheme(); // the toggle's icon takes the accent while the network rows show
}

// Offers no more than is left: with 7 records hidden and a larger page it reads "Load 7 older · 7
// hidden".
QString EventsPanel::loadOlderText(int hidden)
{
    return QStringLiteral("Load ") + QString::number(std::min(kPage, hidden)) + QStringLiteral(" older · ") + QString::number(hidden)
        + QStringLiteral(" hidden");
}

EventsPanel::EventsPanel(ConnectionStore *store, ActiveRequester *requester, std::function<void()> closeAction, QWidget *parent)
    : QWidget(parent), m_store(store), m_requester(requester), m_closeAction(std::move(closeAction))
{
    setObjectName(QStringLiteral("EventsPanel"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("eventsHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(8);
    m_count = new QLabel(header);
    m_count->setObjectName(QStringLiteral("eventsCount"));
    m_count->setTextFormat(Qt::PlainText);
    row->addWidget(m_count);
    m_levelBox = new LevelBox(header);
    m_levelBox->setObjectName(QStringLiteral("logLevel"));
    m_levelBox->setFixedSize(96, 28);
    m_levelBox->setPlaceholderText(QStringLiteral("Log level"));
    m_levelBox->setToolTip(QStringLiteral("Log level"));
    m_levelBox->setAccessibleName(QStringLiteral("Log level"));
    m_levelBox->addItems(levels());
    m_levelBox->setCurrentIndex(int(levels().indexOf(m_level)));
    m_levelBox->hide();
    connect(m_levelBox, &QComboBox::activated, this, [this](int index) { pickLevel(m_levelBox->itemText(index)); });
    row->addWidget(m_levelBox);
    row->addStretch(1);
    m_networkToggle = new QToolButton(header);
    m_networkToggle->setObjectName(QStringLiteral("networkToggle"));
    // An icon, like its neighbours: a word here would crowd the level box at the smallest size.
    m_networkToggle->setProperty("variant", QStringLiteral("icon"));
    m_networkToggle->setToolTip(QStringLiteral("Network: HTTP exchanges of this connection"));
    m_networkToggle->setAccessibleName(QStringLiteral("Network"));
    m_networkToggle->setIconSize(QSize(15, 15));
    m_networkToggle->setCheckable(true);
    m_networkToggle->setCursor(Qt::PointingHandCursor);
    connect(m_networkToggle, &QToolButton::toggled, this, &EventsPanel::showNetwork);
    row->addWidget(m_networkToggle);
    m_clear = new QToolButton(header);
    m_clear->setObjectName(QStringLiteral("clearEvents"));
    m_clear->setProperty("variant", QStringLiteral("icon"));
    m_clear->setToolTip(QStringLiteral("Clear events"));
    m_clear->setAccessibleName(QStringLiteral("Clear events"));
    m_clear->setIconSize(QSize(15, 15));
    m_clear->setCursor(Qt::PointingHandCursor);
    connect(m_clear, &QToolButton::clicked, this, &EventsPanel::clear);
    row->addWidget(m_clear);
    if (m_closeAction) {
        m_close = new QToolButton(header);
        m_close->setObjectName(QStringLiteral("closePanel"));
        m_close->setProperty("variant", QStringLiteral("icon"));
        m_close->setToolTip(QStringLiteral("Close panel"));
        m_close->setAccessibleName(QStringLiteral("Close panel"));
        m_close->setIconSize(QSize(15, 15));
        m_close->setCursor(Qt::PointingHandCursor);
        connect(m_close, &QToolButton::clicked, this, [this] {
            if (m_closeAction)
                m_closeAction();
        });
        row->addWidget(m_close);
    }
    col->addWidget(header);

    // Search and method filter, for finding one exchange among a chatty server's records.
    auto *tools = new QWidget(this);
    m_tools = tools;
    tools->setObjectName(QStringLiteral("eventsTools"));
    auto *toolsRow = new QHBoxLayout(tools);
    toolsRow->setContentsMargins(12, 0, 8, 8);
    toolsRow->setSpacing(6);
    m_searchField = new QLineEdit(tools);
    m_searchField->setObjectName(QStringLiteral("eventsSearch"));
    m_searchField->setPlaceholderText(QStringLiteral("Search events"));
    m_searchField->setAccessibleName(QStringLiteral("Search events"));
    m_searchField->setToolTip(QStringLiteral("Text to find, or method:tools/call, dir:in, dir:out, error"));
    m_searchField->setFixedHeight(28);
    toolsRow->addWidget(m_searchField, 1);
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(150);
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The clear button comes with the first text, the only time it shows: its picture would be
        // the first image the window reads, and reading one loads every image format plugin Qt
        // has, which the first frame need not wait for.
        if (!text.isEmpty() && !m_searchField->isClearButtonEnabled())
            m_searchField->setClearButtonEnabled(true);
        m_searchTimer.start();
    });
    connect(&m_searchTimer, &QTimer::timeout, this, [this] { setSearch(m_searchField->text()); });
    m_filterButton = ui::makeMenuIconButton(
        tools, QStringLiteral("eventsMethodFilter"), QStringLiteral("Filter by method"), QStringLiteral("Filter by method"));
    auto *menu = new QMenu(m_filterButton);
    menu->setObjectName(QStringLiteral("eventsMethodMenu"));
    m_filterButton->setMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        QAction *all = menu->addAction(QStringLiteral("Show all methods"));
        all->setEnabled(!m_hiddenMethods.isEmpty());
        connect(all, &QAction::triggered, this, [this] {
            const QSet<QString> hidden = m_hiddenMethods;
            for (const QString &method : hidden)
                setMethodHidden(method, false);
        });
        QAction *noise = menu->addAction(QStringLiteral("Hide pings, progress and list changes"));
        connect(noise, &QAction::triggered, this, [this] {
            for (const QString &method : knownMethods())
                if (method == QLatin1String("ping") || method == QLatin1String("notifications/progress")
                    || method.endsWith(QLatin1String("/list_changed")))
                    setMethodHidden(method, true);
            setMethodHidden(QStringLiteral("ping"), true);
            setMethodHidden(QStringLiteral("notifications/progress"), true);
        });
        menu->addSeparator();
        for (const QString &method : knownMethods()) {
            QAction *action = menu->addAction(method);
            action->setCheckable(true);
            action->setChecked(!m_hiddenMethods.contains(method));
            connect(action, &QAction::toggled, this, [this, method](bool shown) { setMethodHidden(method, !shown); });
        }
    });
    // The header has no room to spare at the smallest size: the search field gives it up here.
    m_levelDeprecated = makeDeprecatedBadge(Deprecated::Logging, tools);
    m_levelDeprecated->setText(QStringLiteral("logging deprecated"));
    m_levelDeprecated->setMinimumWidth(m_levelDeprecated->sizeHint().width());
    m_levelDeprecated->hide();
    toolsRow->addWidget(m_levelDeprecated);
    toolsRow->addWidget(m_filterButton);
    // Beside the filter, not in the header: the header has no room to spare at the smallest size.
    m_sessionButton =
        ui::makeMenuIconButton(tools, QStringLiteral("eventsSession"), QStringLiteral("Save or open a session"), QStringLiteral("Session"));
    {
        auto *sessionMenu = new QMenu(m_sessionButton);
        sessionMenu->setObjectName(QStringLiteral("eventsSessionMenu"));
        QAction *save = sessionMenu->addAction(QStringLiteral("Save session…"));
        save->setObjectName(QStringLiteral("saveSession"));
        connect(save, &QAction::triggered, this, &EventsPanel::askSaveSession);
        QAction *open = sessionMenu->addAction(QStringLiteral("Open session…"));
        open->setObjectName(QStringLiteral("openSession"));
        connect(open, &QAction::triggered, this, &EventsPanel::askOpenSession);
        connect(sessionMenu, &QMenu::aboutToShow, this, [this, save] { save->setEnabled(canSaveSession()); });
        m_sessionButton->setMenu(sessionMenu);
        m_sessionMenu = sessionMenu;
    }
    toolsRow->addWidget(m_sessionButton);
    col->addWidget(tools);

    auto *rule = new QFrame(this);
    m_rule = rule;
    rule->setProperty("hline", true);
    col->addWidget(rule);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("eventsBody"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget(m_scroll);
    m_content->setObjectName(QStringLiteral("eventsContent"));
    auto *body = new QVBoxLayout(m_content);
    body->setContentsMargins(12, 12, 12, 12);
    body->setSpacing(8);

    m_spinnerRow = new QWidget(m_content);
    auto *spinnerLayout = new QHBoxLayout(m_spinnerRow);
    spinnerLayout->setContentsMargins(0, 24, 0, 24);
    m_spinner = new ui::Spinner(20, m_spinnerRow);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinnerRow->hide();
    body->addWidget(m_spinnerRow);

    m_empty = new ui::EmptyState(QStringLiteral("No notifications yet"),
        QStringLiteral("Server logs, resource updates and progress events stream here live."), m_content);
    m_empty->hide();
    body->addWidget(m_empty);

    m_older = new QPushButton(m_content);
    m_older->setObjectName(QStringLiteral("loadOlder"));
    m_older->setCursor(Qt::PointingHandCursor);
    m_older->hide();
    connect(m_older, &QPushButton::clicked, this, &EventsPanel::loadOlder);
    body->addWidget(m_older, 0, Qt::AlignHCenter);

    m_rowsLayout = new QVBoxLayout();
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(8);
    body->addLayout(m_rowsLayout);
    body->addStretch(1);
    m_scroll->setWidget(m_content);
    col->addWidget(m_scroll, 1);
    m_network = new NetworkPanel(store, requester, this);
    m_network->hide();
    // The search row gives way to the network rows: their own row offers the same menu.
    m_network->sessionButton()->setMenu(m_sessionMenu);
    col->addWidget(m_network, 1);

    // Over the bottom of the list while new records wait below what the user reads.
    m_newButton = new QPushButton(m_scroll);
    m_newButton->setObjectName(QStringLiteral("newEvents"));
    m_newButton->setProperty("variant", QStringLiteral("solid"));
    m_newButton->setCursor(Qt::PointingHandCursor);
    m_newButton->setToolTip(QStringLiteral("Jump to the newest event"));
    // Taking the focus, it would hand it to a row when it hides, and the list would scroll there.
    m_newButton->setFocusPolicy(Qt::NoFocus);
    m_newButton->hide();
    connect(m_newButton, &QPushButton::clicked, this, &EventsPanel::jumpToNewest);
    m_scroll->installEventFilter(this);

    // Scrolled to the bottom, the list follows new records; anywhere above, it holds still.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (m_followBottom)
            bar->setValue(max);
    });
    connect(bar, &QScrollBar::valueChanged, this, &EventsPanel::onScrolled);

    m_redrawTimer.setSingleShot(true);
    connect(&m_redrawTimer, &QTimer::timeout, this, &EventsPanel::flush);

    if (requester)
        connect(requester, &ActiveRequester::connectionIdChanged, this, &EventsPanel::follow);
    if (store)
        connect(store, &ConnectionStore::changed, this, &EventsPanel::refreshCapabilities);
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, &EventsPanel::applyTheme);
    applyTheme();
    refreshCapabilities();
    follow();
    // The first fill waits for the first idle moment, so opening the window is not held up by it.
    postLowPriority(kReadyEvent);
}

// Ends the subscription so that the log does not go on calling back for a panel that is gone.
EventsPanel::~EventsPanel()
{
    if (m_unsubscribe)
        m_unsubscribe();
}

int EventsPanel::drawnCount() const { return std::min(m_visibleCount, shownCount()); }

// Low priority lets other posted events go first, and each pass returns to the event loop, so the
// window stays responsive while many rows are built. Qt owns the event once it is posted.
void EventsPanel::postLowPriority(int kind) { QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kind)), Qt::LowEventPriority); }

bool EventsPanel::event(QEvent *event)
{
    if (event->type() == kReadyEvent) {
        // Until this is set, drawRows() draws no rows and redraw() shows the spinner if there are
        // records.
        m_ready = true;
        m_followBottom = true;
        redraw();
        return true;
    }
    if (event->type() == kContinueEvent) {
        // Another redraw may have finished the work since this event was posted. Spare rows or
        // fewer rows than wanted mean that something is still left to do.
        if (!m_spare.empty() || drawnCount() > int(m_rows.size()))
            redraw();
        return true;
    }
    if (event->type() == kOlderEvent) {
        m_visibleCount += kPage;
        // The user is looking for older records, so redraw() must not jump back to the newest one.
        m_followBottom = false;
        redraw();
        return true;
    }
    return QWidget::event(event);
}

void EventsPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Catches up on what arrived while the panel was hidden, when redraw() stored the records but
    // built no rows.
    if (m_rowsStale) {
        m_followBottom = true;
        redraw();
    }
}

bool EventsPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placeNewButton();
    return QWidget::eventFilter(watched, event);
}

void EventsPanel::onScrolled(int value)
{
    const bool atBottom = value >= m_scroll->verticalScrollBar()->maximum() - 2;
    if (atBottom == m_followBottom)
        return;
    if (atBottom)
        jumpToNewest();
    else
        m_followBottom = false;
}

void EventsPanel::jumpToNewest()
{
    m_followBottom = true;
    m_newWhilePaused = 0;
    redraw();
    refreshNewButton();
}

void EventsPanel::refreshNewButton()
{
    const bool show = !m_followBottom && m_newWhilePaused > 0;
    if (show) {
        m_newButton->setText(newEventsText(m_newWhilePaused));
        m_newButton->adjustSize();
        placeNewButton();
        m_newButton->raise();
    }
    m_newButton->setVisible(show);
}

void EventsPanel::placeNewButton()
{
    const QSize size = m_newButton->sizeHint();
    m_newButton->setGeometry((m_scroll->width() - size.width()) / 2, m_scroll->height() - size.height() - 12, size.width(), size.height());
}

bool EventsPanel::passes(const EventRecord &record)
{
    if (m_hiddenMethods.contains(record.method))
        return false;
    if (m_query.isEmpty())
        return true;
    auto it = m_searchHits.constFind(record.id);
    if (it != m_searchHits.constEnd())
        return *it;
    const bool hit = m_query.matches(record);
    m_searchHits.insert(record.id, hit);
    return hit;
}

void EventsPanel::setSearch(const QString &text)
{
    const QString needle = text.trimmed();
    if (m_searchField->text() != text)
        m_searchField->setText(text);
    m_searchTimer.stop();
    if (needle == m_search)
        return;
    m_search = needle;
    m_query = EventQuery::parse(needle);
    m_searchHits.clear();
    redraw();
}

void EventsPanel::setMethodHidden(const QString &method, bool hidden)
{
    if (hidden == m_hiddenMethods.contains(method))
        return;
    if (hidden)
        m_hiddenMethods.insert(method);
    else
        m_hiddenMethods.remove(method);
    m_filterButton->setProperty("active", !m_hiddenMethods.isEmpty());
    m_filterButton->style()->unpolish(m_filterButton);
    m_filterButton->style()->polish(m_filterButton);
    m_filterButton->setToolTip(m_hiddenMethods.isEmpty() ? QStringLiteral("Filter by method")
                                                         : QStringLiteral("Filter by method (%1 hidden)").arg(m_hiddenMethods.size()));
    redraw();
}

QStringList EventsPanel::knownMethods() const
{
    QSet<QString> methods = m_hiddenMethods;
    for (const EventRecord &record : m_records)
        methods.insert(record.method);
    QStringList sorted(methods.begin(), methods.end());
    sorted.sort();
    return sorted;
}

QString EventsPanel::harPathFor(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".har"));
}

std::optional<QString> EventsPanel::saveSession(const QString &path)
{
    try {
        const Connector *connector = m_store ? m_store->connector() : nullptr;
        const auto connection = connector && m_liveId ? connector->find(*m_liveId) : nullptr;
        if (!connection)
            return QStringLiteral("Not connected: there is no session to save.");
        const ConnectionConfig *config = m_store->activeConfig();
        const QString name = config ? config->name() : QString();
        const QString transport = config ? transportKindText(config->transportKind()) : QString();
        const std::deque<NetworkRecord> none;
        const std::deque<NetworkRecord> &rows = connection->network ? connection->network->records() : none;
        writeSession(
            path, sessionHeader(name, transport), connection->log.records(), rows, connection->network ? harPathFor(path) : QString());
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

bool EventsPanel::canSaveSession() const { return !m_readOnly && m_liveId.has_value(); }

void EventsPanel::askSaveSession()
{
    if (!canSaveSession())
        return;
    const QString path = chooseSessionFile(this, true);
    if (path.isEmpty())
        return;
    if (const auto problem = saveSession(path))
        QMessageBox::warning(this, QStringLiteral("Save session"), *problem);
}

void EventsPanel::askOpenSession()
{
    const QString path = chooseSessionFile(this, false);
    if (!path.isEmpty())
        emit openSessionRequested(path);
}

void EventsPanel::showSession(std::shared_ptr<EventLog> log, NetworkLogPtr network)
{
    m_readOnly = true;
    startOver();
    m_sessionLog = std::move(log);
    m_liveId.reset();
    m_clear->hide();
    m_levelBox->hide();
    m_levelDeprecated->hide();
    m_networkToggle->setVisible(network != nullptr);
    m_network->showLog(std::move(network));
    if (m_sessionLog) {
        const int token = m_sessionLog->subscribe(forwardTo(&EventsPanel::accept), forwardTo(&EventsPanel::replace));
        std::weak_ptr<EventLog> weak = m_sessionLog;
        m_unsubscribe = [weak, token] {
            if (auto log = weak.lock())
                log->unsubscribe(token);
        };
    }
    redraw();
}

// Drops what is shown and the log it came from. Record ids start again in another log: no row
// may stand for a new record by its id.
void EventsPanel::startOver()
{
    if (m_unsubscribe) {
        m_unsubscribe();
        m_unsubscribe = {};
    }
    m_spare.insert(m_spare.end(), m_rows.begin(), m_rows.end());
    m_rows.clear();
    m_records.clear();
    m_pending.clear();
    m_visibleCount = kPage;
    m_followBottom = true;
    m_newWhilePaused = 0;
    m_searchHits.clear();
}

// A log's callback that reaches this panel while it lives.
std::function<void(const EventRecord &)> EventsPanel::forwardTo(void (EventsPanel::*handler)(const EventRecord &))
{
    QPointer<EventsPanel> self(this);
    return [self, handler](const EventRecord &record) {
        if (self)
            (self.data()->*handler)(record);
    };
}

void EventsPanel::follow()
{
    if (m_readOnly)
        return;
    startOver();
    m_liveId = m_requester ? m_requester->connectionId() : std::nullopt;
    // The log replays what it keeps, then every new record as it is appended.
    if (m_liveId && m_store->connector())
        m_unsubscribe = m_store->connector()->subscribeEvents(*m_liveId, forwardTo(&EventsPanel::accept), forwardTo(&EventsPanel::replace));
    refreshCapabilities();
    redraw();
}

// Only queues the record and arms the timer; no widget is touched, so a callback stays cheap
// however fast records arrive.
void EventsPanel::accept(const EventRecord &record)
{
    m_pending.push_back(record);
    // Only the newest records can ever be kept; a flood between two redraws costs no more.
    while (int(m_pending.size()) > kMaxRecords)
        m_pending.pop_front();
    scheduleRedraw();
}

void EventsPanel::replace(const EventRecord &record)
{
    // The log let go of a large body: so does the panel, or it would keep it alive.
    for (std::deque<EventRecord> *list : {&m_records, &m_pending}) {
        // The binary search needs both lists sorted by id. The id is compared again because
        // lower_bound may stop at a later record when this one has already been dropped.
        auto it = std::lower_bound(list->begin(), list->end(), record.id, [](const EventRecord &r, qint64 id) { return r.id < id; });
        if (it != list->end() && it->id == record.id)
            *it = record;
    }
    for (EventRow *row : m_rows) {
        // setRecord would take the changed version for the one already shown and skip it.
        if (row->recordId() == record.id)
            row->showRecordAgain(record);
    }
}

// Limits redraws to one per interval without delaying a lone record. Were the interval 100 ms, a
// record 30 ms after the last redraw would wait 70 ms, and one after 250 ms would wait 0. While
// the timer runs, further records simply join the queue.
void EventsPanel::scheduleRedraw()
{
    if (m_redrawTimer.isActive())
        return;
    const qint64 since = m_sinceRedraw.isValid() ? m_sinceRedraw.elapsed() : kRedrawIntervalMs;
    m_redrawTimer.start(int(std::max<qint64>(0, kRedrawIntervalMs - since)));
}

void EventsPanel::flush()
{
    if (m_pending.empty())
        return;
    if (!m_followBottom && m_ready && isVisible() && !m_rows.empty()) {
        // The user reads older records: they hold still, and what arrives is only counted.
        for (EventRecord &record : m_pending) {
            if (passes(record))
                ++m_newWhilePaused;
            m_records.push_back(std::move(record));
        }
        m_pending.clear();
        while (int(m_records.size()) > kMaxRecords)
            m_records.pop_front();
        m_count->setText(QString::number(m_records.size()) + QStringLiteral(" events"));
        refreshNewButton();
        return;
    }
    redraw();
}

void EventsPanel::clear()
{
    m_records.clear();
    m_pending.clear();
    if (m_liveId && m_store->connector())
        m_store->connector()->clearEvents(*m_liveId); // a later subscription must not bring them back
    m_followBottom = true;
    m_newWhilePaused = 0;
    m_searchHits.clear();
    refreshNewButton();
    redraw();
}

// Posted rather than done in the click handler, so the button can respond before the rows are
// built.
void EventsPanel::loadOlder() { postLowPriority(kOlderEvent); }

void EventsPanel::pickLevel(const QString &level)
{
    m_level = level;
    // A name outside levels() gives -1, which empties the selector's choice.
    const int index = int(levels().indexOf(level));
    if (m_levelBox->currentIndex() != index)
        m_levelBox->setCurrentIndex(index);
    // The returned task is not awaited: a QCoro task starts at the call and runs on by itself, so
    // the selector does not wait for the server.
    sendLevel(m_requester, level);
}

void EventsPanel::refreshCapabilities()
{
    bool logging = false;
    if (m_store) {
        if (const auto active = m_store->activeConfigId()) {
            const Json &capabilities = m_store->runtime(*active).capabilities;
            const Json *value = member(capabilities, "logging");
            // An empty object counts: it is how servers announce logging.
            logging = value && !value->is_null() && !(value->is_boolean() && !value->get<bool>())
                && !(value->is_number() && value->get<double>() == 0.0)
                && !(value->is_string() && value->get_ref<const std::string &>().empty());
        }
    }
    m_hasLogging = logging && !m_readOnly;
    m_levelBox->setVisible(m_hasLogging);
    m_levelDeprecated->setVisible(m_hasLogging && activeSpeaksModern(m_store));
}

void EventsPanel::applyTheme()
{
    const ui::ThemeTokens &t = ui::Theme::instance().tokens();
    m_clear->setIcon(ui::icon(QStringLiteral("brush"), t.mutedForeground));
    m_filterButton->setIcon(ui::icon(QStringLiteral("list-filter"), t.mutedForeground));
    m_networkToggle->setIcon(ui::icon(QStringLiteral("globe"), m_networkToggle->isChecked() ? t.primary : t.mutedForeground));
    m_sessionButton->setIcon(ui::icon(QStringLiteral("folder-open"), t.mutedForeground));
    m_network->sessionButton()->setIcon(m_sessionButton->icon());
    if (m_close)
        m_close->setIcon(ui::icon(QStringLiteral("x"), t.mutedForeground));
}

void EventsPanel::drawRows(const std::vector<const EventRecord *> &shown)
{
    // The drawn records, oldest first. Rows whose record is still drawn stay as they are; the
    // others are reused for new records of the same shape.
    const int drawn = m_ready ? drawnCount() : 0;
    const std::size_t first = shown.size() - drawn;
    QSet<qint64> drawnIds;
    for (std::size_t i = first; i < shown.size(); ++i)
        drawnIds.insert(shown[i]->id);
    QHash<qint64, EventRow *> kept;
    for (EventRow *row : m_rows) {
        if (drawnIds.contains(row->recordId()))
            kept.insert(row->recordId(), row);
        else
            m_spare.push_back(row);
    }
    // From the newest back: new widgets are costly, so only a few are made per pass and the
    // rest in the next; what is shown is always the newest records without a gap.
    std::deque<EventRow *> rows;
    int made = 0;
    int reused = 0;
    bool complete = true;
    for (std::size_t i = shown.size(); i-- > first;) {
        const EventRecord &record = *shown[i];
        if (EventRow *row = kept.take(record.id)) {
            rows.push_front(row);
            continue;
        }
        const int shape = EventRow::shapeOf(record);
        auto spare = std::find_if(m_spare.begin(), m_spare.end(), [shape](EventRow *r) { return r->shape() == shape; });
        EventRow *row = nullptr;
        if (spare != m_spare.end() && reused < kReusesPerPass) {
            ++reused;
            row = *spare;
            m_spare.erase(spare);
            row->setRecord(record);
        } else if (spare == m_spare.end() && made < kRowsPerPass) {
            row = new EventRow(record, m_content);
            ++made;
        } else {
            complete = false;
            break;
        }
        rows.push_front(row);
    }
    for (EventRow *row : std::as_const(kept))
        m_spare.push_back(row); // older than what this pass could complete
    for (EventRow *row : m_spare) {
        m_rowsLayout->removeWidget(row);
        row->hide();
    }
    // The layout holds exactly `rows`, in order.
    for (int index = 0; index < int(rows.size()); ++index) {
        QLayoutItem *item = m_rowsLayout->itemAt(index);
        if (item && item->widget() == rows[index])
            continue;
        m_rowsLayout->removeWidget(rows[index]);
        m_rowsLayout->insertWidget(index, rows[index]);
    }
    for (EventRow *row : rows) {
        row->setGroupPart(m_groupParts.value(row->recordId(), EventRow::GroupPart::None));
        if (row->isHidden())
            row->show();
    }
    m_rows = std::move(rows);
    if (complete) {
        qDeleteAll(m_spare);
        m_spare.clear();
    } else {
        postLowPriority(kContinueEvent);
    }
}

void EventsPanel::groupByCall(std::vector<const EventRecord *> &shown)
{
    // A call's rounds and its task's polls are drawn together at the place of the first of them,
    // the call's own record first (it is logged when its answer comes, after its rounds).
    m_groupParts.clear();
    struct Group
    {
        const EventRecord *head = nullptr;
        std::vector<const EventRecord *> members;
        bool placed = false;
    };
    QHash<QString, Group> groups;
    for (const EventRecord *r : shown) {
        if (!r->call)
            continue;
        Group &g = groups[*r->call];
        if (!g.head && headsGroup(*r))
            g.head = r;
        else
            g.members.push_back(r);
    }
    if (groups.isEmpty())
        return;
    std::vector<const EventRecord *> ordered;
    ordered.reserve(shown.size());
    for (const EventRecord *r : shown) {
        auto it = r->call ? groups.find(*r->call) : groups.end();
        if (it == groups.end()) {
            ordered.push_back(r);
            continue;
        }
        Group &g = *it;
        if (g.placed)
            continue;
        g.placed = true;
        if (g.members.empty()) {
            ordered.push_back(r); // a call without rounds or polls is drawn as any other
            continue;
        }
        if (g.head) {
            ordered.push_back(g.head);
            m_groupParts.insert(g.head->id, EventRow::GroupPart::Head);
        }
        for (const EventRecord *member : g.members) {
            ordered.push_back(member);
            m_groupParts.insert(member->id, EventRow::GroupPart::Member);
        }
    }
    shown = std::move(ordered);
}

void EventsPanel::redraw()
{
    m_redrawTimer.stop();
    m_sinceRedraw.restart();
    for (EventRecord &record : m_pending)
        m_records.push_back(std::move(record));
    m_pending.clear();
    while (int(m_records.size()) > kMaxRecords)
        m_records.pop_front();
    // Search results of records the panel no longer holds go too.
    if (m_searchHits.size() > 2 * kMaxRecords && !m_records.empty()) {
        const qint64 oldest = m_records.front().id;
        m_searchHits.removeIf([oldest](const QHash<qint64, bool>::iterator it) { return it.key() < oldest; });
    }
    std::vector<const EventRecord *> shown;
    shown.reserve(m_records.size());
    const bool filtered = filtering();
    for (const EventRecord &record : m_records)
        if (!filtered || passes(record))
            shown.push_back(&record);
    m_shownCount = int(shown.size());
    groupByCall(shown);
    if (m_followBottom && m_newWhilePaused) {
        m_newWhilePaused = 0;
        refreshNewButton();
    }

    m_count->setText(QString::number(m_records.size()) + QStringLiteral(" events"));
    if (!isVisible()) {
        // Rows are built when they can be seen; a hidden panel only keeps the records.
        m_rowsStale = true;
        return;
    }
    m_rowsStale = false;
    m_content->setUpdatesEnabled(false);
    const bool empty = m_records.empty();
    m_spinnerRow->setVisible(!m_ready && !empty);
    m_empty->setVisible(empty);
    const int hidden = m_ready ? hiddenCount() : 0;
    m_older->setVisible(hidden > 0);
    if (hidden > 0)
        m_older->setText(loadOlderText(hidden));

    drawRows(shown);
    m_content->setUpdatesEnabled(true);

    if (m_followBottom) {
        QScrollBar *bar = m_scroll->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

} // namespace corvanta
