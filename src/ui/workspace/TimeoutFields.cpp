#include "ui/workspace/TimeoutFields.h"

#include "connections/ConnectionConfig.h"
#include "ui/workspace/FormParts.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

namespace corvanta {

namespace {
// One day, 86,400,000 ms, which fits the int that QSpinBox works with.
constexpr int kMaxMs = 24 * 60 * 60 * 1000;

QSpinBox *millisInput(QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    box->setRange(0, kMaxMs);
    box->setSingleStep(1000);
    box->setSuffix(QStringLiteral(" ms"));
    box->setAccelerated(true);
    box->setKeyboardTracking(false); // stored when typing ends, not on every digit
    return box;
}
} // namespace

TimeoutFields::TimeoutFields(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TimeoutFields"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);

    m_request = millisInput(this);
    m_request->setObjectName(QStringLiteral("RequestTimeoutInput"));
    m_request->setMinimum(1);
    m_request->setAccessibleName(QStringLiteral("Request timeout"));
    m_maxTotal = millisInput(this);
    m_maxTotal->setObjectName(QStringLiteral("MaxTotalTimeoutInput"));
    m_maxTotal->setMinimum(1);
    // A request that keeps reporting progress still ends: absent, 10 minutes (or the request timeout).
    m_maxTotal->setToolTip(QStringLiteral("The longest a request may run, progress or not (default %1 ms)").arg(kDefaultMaxTotalTimeoutMs));
    m_maxTotal->setAccessibleName(QStringLiteral("Maximum total time"));
    QLabel *requestLabel = form::label(QStringLiteral("Request timeout"), this);
    requestLabel->setBuddy(m_request);
    QLabel *totalLabel = form::label(QStringLiteral("Maximum total time"), this);
    totalLabel->setBuddy(m_maxTotal);
    grid->addWidget(requestLabel, 0, 0);
    grid->addWidget(totalLabel, 0, 1);
    grid->addWidget(m_request, 1, 0);
    grid->addWidget(m_maxTotal, 1, 1);
    m_reset = new QCheckBox(QStringLiteral("Reset on progress"), this);
    m_reset->setObjectName(QStringLiteral("ResetOnProgressBox"));
    m_reset->setToolTip(QStringLiteral("A progress notification from the server restarts the request timeout"));
    grid->addWidget(m_reset, 2, 0, 1, 2);

    connect(m_request, &QSpinBox::valueChanged, this, [this](int ms) { emit edited(kRequestTimeoutKey, Json(ms)); });
    connect(m_maxTotal, &QSpinBox::valueChanged, this, [this](int ms) { emit edited(kMaxTotalTimeoutKey, Json(ms)); });
    connect(m_reset, &QCheckBox::clicked, this, [this](bool on) { emit edited(kResetTimeoutOnProgressKey, Json(on)); });
}

void TimeoutFields::display(const ConnectionConfig &config)
{
    const QSignalBlocker blockRequest(m_request);
    const QSignalBlocker blockTotal(m_maxTotal);
    const QSignalBlocker blockReset(m_reset);
    if (!m_request->hasFocus())
        m_request->setValue(int(std::min<qint64>(config.requestTimeout(), kMaxMs)));
    if (!m_maxTotal->hasFocus())
        m_maxTotal->setValue(int(std::min<qint64>(config.maxTotalTimeout(), kMaxMs)));
    m_reset->setChecked(config.resetTimeoutOnProgress());
}

} // namespace corvanta
