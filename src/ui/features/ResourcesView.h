#pragma once

#include "core/Json.h"
#include "ui/common/LatestRequest.h"
#include "ui/features/RequestRun.h"

#include <QPointer>
#include <QSet>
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

namespace mcp {
class RequestHandle;
}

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

    const Json &resources() const { return m_resources; }
    const Json &templates() const { return m_templates; }
    bool isLoading() const { return m_loading; }
    bool isReading() const { return m_readRun.isRunning(); }
    std::optional<QString> listError() const { return m_listError; }
    std::optional<QString> readError() const { return m_readError; }
    const SharedJson &contents() const { return m_contents; }
    QString uriText() const { return m_uri; }
    const QSet<QString> &subscribed() const { return m_subscribed; }
    bool isSubscribing(const QString &uri) const { return m_subscribing.contains(uri); }
    bool canSubscribe() const { return m_canSubscribe; }
    // Shown contents of a subscribed URI are read again when the server says they changed.
    bool autoRefresh() const { return autoRefreshSetting(); }
    void setAutoRefresh(bool on);
    bool isRefreshing() const { return m_refreshing; }
    // When the shown contents were last read again after an update; none after a read by hand.
    const std::optional<qint64> &refreshedAt() const { return m_refreshedAt; }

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
    void refreshShown(const QString &uri);
    void onReadFinished();
    static bool &autoRefreshSetting();

    QPointer<ActiveRequester> m_requester;
    Json m_resources = Json::array();
    Json m_templates = Json::array();
    bool m_loading = false;
    std::optional<QString> m_listError;
    QString m_uri;
    SharedJson m_contents; // a part of m_readResult
    SharedJson m_readResult; // shared with the event log
    std::optional<QString> m_readError;
    QSet<QString> m_subscribed;
    QSet<QString> m_subscribing; // a subscribe or unsubscribe request is out
    bool m_canSubscribe = false;
    ui::LatestRequest m_load;
    ui::RequestRun m_readRun; // a read by hand, or a quiet one after an update
    QString m_refreshUri; // what the quiet read is for
    std::optional<QString> m_template;
    std::vector<std::string> m_variableNames;
    std::map<std::string, std::string> m_variableValues;
    std::optional<QString> m_connectionId;
    QString m_shownUri; // the URI whose contents are shown
    std::function<void()> m_unsubscribeLog;
    qint64 m_logSeen = 0; // records up to this one were there before the view listened
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    std::optional<qint64> m_refreshedAt;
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
