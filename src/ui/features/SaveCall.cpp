#include "ui/features/SaveCall.h"

#include "connections/ConnectionStore.h"
#include "connections/RequestGateway.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace corvanta::ui {

namespace {

CollectionFileChooser &chooserSlot()
{
    static CollectionFileChooser chooser;
    return chooser;
}

} // namespace

void setCollectionFileChooser(CollectionFileChooser chooser) { chooserSlot() = std::move(chooser); }

QString chooseCollectionFile(QWidget *parent, const QString &suggested)
{
    if (chooserSlot())
        return chooserSlot()(parent, suggested);
    // An existing file is appended to, not replaced, so no overwrite question.
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Save call to collection"),
        suggested.isEmpty() ? QStringLiteral("collection.json") : suggested, QStringLiteral("Collections (*.json);;All files (*)"), nullptr,
        QFileDialog::DontConfirmOverwrite);
}

void appendToCollectionFile(const QString &path, CollectionCall call)
{
    Collection collection = QFileInfo::exists(path) ? loadCollection(path) : Collection{};
    if (call.assertions.empty())
        call.assertions.push_back(CollectionAssertion{});
    collection.calls.push_back(std::move(call));
    saveCollection(collection, path);
}

SaveCallButton::SaveCallButton(ActiveRequester *requester, CollectionCall call, QWidget *parent)
    : QPushButton(QStringLiteral("Save call"), parent), m_requester(requester), m_call(std::move(call))
{
    setObjectName(QStringLiteral("saveCall"));
    setToolTip(QStringLiteral("Add this call with its arguments to a collection file"));
    connect(this, &QPushButton::clicked, this, [this] {
        try {
            save();
        } catch (const std::exception &e) {
            m_error = QString::fromUtf8(e.what());
        }
    });
}

void SaveCallButton::save()
{
    ConnectionStore *store = m_requester ? m_requester->store() : nullptr;
    const auto configId = store ? store->activeConfigId() : std::nullopt;
    const ConnectionConfig *config = configId ? store->config(*configId) : nullptr;
    const QString path = chooseCollectionFile(window(), config ? config->collectionPath() : QString());
    if (path.isEmpty())
        return;
    try {
        appendToCollectionFile(path, m_call);
    } catch (const CollectionError &e) {
        m_error = e.message();
        setToolTip(m_error);
        setText(QStringLiteral("Not saved"));
        return;
    }
    m_error.clear();
    m_savedPath = path;
    setText(QStringLiteral("Saved"));
    setToolTip(QStringLiteral("Saved to %1").arg(path));
    emit saved(path);
    // Later: a changed store may rebuild the view this button sits in.
    if (configId && (!config || config->collectionPath() != path))
        QMetaObject::invokeMethod(
            store,
            [store = QPointer<ConnectionStore>(store), id = *configId, path] {
                if (store)
                    store->updateConfig(id, Json{{kCollectionPathKey, path.toStdString()}});
            },
            Qt::QueuedConnection);
}

} // namespace corvanta::ui
