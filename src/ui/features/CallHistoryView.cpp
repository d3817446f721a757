#include "ui/features/CallHistoryView.h"

#include "connections/RequestGateway.h"
#include "ui/common/Badge.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/EmptyState.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"
#include "ui/features/ListDetailColumns.h"
#include "ui/features/SaveCall.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace corvanta::ui {

namespace {
QPushButton *rowButton(const QString &text, const QString &iconName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("variant", QStringLiteral("outline"));
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(13, 13));
    button->setIcon(icon(iconName, Theme::instance().tokens().foreground));
    return button;
}

QString shownTime(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const QString clock = local.toString(QStringLiteral("HH:mm:ss"));
    return local.date() == QDate::currentDate() ? clock : local.toString(QStringLiteral("yyyy-MM-dd ")) + clock;
}
} // namespace

CallHistoryView::CallHistoryView(CallHistory *history, const QString &configId, QWidget *parent, ActiveRequester *requester)
    : QWidget(parent), m_history(history), m_requester(requester), m_configId(configId)
{
    setObjectName(QStringLiteral("callHistory"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    QLabel *title = makeDetailTitle(QStringLiteral("History"), this);
    title->setObjectName(QStringLiteral("historyTitle"));
    header->addWidget(title, 0, Qt::AlignVCenter);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("historyCount"));
    m_count->setProperty("muted", true);
    m_count->setProperty("small", true);
    header->addWidget(m_count, 1, Qt::AlignVCenter);
    m_keep = new QCheckBox(QStringLiteral("Keep history"), this);
    m_keep->setObjectName(QStringLiteral("keepHistory"));
    m_keep->setToolTip(QStringLiteral("Keep the last %1 calls of each connection on this computer").arg(CallHistory::kLimit));
    header->addWidget(m_keep, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_error = makeErrorLine(this);
    column->addWidget(m_error);
    // What of the file could not be read, and where it was kept.
    m_notice = makeErrorLine(this);
    m_notice->setObjectName(QStringLiteral("historyNotice"));
    column->addWidget(m_notice);

    m_rows = new QVBoxLayout;
    m_rows->setSpacing(8);
    column->addLayout(m_rows);
    column->addStretch(1);

    if (m_history) {
        m_keep->setChecked(m_history->keeps());
        connect(m_keep, &QCheckBox::toggled, this, [this](bool keep) {
            if (m_history)
                m_history->setKeeps(keep);
        });
        connect(m_history, &CallHistory::changed, this, [this](const QString &id) {
            if (id == m_configId)
                render();
        });
        connect(m_history, &CallHistory::loaded, this, [this] {
            const QSignalBlocker block(m_keep);
            m_keep->setChecked(m_history->keeps());
            render();
        });
    }
    // The rows' icons carry the theme's colours.
    connect(&Theme::instance(), &Theme::changed, this, &CallHistoryView::render);
    render();
}

QList<QWidget *> CallHistoryView::rows() const
{
    QList<QWidget *> out;
    for (int i = 0; i < m_rows->count(); ++i)
        if (QWidget *w = m_rows->itemAt(i)->widget(); w && w->objectName() == QLatin1String("historyRow"))
            out << w;
    return out;
}

void CallHistoryView::render()
{
    clearLayout(m_rows);
    const QList<CallRecord> calls = m_history ? m_history->calls(m_configId) : QList<CallRecord>();
    m_count->setText(QString::number(calls.size()) + QStringLiteral(" calls"));
    const QString error = m_history ? m_history->lastError() : QString();
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    const QString notice = m_history ? m_history->loadNotice() : QString();
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
    if (calls.isEmpty()) {
        auto *empty =
            new EmptyState(QStringLiteral("No calls yet"), QStringLiteral("Tools you run on this connection are listed here."), this);
        empty->setObjectName(QStringLiteral("historyEmpty"));
        m_rows->addWidget(empty);
        return;
    }
    for (const CallRecord &call : calls)
        m_rows->addWidget(makeRow(call, this));
}

QWidget *CallHistoryView::makeRow(const CallRecord &call, QWidget *parent)
{
    auto *row = new QFrame(parent);
    row->setObjectName(QStringLiteral("historyRow"));
    row->setProperty("card", true);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(6);

    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    auto *tool = new ElidedLabel(call.tool, row);
    tool->setObjectName(QStringLiteral("historyTool"));
    tool->setToolTip(call.tool);
    tool->setProperty("textStyle", "strong");
    top->addWidget(tool, 1);
    const BadgeLook look = call.outcome == CallRecord::Outcome::Ok ? BadgeLook::Success : BadgeLook::Warning;
    QLabel *outcome = makeBadge(CallRecord::outcomeText(call.outcome), look, row);
    outcome->setObjectName(QStringLiteral("historyOutcome"));
    if (!call.error.isEmpty())
        outcome->setToolTip(call.error);
    top->addWidget(outcome, 0, Qt::AlignVCenter);
    layout->addLayout(top);
    // Time and duration on a line of their own, so a long tool name keeps its room.
    auto *when = new QLabel(shownTime(call.time) + QStringLiteral(" · ") + QString::number(call.durationMs) + QStringLiteral(" ms"), row);
    when->setObjectName(QStringLiteral("historyWhen"));
    when->setProperty("muted", true);
    when->setProperty("small", true);
    when->setToolTip(QLocale().toString(call.time.toLocalTime(), QLocale::LongFormat));
    layout->addWidget(when);

    const QString arguments = toQString(dumpJson(call.arguments));
    auto *args = new ElidedLabel(arguments, row);
    args->setObjectName(QStringLiteral("historyArguments"));
    args->setToolTip(arguments);
    args->setFont(Theme::monospaceFont());
    args->setProperty("muted", true);
    layout->addWidget(args);
    if (!call.error.isEmpty()) {
        auto *error = new QLabel(call.error, row);
        error->setProperty("error", true);
        error->setTextFormat(Qt::PlainText);
        error->setWordWrap(true);
        layout->addWidget(error);
    }

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    QPushButton *rerun = rowButton(QStringLiteral("Re-run"), QStringLiteral("rotate-ccw"), row);
    rerun->setObjectName(QStringLiteral("historyRerun"));
    QPushButton *copy = rowButton(QStringLiteral("Copy as CLI"), QStringLiteral("terminal"), row);
    copy->setObjectName(QStringLiteral("historyCopyCli"));
    const QString command = m_history ? m_history->commandLine(m_configId, call) : CallHistory::cliCommand(m_configId, call);
    copy->setToolTip(command);
    buttons->addWidget(rerun);
    buttons->addWidget(copy);
    if (m_requester) {
        auto *save = new SaveCallButton(m_requester, CollectionCall::named("tools/call", call.tool.toStdString(), call.arguments), row);
        save->setObjectName(QStringLiteral("historySaveCall"));
        save->setProperty("variant", QStringLiteral("outline"));
        save->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(save);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // Queued: the list is rebuilt when the call is recorded, and this button goes with it.
    connect(rerun, &QPushButton::clicked, this, [this, call] { QTimer::singleShot(0, this, [this, call] { emit rerunRequested(call); }); });
    connect(copy, &QPushButton::clicked, this, [copy, command] {
        QGuiApplication::clipboard()->setText(command);
        copy->setText(QStringLiteral("Copied"));
        QTimer::singleShot(1200, copy, [copy] { copy->setText(QStringLiteral("Copy as CLI")); });
    });
    return row;
}

} // namespace corvanta::ui
