#include "ui/features/TasksView.h"

#include "connections/ConnectionRegistry.h"
#include "connections/RequestGateway.h"
#include "connections/Tasks.h"
#include "ui/common/Badge.h"
#include "ui/common/EmptyState.h"
#include "ui/render/ContentBlockList.h"
#include "ui/render/JsonViewer.h"

#include <QDateTime>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace corvanta {

namespace {

ui::BadgeLook lookOf(const std::string &status)
{
    if (status == "completed")
        return ui::BadgeLook::Success;
    if (status == "failed" || status == "input_required")
        return ui::BadgeLook::Warning;
    if (status == "working")
        return ui::BadgeLook::Primary;
    return ui::BadgeLook::Muted; // cancelled, unknown
}

QPushButton *makeAction(const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

TasksView::TasksView(ActiveRequester *requester, QWidget *parent) : QWidget(parent), m_requester(requester)
{
    setObjectName(QStringLiteral("tasksView"));
    if (m_requester && m_requester->connectionId())
        if (const std::shared_ptr<LiveConnection> c = m_requester->findConnection(*m_requester->connectionId()))
            m_tasks = c->tasks;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(16);
    column->addWidget(ui::makeSectionHeading(QStringLiteral("Tasks"), this));

    m_empty = new ui::EmptyState(QStringLiteral("No tasks yet"),
        QStringLiteral("Tasks started with Run as task, or calls the server turned into tasks, show here."), this);
    m_empty->setObjectName(QStringLiteral("noTasksState"));
    column->addWidget(m_empty);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("taskList"));
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(8);
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(20);
    pageLayout->addWidget(m_list);
    m_resultHolder = new QWidget(page);
    auto *holder = new QVBoxLayout(m_resultHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(m_resultHolder);
    pageLayout->addStretch(1);
    m_scroll->setWidget(page);
    column->addWidget(m_scroll, 1);

    if (m_tasks) {
        connect(m_tasks.get(), &TaskModel::added, this, [this] { rebuild(); });
        connect(m_tasks.get(), &TaskModel::changed, this, [this](const QString &id) {
            rebuild();
            if (m_opened && toQString(*m_opened) == id)
                refreshResult();
        });
    }
    m_clock = new QTimer(this);
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &TasksView::refreshAges);
    m_clock->start();
    rebuild();
}

TasksView::~TasksView() = default;

QString TasksView::ageText(qint64 ms)
{
    const qint64 s = std::max<qint64>(0, ms / 1000);
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min").arg(s / 60);
    if (s < 86400)
        return QStringLiteral("%1 h").arg(s / 3600);
    return QStringLiteral("%1 d").arg(s / 86400);
}

QWidget *TasksView::rowOf(const QString &taskId) const
{
    for (QWidget *row : m_list->findChildren<QWidget *>(QStringLiteral("taskRow"), Qt::FindDirectChildrenOnly))
        if (row->property("taskId").toString() == taskId)
            return row;
    return nullptr;
}

QWidget *TasksView::makeRow(const TaskEntry &e, QWidget *parent)
{
    const QString id = toQString(e.taskId);
    auto *row = new QFrame(parent);
    row->setObjectName(QStringLiteral("taskRow"));
    row->setProperty("taskId", id);
    row->setProperty("card", true);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(12);

    auto *text = new QVBoxLayout;
    text->setSpacing(4);
    auto *name = new QLabel(row);
    name->setObjectName(QStringLiteral("taskTool"));
    name->setTextFormat(Qt::PlainText);
    name->setToolTip(id);
    name->setWordWrap(true); // a long tool name wraps rather than pushing the actions out of view
    text->addWidget(name);
    auto *last = new QLabel(row);
    last->setObjectName(QStringLiteral("taskMessage"));
    last->setTextFormat(Qt::PlainText);
    last->setWordWrap(true);
    last->setProperty("muted", true);
    last->setProperty("small", true);
    text->addWidget(last);
    layout->addLayout(text, 1);

    QLabel *badge = ui::makeBadge(QString(), ui::BadgeLook::Muted, row);
    badge->setObjectName(QStringLiteral("taskStatus"));
    layout->addWidget(badge, 0, Qt::AlignVCenter);
    auto *age = new QLabel(row);
    age->setObjectName(QStringLiteral("taskAge"));
    age->setProperty("muted", true);
    age->setProperty("small", true);
    age->setMinimumWidth(44);
    age->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(age, 0, Qt::AlignVCenter);

    // Every action exists from the start and is shown while it applies, so a change of the task
    // never takes a button away from under a click that is going on.
    QPushButton *open = makeAction(QStringLiteral("Open result"), QStringLiteral("openTaskResult"), row);
    connect(open, &QPushButton::clicked, this, [this, id] { openResult(id); });
    layout->addWidget(open, 0, Qt::AlignVCenter);
    QPushButton *input = makeAction(QStringLiteral("Give input"), QStringLiteral("giveTaskInput"), row);
    connect(input, &QPushButton::clicked, this, [this, id] { giveInput(id); });
    layout->addWidget(input, 0, Qt::AlignVCenter);
    QPushButton *cancel = makeAction(QStringLiteral("Cancel"), QStringLiteral("cancelTask"), row);
    connect(cancel, &QPushButton::clicked, this, [this, id] { cancelTask(id); });
    layout->addWidget(cancel, 0, Qt::AlignVCenter);
    fillRow(row, e);
    return row;
}

void TasksView::fillRow(QWidget *row, const TaskEntry &e)
{
    const auto set = [](QLabel *label, const QString &text) {
        if (label->text() != text)
            label->setText(text);
    };
    set(row->findChild<QLabel *>(QStringLiteral("taskTool")), e.toolName.isEmpty() ? toQString(e.taskId) : e.toolName);
    QString message = e.statusMessage ? toQString(*e.statusMessage) : QString();
    if (!e.note.isEmpty())
        message = message.isEmpty() ? e.note : message + QStringLiteral(" — ") + e.note;
    auto *last = row->findChild<QLabel *>(QStringLiteral("taskMessage"));
    set(last, message);
    last->setVisible(!message.isEmpty());
    auto *badge = row->findChild<QLabel *>(QStringLiteral("taskStatus"));
    if (badge->text() != toQString(e.status)) {
        badge->setText(toQString(e.status));
        ui::setBadgeLook(badge, lookOf(e.status));
    }
    auto *age = row->findChild<QLabel *>(QStringLiteral("taskAge"));
    age->setProperty("seenAt", e.seenAt);
    set(age, ageText(QDateTime::currentMSecsSinceEpoch() - e.seenAt));
    row->findChild<QPushButton *>(QStringLiteral("openTaskResult"))->setVisible(e.result || e.error);
    row->findChild<QPushButton *>(QStringLiteral("giveTaskInput"))->setVisible(e.status == "input_required");
    row->findChild<QPushButton *>(QStringLiteral("cancelTask"))->setVisible(!e.isFinished() && !(m_tasks && m_tasks->isClosed()));
}

void TasksView::rebuild()
{
    const bool none = !m_tasks || m_tasks->entries().empty();
    m_empty->setVisible(none);
    m_scroll->setVisible(!none);
    // The rows stay and are brought up to date: only a task's first sight makes a row.
    const std::vector<TaskEntry> &entries = m_tasks ? m_tasks->entries() : std::vector<TaskEntry>();
    QHash<QString, QWidget *> rows;
    for (int i = 0; i < m_rows->count(); ++i)
        if (QWidget *w = m_rows->itemAt(i)->widget())
            rows.insert(w->property("taskId").toString(), w);
    int index = 0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it, ++index) { // newest first
        QWidget *row = rows.take(toQString(it->taskId));
        if (!row) {
            row = makeRow(*it, m_list);
            m_rows->insertWidget(index, row);
            continue;
        }
        if (m_rows->indexOf(row) != index) {
            m_rows->removeWidget(row);
            m_rows->insertWidget(index, row);
        }
        fillRow(row, *it);
    }
    for (QWidget *gone : std::as_const(rows)) {
        m_rows->removeWidget(gone);
        gone->setObjectName(QString()); // no longer a row, though it lives until the event ends
        gone->hide();
        gone->deleteLater();
    }
}

