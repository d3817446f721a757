#pragma once

#include <QMainWindow>

namespace corvanta {

class ConnectionStore;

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

private:
    ConnectionStore *m_store;
};

} // namespace corvanta
