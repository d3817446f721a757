#pragma once

#include "core/Json.h"

#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;

namespace corvanta::ui {

// The running state of a long request: the server's progress (a bar when it gives a total, a
// moving bar otherwise, and its message) with a Cancel button; "Cancelled" once given up on.
class RequestRun;

class CallProgress : public QFrame
{
    Q_OBJECT
public:
    enum class State { Idle, Running, Cancelled };

    explicit CallProgress(QWidget *parent = nullptr);

    // Shows `run`'s start, progress and cancel on the progress `slot` points at when each comes
    // (the view replaces it with its page; null: nothing shown). Connected for `context`'s life.
    static void follow(RequestRun &run, QObject *context, CallProgress *const *slot);

    void start();
    // One notifications/progress params object: `progress`, `total`?, `message`?.
    void update(const Json &progress);
    void showCancelled();
    void reset();

    State state() const { return m_state; }
    QProgressBar *bar() const { return m_bar; }
    QLabel *messageLabel() const { return m_message; }
    QPushButton *cancelButton() const { return m_cancel; }

    // "3 / 5 — Indexing", "3 — Indexing", "Indexing"… as the message line reads.
    static QString describe(const Json &progress);

signals:
    void cancelRequested();

private:
    State m_state = State::Idle;
    QProgressBar *m_bar;
    QLabel *m_message;
    QPushButton *m_cancel;
};

} // namespace corvanta::ui
