#include "ui/workspace/PingControl.h"

#include "connections/RequestGateway.h"
#include "ui/common/Icons.h"
#include "ui/common/Spinner.h"
#include "ui/common/Theme.h"
#include "ui/workspace/FormParts.h"
#include "ui/workspace/TopBar.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <cmath>

namespace corvanta {

PingControl::PingControl(ActiveRequester *requester, QWidget *parent) : QWidget(parent), m_requester(requester)
{
    setObjectName(QStringLiteral("PingControl"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_latencyLabel = new QLabel(this);
    m_latencyLabel->setProperty("muted", true);
    m_latencyLabel->setProperty("small", true);
    m_failedLabel = new QLabel(QStringLiteral("ping failed"), this);
    m_failedLabel->setProperty("error", true);
    m_button = form::outlineButton(QStringLiteral("Ping"), this);
    m_button->setObjectName(QStringLiteral("PingButton"));
    m_button->setToolTip(TopBar::withKeys(QStringLiteral("Ping"), TopBar::pingKeys()));
    layout->addWidget(m_latencyLabel);
    layout->addWidget(m_failedLabel);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &PingControl::ping);
    connect(&ui::Theme::instance(), &ui::Theme::changed, this, &PingControl::render);
    render();
}

int PingControl::roundLatency(double milliseconds) { return int(std::lround(milliseconds)); }

void PingControl::render()
{
    if (!ui::Spinner::isBusy(m_button))
        m_button->setIcon(ui::icon(QStringLiteral("activity"), ui::Theme::instance().tokens().foreground));
    ui::Spinner::setBusy(m_button, m_pending);
    m_latencyLabel->setVisible(m_latency.has_value());
    if (m_latency)
        m_latencyLabel->setText(QString::number(*m_latency) + QStringLiteral(" ms"));
    m_failedLabel->setVisible(m_failed);
}

QString PingControl::unavailableInModernText() { return QStringLiteral("Ping is not part of the 2026-07-28 revision"); }

void PingControl::setUnavailable(const QString &why)
{
    m_unavailable = why;
    m_button->setEnabled(why.isEmpty());
    m_button->setToolTip(why.isEmpty() ? TopBar::withKeys(QStringLiteral("Ping"), TopBar::pingKeys()) : why);
}

void PingControl::ping()
{
    if (m_pending || !available())
        return;
    m_pending = true;
    m_failed = false;
    render();
    QPointer<PingControl> self(this);
    [](QPointer<PingControl> self, ActiveRequester *requester) -> QCoro::Task<void> {
        QElapsedTimer clock;
        clock.start();
        bool ok = true;
        try {
            auto task = requester->request(mcp::MethodId::Ping);
            co_await task;
        } catch (...) {
            ok = false;
        }
        const double elapsed = double(clock.nsecsElapsed()) / 1e6;
        if (!self)
            co_return;
        if (ok) {
            self->m_latency = roundLatency(elapsed);
        } else {
            self->m_failed = true;
            self->m_latency.reset();
        }
        self->m_pending = false;
        self->render();
        emit self->finished();
    }(self, m_requester);
}

} // namespace corvanta
