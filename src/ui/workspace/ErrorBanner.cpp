#include "ui/workspace/ErrorBanner.h"

#include "ui/workspace/AuthorizationView.h"
#include "ui/workspace/FormParts.h"

#include "connections/ConnectionStore.h"

#include <QLayout>
#include <QPushButton>

namespace corvanta {

ErrorBanner::ErrorBanner(ConnectionStore *store, QWidget *parent)
    : NoticeBanner(Tone::Error, QStringLiteral("ErrorBanner"), parent), m_store(store)
{
    m_debug = form::outlineButton(QStringLiteral("Debug authorization…"), this);
    m_debug->setObjectName(QStringLiteral("DebugAuthorizationButton"));
    m_debug->hide();
    layout()->addWidget(m_debug);
    layout()->setAlignment(m_debug, Qt::AlignLeft);
    connect(m_debug, &QPushButton::clicked, this, [this] {
        if (const auto id = m_store->activeConfigId())
            openAuthorizationView(m_store, *id, window());
    });
    connect(store, &ConnectionStore::changed, this, &ErrorBanner::refresh);
    refresh();
}

void ErrorBanner::refresh()
{
    const auto id = m_store->activeConfigId();
    const ConnectionRuntime rt = id ? m_store->runtime(*id) : ConnectionRuntime{};
    const bool show = rt.status == ConnectionStatus::Error && rt.error && !rt.error->isEmpty();
    setText(show ? *rt.error : QString());
    setHint(show ? rt.hint.value_or(QString()) : QString());
    m_debug->setVisible(show && rt.authorizationFailed && m_store->connector());
}

} // namespace corvanta
