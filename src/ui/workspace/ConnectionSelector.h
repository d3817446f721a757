#pragma once

#include <QComboBox>
#include <QStringList>

namespace corvanta {

// The transport as lists name it: "STDIO", "SSE", "HTTP".
QString transportLabel(const QString &transport);

class ConnectionStore;

// Picks the active configuration; never connects or disconnects.
class ConnectionSelector : public QComboBox
{
    Q_OBJECT
public:
    explicit ConnectionSelector(ConnectionStore *store, QWidget *parent = nullptr);
    static constexpr int kWidth = 300;
    static constexpr int kMinWidth = 180; // what it narrows to when the top bar is short of room

    QString closedText() const;
    // Whether the list marks the entry's connection as connected.
    bool isMarkedLive(int index) const;
    void refresh();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ConnectionStore *m_store;
    bool m_refreshing = false;
    QStringList m_shown; // active id, then id, name and transport of each item
};

} // namespace corvanta
