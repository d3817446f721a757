#include "ui/workspace/ErrorBanner.h"

#include "connections/ConnectionStore.h"

namespace corvanta {

ErrorBanner::ErrorBanner(ConnectionStore *store, QWidget *parent)
    : NoticeBanner(Tone::Error, QStringLiteral("ErrorBanner"), parent), m_store(store)
{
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
}

} // namespace corvanta