void TasksView::refreshAges()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (QLabel *age : m_list->findChildren<QLabel *>(QStringLiteral("taskAge")))
        age->setText(ageText(now - age->property("seenAt").toLongLong()));
}

void TasksView::openResult(const QString &taskId)
{
    m_opened = toStd(taskId);
    refreshResult();
}

void TasksView::refreshResult()
{
    if (m_resultSection) {
        m_resultSection->hide();
        m_resultSection->deleteLater();
        m_resultSection = nullptr;
    }
    const TaskEntry *e = m_tasks && m_opened ? m_tasks->find(*m_opened) : nullptr;
    if (!e || (!e->result && !e->error))
        return;
    m_resultSection = new QWidget(m_resultHolder);
    m_resultSection->setObjectName(QStringLiteral("taskResult"));
    auto *section = new QVBoxLayout(m_resultSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(12);
    const QString tool = e->toolName.isEmpty() ? toQString(e->taskId) : e->toolName;
    section->addWidget(ui::makeSectionHeading(QStringLiteral("Result of ") + tool, m_resultSection));
    if (e->result) {
        const SharedJson result(*e->result);
        const Json *content = member(*result, "content");
        section->addWidget(new ui::ContentBlockList(content ? result.part(content) : nullptr, m_resultSection));
        if (const Json *structured = member(*result, "structuredContent"))
            section->addWidget(
                new ui::JsonViewer(SharedJson(result.part(structured)), QStringLiteral("structuredContent"), false, m_resultSection));
        auto *raw = new ui::JsonViewer(result, QStringLiteral("Raw"), true, m_resultSection);
        raw->setObjectName(QStringLiteral("rawTaskResult"));
        section->addWidget(raw);
    } else {
        auto *raw = new ui::JsonViewer(SharedJson(*e->error), QStringLiteral("Error"), false, m_resultSection);
        raw->setObjectName(QStringLiteral("taskError"));
        section->addWidget(raw);
    }
    m_resultHolder->layout()->addWidget(m_resultSection);
}

void TasksView::cancelTask(const QString &taskId)
{
    if (!m_tasks)
        return;
    // Fire and forget: the row shows what the server answers through the model.
    [](std::shared_ptr<TaskModel> tasks, std::string id) -> QCoro::Task<> {
        try {
            auto cancelling = tasks->cancel(id);
            co_await cancelling;
        } catch (const std::exception &e) {
            qWarning("cancel task: %s", e.what());
        } catch (...) { }
    }(m_tasks, toStd(taskId));
}

void TasksView::giveInput(const QString &taskId)
{
    // The task's request is answered through the connection's handlers, which show it as a card
    // that names the task; a server that does not name it leaves the first card that names none.
    const QList<QWidget *> cards = window()->findChildren<QWidget *>(QStringLiteral("PendingRequestCard"));
    QWidget *card = nullptr;
    for (const QString &wanted : {taskId, QString()}) {
        for (QWidget *c : cards)
            if (!card && c->isVisible() && c->property("taskId").toString() == wanted)
                card = c;
    }
    if (!card)
        return;
    for (QWidget *w = card->parentWidget(); w; w = w->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
            scroll->ensureWidgetVisible(card);
            break;
        }
    // The card's first field, or its first button.
    for (QWidget *w : card->findChildren<QWidget *>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isEnabled() && w->isVisibleTo(card)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    card->setFocus(Qt::OtherFocusReason);
}

} // namespace corvanta
