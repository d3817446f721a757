#pragma once

#include "core/Json.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace corvanta {

class ActiveRequester;
class TaskModel;
struct TaskEntry;

namespace ui {
class EmptyState;
}

// Every task of the active connection: its tool, status, age and last message, with Open
// result, Cancel and Give input. The tasks live in the connection's model, so they outlast the
// view; once the connection closed, those that had not ended show as unknown.
class TasksView : public QWidget
{
    Q_OBJECT
public:
    explicit TasksView(ActiveRequester *requester, QWidget *parent = nullptr);
    ~TasksView() override;

    // "3 s", "4 min", "2 h": how long ago a task was first seen.
    static QString ageText(qint64 ms);

    // Parts of the view, for tests.
    ui::EmptyState *emptyState() const { return m_empty; }
    // The row of that task (objectName "taskRow"), or null.
    QWidget *rowOf(const QString &taskId) const;
    // The result section of the opened task; null while none is open.
    QWidget *resultSection() const { return m_resultSection; }
    const std::optional<std::string> &openedTask() const { return m_opened; }

public slots:
    void openResult(const QString &taskId);
    void cancelTask(const QString &taskId);
    // Brings the card of what the task asks into view and gives it the focus (the first card that
    // names no task where none names this one).
    void giveInput(const QString &taskId);

private:
    void rebuild();
    void refreshAges();
    void refreshResult();
    QWidget *makeRow(const TaskEntry &e, QWidget *parent);
    // Brings a row's texts and actions up to what the task is now, in place.
    void fillRow(QWidget *row, const TaskEntry &e);

    QPointer<ActiveRequester> m_requester;
    std::shared_ptr<TaskModel> m_tasks;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
    ui::EmptyState *m_empty = nullptr;
    QWidget *m_resultHolder = nullptr;
    QWidget *m_resultSection = nullptr;
    QTimer *m_clock = nullptr;
    std::optional<std::string> m_opened;
};

} // namespace corvanta
