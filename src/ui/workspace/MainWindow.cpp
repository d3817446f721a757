#include "ui/workspace/MainWindow.h"

#include "connections/ConnectionStore.h"
#include "host/AppPaths.h"
#include "ui/workspace/ConnectionsDialog.h"
#include "ui/workspace/MainView.h"
#include "ui/workspace/SessionWindow.h"

#include <QAction>

namespace corvanta {

MainWindow::MainWindow(ConnectionStore *store, QWidget *parent) : QMainWindow(parent), m_store(store)
{
    setWindowTitle(QString::fromLatin1(host::kProductName));
    setObjectName(QStringLiteral("main"));
    resize(kInitialSize);
    setMinimumSize(kMinimumSize);
    // Until the store has loaded, the window shows only its background.
    setCentralWidget(new QWidget(this));
    // Wherever the focus is in the window; the events panel's session menu offers the same.
    m_openSession = new QAction(QStringLiteral("Open session…"), this);
    m_openSession->setObjectName(QStringLiteral("openSessionAction"));
    m_openSession->setShortcut(openSessionKeys());
    m_openSession->setShortcutContext(Qt::WindowShortcut);
    connect(m_openSession, &QAction::triggered, this, [this] {
        const QString path = chooseSessionFile(this, false);
        if (!path.isEmpty())
            SessionWindow::open(path);
    });
    addAction(m_openSession);
}

QKeySequence MainWindow::openSessionKeys() { return QKeySequence(Qt::CTRL | Qt::Key_O); }

void MainWindow::storeReady()
{
    // The list is never empty while the window is shown.
    const auto ensureOne = [this] {
        if (!m_store->configs().isEmpty())
            return;
        m_store->addConfig();
    };
    ensureOne();
    // Connected before the view exists, so on a change this slot runs ahead of the view's own.
    connect(m_store, &ConnectionStore::changed, this, ensureOne);
    m_view = new MainView(m_store, {}, this);
    setCentralWidget(m_view);
    connect(m_view, &MainView::connectionsDialogRequested, this, &MainWindow::openConnectionsDialog);
}

ConnectionsDialog *MainWindow::connectionsDialog()
{
    // Created once and kept; the window owns it as its parent.
    if (!m_dialog)
        m_dialog = new ConnectionsDialog(m_store, this);
    return m_dialog;
}

void MainWindow::openConnectionsDialog() { connectionsDialog()->open(); }

} // namespace corvanta
