#pragma once

#include "connections/CallHistory.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace corvanta {
class ActiveRequester;
}

namespace corvanta::ui {

// The past tool calls of one configuration, newest first: tool, arguments, time, duration and
// outcome, each with "Re-run", "Copy as CLI" and (given a requester) "Save call"; and the setting
// that keeps them on disk.
class CallHistoryView : public QWidget
{
    Q_OBJECT
public:
    CallHistoryView(CallHistory *history, const QString &configId, QWidget *parent = nullptr, ActiveRequester *requester = nullptr);

    QString configId() const { return m_configId; }
    QCheckBox *keepBox() const { return m_keep; }
    // Says what of the history file could not be read and where it was kept.
    QLabel *notice() const { return m_notice; }
    // One row per call, newest first.
    QList<QWidget *> rows() const;

signals:
    void rerunRequested(const corvanta::CallRecord &call);

private:
    void render();
    QWidget *makeRow(const CallRecord &call, QWidget *parent);

    QPointer<CallHistory> m_history;
    QPointer<ActiveRequester> m_requester;
    QString m_configId;
    QLabel *m_count;
    QCheckBox *m_keep;
    QLabel *m_error;
    QLabel *m_notice;
    QVBoxLayout *m_rows;
};

} // namespace corvanta::ui
