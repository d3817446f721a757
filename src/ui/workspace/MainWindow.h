#pragma once

#include <QKeySequence>
#include <QMainWindow>

namespace corvanta {

class ConnectionStore;
class MainView;
class ConnectionsDialog;
class SessionWindow;

// The one window of the application.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(ConnectionStore *store, QWidget *parent = nullptr);

    static constexpr QSize kInitialSize{1280, 832};
    static constexpr QSize kMinimumSize{880, 600};

    // Called once the store has loaded: from here on the list is never empty.
    void storeReady();
    MainView *mainView() const { return m_view; }
    // Made on first use; opened by the settings button and the placeholder's "New connection".
    ConnectionsDialog *connectionsDialog();
    void openConnectionsDialog();
    // "Open session…" (Ctrl+O): a saved session, read-only, in a window of its own.
    QAction *openSessionAction() const { return m_openSession; }
    static QKeySequence openSessionKeys();

private:
    ConnectionStore *m_store;
    MainView *m_view = nullptr;
    ConnectionsDialog *m_dialog = nullptr;
    QAction *m_openSession = nullptr;
};

} // namespace corvanta
