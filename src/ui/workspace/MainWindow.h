#pragma once

#include <QMainWindow>

namespace corvanta {

class ConnectionStore;
class MainView;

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

private:
    ConnectionStore *m_store;
    MainView *m_view = nullptr;
};

} // namespace corvanta
