#include "ui/features/CallProgress.h"

#include "ui/features/RequestRun.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace corvanta::ui {

namespace {
constexpr int kSteps = 1000;

std::optional<double> numberAt(const Json &object, std::string_view key)
{
    const Json *v = member(object, key);
    if (!v || !v->is_number())
        return std::nullopt;
    const double d = v->get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

QString numberText(double value) { return QString::number(value, 'g', 12); }
} // namespace

void CallProgress::follow(RequestRun &run, QObject *context, CallProgress *const *slot)
{
    QObject::connect(&run, &RequestRun::started, context, [slot] {
        if (*slot)
            (*slot)->start();
    });
    QObject::connect(&run, &RequestRun::progressed, context, [slot](const Json &progress) {
        if (*slot)
            (*slot)->update(progress);
    });
    QObject::connect(&run, &RequestRun::cancelled, context, [slot] {
        if (*slot)
            (*slot)->showCancelled();
    });
}

CallProgress::CallProgress(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("callProgress"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("callProgressBar"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    row->addWidget(m_bar, 1, Qt::AlignVCenter);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelCallButton"));
    m_cancel->setProperty("variant", QStringLiteral("outline"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setToolTip(QStringLiteral("Stop waiting and tell the server to cancel"));
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    column->addLayout(row);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("callProgressMessage"));
    m_message->setProperty("muted", true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_state == State::Running)
            emit cancelRequested();
    });
    reset();
}

void CallProgress::start()
{
    m_state = State::Running;
    m_bar->setRange(0, 0);
    m_bar->show();
    m_cancel->show();
    m_cancel->setEnabled(true);
    m_message->setText(QStringLiteral("Running…"));
    show();
}

void CallProgress::update(const Json &progress)
{
    if (m_state != State::Running)
        return;
    const auto done = numberAt(progress, "progress");
    const auto total = numberAt(progress, "total");
    if (done && total && *total > 0) {
        m_bar->setRange(0, kSteps);
        m_bar->setValue(int(std::clamp(*done / *total, 0.0, 1.0) * kSteps));
    } else {
        m_bar->setRange(0, 0);
    }
    m_message->setText(describe(progress));
}

void CallProgress::showCancelled()
{
    m_state = State::Cancelled;
    m_bar->hide();
    m_cancel->hide();
    m_message->setText(QStringLiteral("Cancelled"));
    show();
}

void CallProgress::reset()
{
    m_state = State::Idle;
    hide();
}

QString CallProgress::describe(const Json &progress)
{
    QString counts;
    if (const auto done = numberAt(progress, "progress")) {
        counts = numberText(*done);
        if (const auto total = numberAt(progress, "total"))
            counts += QStringLiteral(" / ") + numberText(*total);
    }
    const auto message = stringMember(progress, "message");
    const QString text = message ? toQString(*message).trimmed() : QString();
    if (counts.isEmpty())
        return text;
    return text.isEmpty() ? counts : counts + QStringLiteral(" — ") + text;
}

} // namespace corvanta::ui
