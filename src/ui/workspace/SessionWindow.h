#pragma once

#include "connections/EventLog.h"
#include "connections/NetworkLog.h"
#include "connections/SessionFile.h"
#include "ui/workspace/SessionFileChooser.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace corvanta {

class EventsPanel;

// A saved session, read-only, in the panels the live connection uses: its events and, for HTTP,
// its network rows. The file is read off the GUI thread; its rows show as they arrive.
class SessionWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SessionWindow(const QString &path, QWidget *parent = nullptr);
    ~SessionWindow() override;

    EventsPanel *events() const { return m_events; }
    // What was read, or what went wrong.
    QLabel *status() const { return m_status; }
    bool isLoaded() const { return m_loaded; }
    // Empty when the file read cleanly.
    QString problem() const { return m_problem; }
    const std::shared_ptr<EventLog> &eventLog() const { return m_log; }
    const NetworkLogPtr &networkLog() const { return m_network; }

    // Opens the file in a window of its own, which goes when closed.
    static SessionWindow *open(const QString &path);

signals:
    void loaded();

private:
    void take(const SessionReader::Batch &batch);
    void done(const QString &problem);

    QString m_path;
    std::shared_ptr<EventLog> m_log;
    NetworkLogPtr m_network;
    EventsPanel *m_events = nullptr;
    QLabel *m_status = nullptr;
    SessionReader *m_reader = nullptr;
    Json m_header;
    qint64 m_read = 0;
    qint64 m_eventsRead = 0;
    bool m_loaded = false;
    QString m_problem;
};

} // namespace corvanta
