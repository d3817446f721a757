#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <QDebug>

#include <exception>
#include <type_traits>
#include <utility>

namespace corvanta::ui {

// Runs pure work on the thread pool and hands its result to `done` on the GUI thread, unless
// `owner` is gone by then: megabytes of text are formatted without holding up the window. The
// work must own (or share) everything it reads and touch no widget.
template<typename Work, typename Done> void runInBackground(QObject *owner, Work work, Done done)
{
    using Result = std::invoke_result_t<Work>;
    auto *watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        try {
            done(watcher->future().takeResult());
        } catch (const std::exception &e) {
            qWarning().noquote() << "Background work failed:" << e.what();
        } catch (...) {
            qWarning().noquote() << "Background work failed";
        }
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

} // namespace corvanta::ui
