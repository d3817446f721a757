#pragma once

#include "ui/workspace/NoticeBanner.h"

class QPushButton;

namespace corvanta {

class ConnectionStore;

// The active configuration's failure, when it has one.
class ErrorBanner : public NoticeBanner
{
    Q_OBJECT
public:
    explicit ErrorBanner(ConnectionStore *store, QWidget *parent = nullptr);

private:
    void refresh();
    ConnectionStore *m_store;
    // Shown when a step of the authorization failed: opens the authorization view.
    QPushButton *m_debug;
};

} // namespace corvanta
