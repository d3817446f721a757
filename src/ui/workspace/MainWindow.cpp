#include "ui/workspace/MainWindow.h"

#include "connections/ConnectionStore.h"
#include "host/AppPaths.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvanta {

MainWindow::MainWindow(ConnectionStore *store, QWidget *parent) : QMainWindow(parent), m_store(store)
{
    setWindowTitle(QString::fromLatin1(host::kProductName));
    setObjectName(QStringLiteral("main"));
    resize(kInitialSize);
    setMinimumSize(kMinimumSize);
    auto *shell = new QWidget(this);
    auto *layout = new QVBoxLayout(shell);
    auto *label = new QLabel(shell);
    label->setObjectName(QStringLiteral("shellLabel"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    setCentralWidget(shell);
    connect(m_store, &ConnectionStore::changed, this, [this, label] {
        const ConnectionConfig *active = m_store->activeConfig();
        label->setText(active ? active->displayName() : QString());
    });
}

void MainWindow::storeReady()
{
    // The list is never empty while the window is shown.
    const auto ensureOne = [this] {
        if (!m_store->configs().isEmpty())
            return;
        try {
            m_store->addConfig();
        } catch (const StorageError &e) {
            qWarning("storage: %s", e.what());
        }
    };
    ensureOne();
    connect(m_store, &ConnectionStore::changed, this, ensureOne);
}

} // namespace corvanta
