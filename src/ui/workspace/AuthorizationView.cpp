#include "ui/workspace/AuthorizationView.h"

#include "ui/common/Badge.h"
#include "ui/workspace/FormParts.h"

#include "connections/ConnectionStore.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>

namespace corvanta {

namespace {

ui::BadgeLook verdictLook(oauth::StepVerdict verdict)
{
    switch (verdict) {
    case oauth::StepVerdict::Passed:
        return ui::BadgeLook::Success;
    case oauth::StepVerdict::Failed:
        return ui::BadgeLook::Warning;
    case oauth::StepVerdict::Running:
        break;
    }
    return ui::BadgeLook::Outline;
}

ui::BadgeLook stateLook(AuthorizationRun::State state)
{
    switch (state) {
    case AuthorizationRun::State::Authorized:
        return ui::BadgeLook::Success;
    case AuthorizationRun::State::Failed:
        return ui::BadgeLook::Warning;
    case AuthorizationRun::State::Paused:
    case AuthorizationRun::State::Running:
        return ui::BadgeLook::Primary;
    case AuthorizationRun::State::Idle:
    case AuthorizationRun::State::Cancelled:
        break;
    }
    return ui::BadgeLook::Muted;
}

QString headers(const host::HeaderList &list)
{
    QString out;
    for (const auto &[name, value] : list)
        out += QStringLiteral("%1: %2\n").arg(QString::fromUtf8(name), QString::fromUtf8(value));
    return out;
}

// One exchange as it went over the wire, request then response.
QString exchangeText(const oauth::AuthExchange &exchange)
{
    QString out = QStringLiteral("%1 %2\n").arg(exchange.method, exchange.url) + headers(exchange.requestHeaders);
    if (!exchange.requestBody.isEmpty())
        out += QLatin1Char('\n') + exchange.requestBody + QLatin1Char('\n');
    if (exchange.status) {
        out += QStringLiteral("\n→ %1\n").arg(exchange.status) + headers(exchange.responseHeaders);
        if (!exchange.responseBody.isEmpty())
            out += QLatin1Char('\n') + exchange.responseBody + QLatin1Char('\n');
    } else if (!exchange.failure.isEmpty()) {
        out += QStringLiteral("\n→ ") + exchange.failure + QLatin1Char('\n');
    } else {
        out += QStringLiteral("\n(sent by the browser: its answer is not seen here)\n");
    }
    return out.trimmed();
}

QString exchangeSummary(const oauth::AuthExchange &exchange)
{
    QString text = exchange.method + QLatin1Char(' ') + exchange.url;
    if (exchange.status)
        text += QStringLiteral("  → %1").arg(exchange.status);
    else if (!exchange.failure.isEmpty())
        text += QStringLiteral("  → failed");
    return text;
}

QLabel *plainLabel(const QString &text, const char *objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            delete widget;
        else if (QLayout *inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

} // namespace

AuthorizationView::AuthorizationView(const ConnectionConfig &config, ConnectorSettings settings, QWidget *parent)
    : QDialog(parent), m_run(new AuthorizationRun(std::move(settings), this))
{
    setObjectName(QStringLiteral("AuthorizationView"));
    setWindowTitle(QStringLiteral("Debug authorization"));
    resize(880, 600);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(16, 14, 16, 12);
    col->setSpacing(10);

    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Authorization of %1").arg(config.name()), this);
    title->setObjectName(QStringLiteral("AuthViewTitle"));
    title->setTextFormat(Qt::PlainText);
    head->addWidget(title);
    m_stateBadge = ui::makeBadge(QString(), ui::BadgeLook::Muted, this);
    m_stateBadge->setObjectName(QStringLiteral("AuthRunState"));
    head->addWidget(m_stateBadge);
    head->addStretch(1);
    col->addLayout(head);
    auto *url = plainLabel(oauth::maskSecrets(u"url", config.url()), "AuthViewUrl", this);
    url->setProperty("muted", true);
    url->setWordWrap(false);
    col->addWidget(url);
    m_status = plainLabel(QString(), "AuthRunStatus", this);
    col->addWidget(m_status);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("AuthViewSplit"));
    split->setChildrenCollapsible(false);
    m_list = new QListWidget(split);
    m_list->setObjectName(QStringLiteral("AuthStepList"));
    // Wide enough for the longest step name ("10. Authorization server metadata").
    m_list->setMinimumWidth(270);
    m_list->setUniformItemSizes(true);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *scroll = new QScrollArea(split);
    scroll->setObjectName(QStringLiteral("AuthStepScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_detail = new QWidget(scroll);
    m_detail->setObjectName(QStringLiteral("AuthStepDetail"));
    m_detailRows = new QVBoxLayout(m_detail);
    m_detailRows->setContentsMargins(4, 0, 8, 0);
    m_detailRows->setSpacing(8);
    scroll->setWidget(m_detail);
    split->addWidget(m_list);
    split->addWidget(scroll);
    split->setStretchFactor(1, 1);
    split->setSizes({280, 560});
    col->addWidget(split, 1);

    m_notice = plainLabel(QString(), "DialogNotice", this);
    m_notice->hide();
    col->addWidget(m_notice);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_next = new QPushButton(QStringLiteral("Next step"), this);
    m_next->setObjectName(QStringLiteral("NextStepButton"));
    m_next->setProperty("variant", "solid");
    m_toEnd = form::outlineButton(QStringLiteral("Run to the end"), this);
    m_toEnd->setObjectName(QStringLiteral("RunToEndButton"));
    m_copy = form::outlineButton(QStringLiteral("Copy transcript"), this);
    m_copy->setObjectName(QStringLiteral("CopyTranscriptButton"));
    m_save = form::outlineButton(QStringLiteral("Save transcript…"), this);
    m_save->setObjectName(QStringLiteral("SaveTranscriptButton"));
    auto *close = form::outlineButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    buttons->addWidget(m_next);
    buttons->addWidget(m_toEnd);
    buttons->addStretch(1);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_save);
    buttons->addWidget(close);
    col->addLayout(buttons);

    connect(m_next, &QPushButton::clicked, this, [this] { m_run->nextStep(); });
    connect(m_toEnd, &QPushButton::clicked, this, [this] { m_run->runToEnd(); });
    connect(m_copy, &QPushButton::clicked, this, &AuthorizationView::copyTranscript);
    connect(m_save, &QPushButton::clicked, this, &AuthorizationView::saveTranscript);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(this, &QDialog::finished, m_run, &AuthorizationRun::cancel);
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        const int last = int(m_run->steps().size()) - 1;
        if (row >= 0)
            m_picked = row == last && m_run->state() != AuthorizationRun::State::Authorized ? -1 : row;
        renderDetail();
    });
    connect(m_run, &AuthorizationRun::changed, this, &AuthorizationView::refresh);
    m_run->start(config);
    refresh();
}

void AuthorizationView::showStep(int index)
{
    m_picked = index;
    m_list->setCurrentRow(index);
    renderDetail();
}

void AuthorizationView::refresh()
{
    const AuthorizationRun::State state = m_run->state();
    m_stateBadge->setText(authorizationRunStateText(state));
    ui::setBadgeLook(m_stateBadge, stateLook(state));
    const QString pending = m_run->pendingStep();
    QString status;
    switch (state) {
    case AuthorizationRun::State::Paused:
        status = QStringLiteral("Paused before: %1. Click \"Next step\" to send it.").arg(pending);
        break;
    case AuthorizationRun::State::Running:
        status = pending == QLatin1String(oauth::steps::kBrowserReturn)
            ? QStringLiteral("Waiting for the browser to come back from the authorization server.")
            : pending.isEmpty() ? QStringLiteral("Running.")
                                : QStringLiteral("Running: %1.").arg(pending);
        break;
    default:
        status = m_run->outcome();
        break;
    }
    const std::vector<oauth::AuthStep> steps = m_run->steps();
    if (state == AuthorizationRun::State::Failed) {
        // The failed step's own outcome says why, below: the line above names where.
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (steps[i].verdict == oauth::StepVerdict::Failed) {
                status = QStringLiteral("Failed at step %1, %2.").arg(i + 1).arg(steps[i].name);
                break;
            }
    }
    m_status->setText(status);
    const bool going = state == AuthorizationRun::State::Paused || state == AuthorizationRun::State::Running;
    m_next->setEnabled(state == AuthorizationRun::State::Paused);
    m_toEnd->setEnabled(going && !m_run->runsToEnd());

    const QSignalBlocker blocking(m_list);
    // Rows kept, texts updated: the user's selection and scroll stay where they were.
    const int rows = int(steps.size()) + (state == AuthorizationRun::State::Paused ? 1 : 0);
    while (m_list->count() > rows)
        delete m_list->takeItem(m_list->count() - 1);
    while (m_list->count() < rows)
        m_list->addItem(new QListWidgetItem);
    for (int i = 0; i < int(steps.size()); ++i) {
        const oauth::AuthStep &step = steps[size_t(i)];
        QListWidgetItem *item = m_list->item(i);
        const QString mark = step.verdict == oauth::StepVerdict::Passed ? QStringLiteral("✓")
            : step.verdict == oauth::StepVerdict::Failed                ? QStringLiteral("✗")
                                                                        : QStringLiteral("…");
        item->setText(QStringLiteral("%1  %2. %3").arg(mark).arg(i + 1).arg(step.name));
        item->setData(Qt::UserRole, oauth::stepVerdictText(step.verdict));
        item->setData(Qt::AccessibleTextRole, QStringLiteral("%1. %2, %3").arg(i + 1).arg(step.name, oauth::stepVerdictText(step.verdict)));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    if (state == AuthorizationRun::State::Paused) {
        QListWidgetItem *item = m_list->item(int(steps.size()));
        item->setText(QStringLiteral("→  Next: %1").arg(pending));
        item->setData(Qt::UserRole, QStringLiteral("next"));
        item->setData(Qt::AccessibleTextRole, QStringLiteral("Next: %1").arg(pending));
        item->setFlags(Qt::ItemIsEnabled);
    }
    const int shown = m_picked >= 0 && m_picked < int(steps.size()) ? m_picked : int(steps.size()) - 1;
    if (shown >= 0)
        m_list->setCurrentRow(shown);
    renderDetail();
}

void AuthorizationView::renderDetail()
{
    const std::vector<oauth::AuthStep> steps = m_run->steps();
    const int index = m_picked >= 0 && m_picked < int(steps.size()) ? m_picked : int(steps.size()) - 1;
    // Drawn anew only when what it shows changed: a rebuild would lose the reader's place.
    if (index >= 0) {
        const oauth::AuthStep &step = steps[size_t(index)];
        if (index == m_shown && step.checks.size() == m_shownChecks && step.exchanges.size() == m_shownExchanges
            && step.verdict == m_shownVerdict && step.verdict != oauth::StepVerdict::Running)
            return;
    } else if (m_shown == index) {
        return;
    }
    clearLayout(m_detailRows);
    m_shown = index;
    if (index < 0) {
        auto *empty = plainLabel(m_run->state() == AuthorizationRun::State::Paused
                ? QStringLiteral("Nothing has been sent yet. \"Next step\" sends the first request; \"Run to the end\" runs the "
                                 "whole authorization without pausing.")
                : QStringLiteral("No step has run."),
            "AuthStepEmpty", m_detail);
        empty->setProperty("muted", true);
        m_detailRows->addWidget(empty);
        m_detailRows->addStretch(1);
        return;
    }
    const oauth::AuthStep &step = steps[size_t(index)];
    m_shownChecks = step.checks.size();
    m_shownExchanges = step.exchanges.size();
    m_shownVerdict = step.verdict;

    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    auto *name = plainLabel(QStringLiteral("%1. %2").arg(index + 1).arg(step.name), "AuthStepName", m_detail);
    name->setWordWrap(false);
    head->addWidget(name);
    QLabel *verdict = ui::makeBadge(oauth::stepVerdictText(step.verdict), verdictLook(step.verdict), m_detail);
    verdict->setObjectName(QStringLiteral("AuthStepVerdict"));
    head->addWidget(verdict);
    head->addStretch(1);
    m_detailRows->addLayout(head);
    if (!step.outcome.isEmpty()) {
        auto *outcome = plainLabel(step.outcome, "AuthStepOutcome", m_detail);
        outcome->setProperty("tone", step.verdict == oauth::StepVerdict::Failed ? "error" : "plain");
        m_detailRows->addWidget(outcome);
    }
    if (!step.checks.empty()) {
        m_detailRows->addWidget(ui::makeSectionHeading(QStringLiteral("Checks"), m_detail));
        for (const oauth::AuthCheck &check : step.checks) {
            auto *row = plainLabel((check.passed ? QStringLiteral("✓  ") : QStringLiteral("✗  ")) + check.what, "AuthCheckRow", m_detail);
            row->setProperty("passed", check.passed);
            row->setAccessibleName(
                QStringLiteral("%1: %2").arg(check.what, check.passed ? QStringLiteral("ok") : QStringLiteral("failed")));
            m_detailRows->addWidget(row);
        }
    }
    if (!step.exchanges.empty()) {
        m_detailRows->addWidget(ui::makeSectionHeading(
            step.exchanges.size() == 1 ? QStringLiteral("Request") : QStringLiteral("Requests (%1)").arg(step.exchanges.size()), m_detail));
        for (const oauth::AuthExchange &exchange : step.exchanges) {
            auto *summary = plainLabel(exchangeSummary(exchange), "AuthExchangeSummary", m_detail);
            m_detailRows->addWidget(summary);
            auto *text = new QPlainTextEdit(m_detail);
            text->setObjectName(QStringLiteral("AuthExchangeText"));
            text->setReadOnly(true);
            text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            text->setPlainText(exchangeText(exchange));
            // As tall as its text up to a limit: several exchanges stay in reach by scrolling the step.
            const int lines = int(text->toPlainText().count(QLatin1Char('\n'))) + 2;
            text->setFixedHeight(std::clamp(lines * text->fontMetrics().lineSpacing() + 14, 60, 260));
            m_detailRows->addWidget(text);
        }
    }
    m_detailRows->addStretch(1);
}

void AuthorizationView::copyTranscript()
{
    QApplication::clipboard()->setText(m_run->transcript());
    m_notice->setProperty("tone", "plain");
    m_notice->setText(QStringLiteral("The transcript was copied, secrets masked."));
    m_notice->show();
}

void AuthorizationView::saveTranscript()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save transcript"), QStringLiteral("authorization.txt"), QStringLiteral("Text files (*.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    const std::optional<QString> problem = m_run->saveTranscript(path);
    m_notice->setProperty("tone", problem ? "error" : "plain");
    m_notice->setText(problem ? QStringLiteral("The transcript could not be saved: %1").arg(*problem)
                              : QStringLiteral("Saved to %1, secrets masked.").arg(path));
    m_notice->style()->unpolish(m_notice);
    m_notice->style()->polish(m_notice);
    m_notice->show();
}

void openAuthorizationView(ConnectionStore *store, const QString &configId, QWidget *parent)
{
    const ConnectionConfig *config = store ? store->config(configId) : nullptr;
    if (!config || !store->connector())
        return;
    auto *view = new AuthorizationView(*config, store->connector()->settings(), parent);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->show();
}

} // namespace corvanta
