#pragma once

#include "connections/CollectionRun.h"

#include <QObject>

#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace corvanta {

class ActiveRequester;
class Connector;

// What the Collections view shows: the open collection file, its calls and how each last ran
// against the current connection.
class CollectionsModel : public QObject
{
    Q_OBJECT
public:
    explicit CollectionsModel(ActiveRequester *requester, QObject *parent = nullptr);

    const QString &path() const { return m_path; }
    const Collection &collection() const { return m_collection; }
    const std::optional<QString> &error() const { return m_error; }
    // The last run of each call, by its index; nullopt for a call not run yet.
    const std::optional<CallRun> &runOf(std::size_t index) const;
    bool isRunning() const { return m_running; }
    // How many calls have a run.
    std::size_t runCount() const { return m_runCount; }

    // Reads the file; a file that is no collection leaves the list empty with the error.
    void open(const QString &path);
    // Runs one call, or all in order, on the active connection.
    QCoro::Task<> runOne(std::size_t index);
    QCoro::Task<> runAll();

    // Puts the assertion at `index` of the call (appends it when nullopt), or removes one, and
    // writes the file. The file is read again first: calls saved to it meanwhile are kept, and a
    // call that is no longer the one shown is not touched (the file is shown as it is now, and the
    // error says so). False, with the error, when nothing was written; not while running.
    bool setAssertion(std::size_t call, std::optional<std::size_t> index, CollectionAssertion assertion);
    bool removeAssertion(std::size_t call, std::size_t index);

signals:
    // Anything may have changed: the file, the calls, the runs or the error.
    void changed();
    // Only this call's run changed (a run of all in progress).
    void callChanged(std::size_t index);

private:
    void resetRuns();
    void setRun(std::size_t index, std::optional<CallRun> run);
    bool edit(std::size_t call, const std::function<void(CollectionCall &)> &change);
    // The connector and live connection to run against; none (and the error said) when not connected.
    std::optional<std::pair<Connector *, QString>> connectedTarget();
    std::optional<std::pair<Connector *, QString>> beginRun(bool forgetEarlierRuns);

    QPointer<ActiveRequester> m_requester;
    QString m_path;
    Collection m_collection;
    std::vector<std::optional<CallRun>> m_runs;
    std::size_t m_runCount = 0;
    std::optional<QString> m_error;
    bool m_running = false;
};

} // namespace corvanta
