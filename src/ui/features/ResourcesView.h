#pragma once

#include "core/Json.h"
#include "ui/features/ResourcesModel.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

#include <map>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace corvanta {

class ActiveRequester;
struct EventRecord;

namespace ui {
class ListFilter;
class ArgumentCompleter;
class CallProgress;
class ListHeader;
class SideListItem;
class ListDetailColumns;
} // namespace ui

// Lists the server's resources and templates, reads a resource by URI and subscribes to its updates.
class ResourcesView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kListWidth = 320;
    static constexpr int kSkeletonRows = 7;

    explicit ResourcesView(ActiveRequester *requester, QWidget *parent = nullptr);
    ~ResourcesView() override;

    // Starts a load of both lists; only the most recent load counts.
    QCoro::Task<> load();
    // Reads a URI (ignored when empty); only the most recent read counts.
    QCoro::Task<> read(QString uri);
    // Subscribes to or unsubscribes from the current URI text.
    QCoro::Task<> toggleSubscription();

    // What the view shows: the lists, the URI read last with its contents, the subscriptions.
    ResourcesModel &model() { return m_model; }
    const ResourcesModel &model() const { return m_model; }
    QString uriText() const { return m_uri; }
    // Shown contents of a subscribed URI are read again when the server says they changed.
    bool autoRefresh() const { return autoRefreshSetting(); }
    void setAutoRefresh(bool on);

    // Widgets, for tests and screenshots.
    ui::ListHeader *listHeader() const { return m_header; }
    ui::ListFilter *filter() const { return m_filter; }
    QLabel *listErrorLabel() const { return m_listErrorLabel; }
    QList<ui::SideListItem *> resourceItems() const;
    QList<ui::SideListItem *> templateItems() const;
    QLineEdit *uriInput() const { return m_uriInput; }
    QPushButton *readButton() const { return m_readButton; }
    QToolButton *subscribeButton() const { return m_bell; }
    QLabel *refreshedMark() const { return m_refreshedMark; } // null without contents
    QCheckBox *autoRefreshBox() const { return m_autoRefreshBox; } // null without contents
    ui::CallProgress *callProgress() const { return m_progress; }

    // Resource templates: one input per variable; the URI is built from them, and Read waits
    // until every variable has a value.
    void selectTemplate(const QString &uriTemplate);
    const std::optional<QString> &selectedTemplate() const { return m_template; }
    QLineEdit *variableInput(const QString &name) const;
    ui::ArgumentCompleter *variableCompleter(const QString &name) const;
    bool templateComplete() const;
    // Gives up on the running read at once and tells the server.
    void cancelRead();
    QWidget *detail() const { return m_detail; } // null while there is no connection id

private:
    void onConnectionChanged();
    void renderList();
    void applyFilter();
    void renderDetailShell();
    void renderResult();
    void onUriEdited(const QString &text);
    void refreshUriDependents();
    void startLoad();
    void startRead(const QString &uri);
    void clearTemplate();
    void renderVariables();
    void applyTemplate();
    void followLog();
    void onServerUpdate(const EventRecord &record);
    void onReadFinished(bool quiet);
    static bool &autoRefreshSetting();

    ResourcesModel m_model;
    QString m_uri;
    std::optional<QString> m_template;
    std::vector<std::string> m_variableNames;
    std::map<std::string, std::string> m_variableValues;
    std::optional<QString> m_connectionId;
    std::function<void()> m_unsubscribeLog;
    qint64 m_logSeen = 0; // records up to this one were there before the view listened
    QLabel *m_refreshedMark = nullptr;
    QCheckBox *m_autoRefreshBox = nullptr;

    ui::ListDetailColumns *m_columns = nullptr;
    ui::ListFilter *m_filter = nullptr;
    QLabel *m_templatesHeading = nullptr;
    ui::ListHeader *m_header = nullptr;
    QLabel *m_listErrorLabel = nullptr;
    QVBoxLayout *m_items = nullptr;
    QWidget *m_detail = nullptr;
    QLineEdit *m_uriInput = nullptr;
    QPushButton *m_readButton = nullptr;
    QToolButton *m_bell = nullptr;
    QVBoxLayout *m_result = nullptr;
    QLabel *m_subscribedBadge = nullptr;
    ui::CallProgress *m_progress = nullptr;
    QWidget *m_variables = nullptr;
};

} // namespace corvanta
