#pragma once

#include "core/Json.h"
#include "ui/features/PromptsModel.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace corvanta {

class ActiveRequester;

namespace ui {
class ListFilter;
class ArgumentCompleter;
class CallProgress;
class ListHeader;
class SideListItem;
class ListDetailColumns;
} // namespace ui

// Lists the server's prompts, takes a prompt's arguments and shows the messages it renders to.
class PromptsView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kListWidth = 288;
    static constexpr int kSkeletonRows = 6;

    explicit PromptsView(ActiveRequester *requester, QWidget *parent = nullptr);

    // Starts a load of the list; only the most recent load counts.
    QCoro::Task<> load();
    // Sends "prompts/get" for the selected prompt with the arguments typed so far.
    QCoro::Task<> get();
    void select(const QString &name);

    // What the view shows: the list, the selection, the running get and its messages.
    PromptsModel &model() { return m_model; }
    const PromptsModel &model() const { return m_model; }
    // The arguments as the inputs show them now: the ones touched, emptied ones as empty texts.
    Json arguments() const;

    // Widgets, for tests and screenshots.
    ui::ListHeader *listHeader() const { return m_header; }
    ui::ListFilter *filter() const { return m_filter; }
    QLabel *listErrorLabel() const { return m_listErrorLabel; }
    QList<ui::SideListItem *> items() const;
    QLineEdit *argumentInput(const QString &name) const;
    // Null when the server does not complete arguments.
    ui::ArgumentCompleter *argumentCompleter(const QString &name) const;
    ui::CallProgress *callProgress() const { return m_progress; }
    // Gives up on the running prompts/get at once and tells the server.
    void cancelGet();
    QPushButton *getButton() const { return m_getButton; }
    QWidget *detail() const;

private:
    void renderList();
    void applyFilter();
    void renderDetail();
    void renderResult();
    void startLoad();
    void startGet();
    void onGetFinished(bool shown);

    PromptsModel m_model;
    Json m_arguments = Json::object(); // held only while the inputs are rebuilt
    Json m_shownPrompt; // the prompt the detail column was built for

    ui::ListDetailColumns *m_columns = nullptr;
    ui::ListFilter *m_filter = nullptr;
    ui::ListHeader *m_header = nullptr;
    QLabel *m_listErrorLabel = nullptr;
    QVBoxLayout *m_items = nullptr;
    QPushButton *m_getButton = nullptr;
    QVBoxLayout *m_result = nullptr;
    ui::CallProgress *m_progress = nullptr;
};

} // namespace corvanta
