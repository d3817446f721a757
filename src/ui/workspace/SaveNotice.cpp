#include "ui/workspace/SaveNotice.h"

#include "connections/ConnectionStore.h"

namespace corvanta {

SaveNotice::SaveNotice(ConnectionStore *store, QWidget *parent)
    : NoticeBanner(Tone::Warning, QStringLiteral("SaveNotice"), parent), m_store(store)
{
    connect(store, &ConnectionStore::saveErrorChanged, this, &SaveNotice::refresh);
    // Loading tells what it kept aside.
    connect(store, &ConnectionStore::changed, this, &SaveNotice::refresh);
    refresh();
}

void SaveNotice::refresh()
{
    const auto error = m_store->saveError();
    setText(error ? QStringLiteral("Changes cannot be saved: ") + *error : m_store->loadNotice().value_or(QString()));
}

} // namespace corvanta
