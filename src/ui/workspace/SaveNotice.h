#pragma once

#include "ui/workspace/NoticeBanner.h"

namespace corvanta {

class ConnectionStore;

// Stays while changes cannot be written to disk, so nobody mistakes them for saved.
class SaveNotice : public NoticeBanner
{
    Q_OBJECT
public:
    explicit SaveNotice(ConnectionStore *store, QWidget *parent = nullptr);

private:
    void refresh();
    ConnectionStore *m_store;
};

} // namespace corvanta
