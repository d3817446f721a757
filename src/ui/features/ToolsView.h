#pragma once

#include "core/Json.h"
#include "ui/common/LatestRequest.h"
#include "ui/features/AppPanel.h"
#include "ui/features/ToolsModel.h"
#include "ui/features/ToolGroup.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QShortcut;
class QToolButton;
class QVBoxLayout;

namespace corvanta {

class ActiveRequester;
class CallHistory;
struct CallRecord;

namespace ui {
class AppPanel;
class CallHistoryView;
class CallProgress;
class ContentBlockList;
class EmptyState;
class JsonViewer;
class ListFilter;
class ListHeader;
class SchemaForm;
class SkeletonRows;
class ToolGroup;
} // namespace ui

// Lists the connected server's tools in "Read" and "Write" groups, shows the selected tool's
// instructions and argument form, calls it and shows the result.
class ToolsView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kListWidth = 288;
    static constexpr int kSkeletonRows = 7;
    // A listing run stops at the first page that brings it to this many tools.
    static constexpr std::size_t kToolLimit = ToolsModel::kToolLimit;
    static constexpr int kContentMaxWidth = 1152;
    static constexpr int kContentPadding = 32;

    explicit ToolsView(ActiveRequester *requester, QWidget *parent = nullptr);
    ~ToolsView() override;

    // What the view shows: the list, the selection, the running call and its outcome.
    ToolsModel &model() { return m_model; }
    const ToolsModel &model() const { return m_model; }
    bool isRunning() const { return m_model.isRunning(); }

    // "Fill required field: a" / "Fill required fields: a, b"; empty when nothing is missing.
    static QString runToolTip(const QStringList &missing);

    // Parts of the view, for hosts and tests. The right column's parts are null while no tool is shown.
    ui::ToolGroup *readGroup() const { return m_readGroup; }
    ui::ToolGroup *writeGroup() const { return m_writeGroup; }
    QLabel *listErrorLabel() const { return m_listErrorLabel; }
    ui::SkeletonRows *skeleton() const { return m_skeleton; }
    QLabel *countLabel() const { return m_countLabel; }
    ui::ListFilter *filter() const { return m_filter; }
    QToolButton *refreshButton() const { return m_refresh; }
    ui::EmptyState *emptyState() const { return m_empty; }
    QWidget *detail() const { return m_detail; }
    QLabel *titleLabel() const { return m_title; }
    QPushButton *runButton() const { return m_run; }
    // "Run as task": shown where the tool allows it, the only button where it requires it.
    QPushButton *runAsTaskButton() const { return m_runTask; }
    // The followed task's state, above the result.
    QLabel *taskStatusLabel() const { return m_taskStatus; }
    // A task of the tool that runs on beside a later call, and the button that shows it again.
    QLabel *asideTaskLabel() const { return m_asideStatus; }
    QPushButton *showAsideTaskButton() const { return m_showAside; }
    ui::SchemaForm *form() const { return m_form; }
    QFrame *callErrorBox() const { return m_errorBox; }
    QWidget *resultSection() const { return m_resultSection; }
    ui::JsonViewer *structuredContentViewer() const { return m_structured; }
    // The app of a tool that ships one, once the user chose to see it; null before.
    ui::AppPanel *appPanel() const { return m_appPanel; }
    QToolButton *historyButton() const { return m_historyButton; }
    // The past calls of the active configuration, while they are shown in the right column.
    ui::CallHistoryView *historyView() const { return m_historyView; }
    bool isShowingHistory() const { return m_showingHistory; }
    ui::CallProgress *callProgress() const { return m_progress; }
    // Under the running call's progress: where what the server asks while the call runs is shown.
    // Null while no tool is shown.
    QWidget *requestSlot() const { return m_requestSlot; }
    // Adds a widget to the request slot and brings it into view.
    void showBesideCall(QWidget *widget);

public slots:
    // Loads the list again, unless there is no connection to ask.
    void reload();
    // Selects the first listed tool of that name, with an empty form and no result.
    void selectTool(const QString &name);
    // Calls the selected tool with the form's values, when it can run.
    void runTool();
    // Starts the selected tool as a task; the result area follows the task.
    void runToolAsTask();
    // Shows the past calls in the right column instead of a tool.
    void showHistory();
    // Selects the call's tool with its arguments and runs it again.
    void rerun(const corvanta::CallRecord &call);
    // Gives up on the running call at once and tells the server; a late result is dropped.
    void cancelCall();

private:
    void forgetDetailPage();
    // The shown app goes: it is told to wind down first and deleted once it has.
    void retireApp();
    void onListChanged(bool replaced);
    void onCallFinished(bool shown);
    std::optional<QString> activeConfigId() const { return m_model.activeConfigId(); }
    void selectWithValues(const QString &name, Json values);

    void buildLeftColumn(QWidget *column);
    void focusFirstField();
    void refreshList();
    void refreshDetail(bool force = false);
    void buildDetail(const Json &tool);
    void refreshRunButton();
    void showCallStarted();
    void refreshOutcome();
    void refreshTaskStatus();

    ToolsModel m_model;

    // Left column.
    QLabel *m_listErrorLabel = nullptr;
    ui::SkeletonRows *m_skeleton = nullptr;
    ui::ToolGroup *m_readGroup = nullptr;
    ui::ToolGroup *m_writeGroup = nullptr;
    ui::ListHeader *m_listHeader = nullptr;
    QLabel *m_countLabel = nullptr;
    QToolButton *m_refresh = nullptr;
    ui::ListFilter *m_filter = nullptr;
    // Per listed tool, what the filter searches, its row and its group; made when the list
    // changes, so a keystroke only searches and copies.
    std::vector<QString> m_haystacks;
    ui::ToolItemList::Source m_rows;
    std::vector<bool> m_readOnly;
    QString m_needle;
    bool m_listDirty = true;

    QPointer<CallHistory> m_history;
    QToolButton *m_historyButton = nullptr;
    bool m_showingHistory = false;
    ui::CallHistoryView *m_historyView = nullptr;

    // Right column: the empty state or the selected tool's page.
    QScrollArea *m_detailScroll = nullptr;
    ui::EmptyState *m_empty = nullptr;
    QWidget *m_detail = nullptr;
    std::optional<Json> m_shownTool;
    ui::LatestRequest::Ticket m_shownSelection;
    QLabel *m_title = nullptr;
    QPushButton *m_run = nullptr;
    QPushButton *m_runTask = nullptr;
    QLabel *m_taskStatus = nullptr;
    QWidget *m_asideRow = nullptr;
    QLabel *m_asideStatus = nullptr;
    QPushButton *m_showAside = nullptr;
    ui::SchemaForm *m_form = nullptr;
    QFrame *m_errorBox = nullptr;
    QLabel *m_errorText = nullptr;
    QWidget *m_resultSection = nullptr;
    ui::JsonViewer *m_structured = nullptr;
    QPointer<ui::AppPanel> m_appPanel;
    // The app, not the plain result, is what the user last chose to see.
    bool m_showApp = false;
    ui::CallProgress *m_progress = nullptr;
    QWidget *m_requestSlot = nullptr;
    QList<QShortcut *> m_runShortcuts;
};

} // namespace corvanta
