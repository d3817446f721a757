#pragma once

#include "core/Json.h"
#include "ui/common/LatestRequest.h"
#include "ui/features/RequestRun.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvanta {

class ActiveRequester;

// What the Resources view works on, without its widgets: the listed resources and templates,
// the URI read last with its contents, and the subscriptions of the connection.
class ResourcesModel : public QObject
{
    Q_OBJECT
public:
    // Starts loading at once when there is a connection.
    explicit ResourcesModel(ActiveRequester *requester, QObject *parent = nullptr);
    ~ResourcesModel() override;

    ActiveRequester *requester() const;

    const Json &resources() const { return m_resources; }
    const Json &templates() const { return m_templates; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString> &listError() const { return m_listError; }

    // The URI read last; the contents and the error belong to it.
    const QString &shownUri() const { return m_shownUri; }
    bool isReading() const { return m_run.isRunning(); }
    const SharedJson &contents() const { return m_contents; } // a part of readResult()
    const SharedJson &readResult() const { return m_readResult; } // shared with the event log
    const std::optional<QString> &readError() const { return m_readError; }
    // A quiet read again of the shown URI is out.
    bool isRefreshing() const { return m_refreshing; }
    // When the shown contents were last read again after an update; none after a read by hand.
    const std::optional<qint64> &refreshedAt() const { return m_refreshedAt; }
    ui::RequestRun &run() { return m_run; }

    const QSet<QString> &subscribed() const { return m_subscribed; }
    bool isSubscribing(const QString &uri) const { return m_subscribing.contains(uri); }
    // The server says it takes subscriptions.
    bool canSubscribe() const { return m_canSubscribe; }

    // Loads both lists (first pages); only the most recent load counts.
    QCoro::Task<> load();
    // Reads the URI as it stands; only the most recent read counts. Ends with the read.
    QCoro::Task<> read(QString uri);
    // Reads the shown URI again behind the scenes; asked while one is out, one more follows it.
    void refreshShown();
    // Gives up on the running read at once and tells the server.
    bool cancelRead() { return m_run.cancel(); }
    // Subscribes to or unsubscribes from the URI; a failure leaves the set as it was.
    QCoro::Task<> toggleSubscription(QString uri);

signals:
    // A load started, brought the resources, or ended.
    void listChanged();
    // A read ended, or a quiet one brought new contents.
    void readFinished(bool quiet);
    // A subscribe or unsubscribe went out or came back.
    void subscriptionsChanged();

private:
    void onConnectionChanged(bool first);
    void onRunFinished();
    void keep(const SharedJson &result);

    QPointer<ActiveRequester> m_requester;
    std::optional<QString> m_connectionId;
    Json m_resources = Json::array();
    Json m_templates = Json::array();
    bool m_loading = false;
    std::optional<QString> m_listError;
    ui::LatestRequest m_load;

    QString m_shownUri;
    SharedJson m_contents;
    SharedJson m_readResult;
    std::optional<QString> m_readError;
    ui::RequestRun m_run; // a read by hand, or a quiet one after an update
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    QString m_refreshUri; // what the quiet read is for
    std::optional<qint64> m_refreshedAt;

    QSet<QString> m_subscribed;
    QSet<QString> m_subscribing; // a subscribe or unsubscribe request is out
    bool m_canSubscribe = false;
};

} // namespace corvanta
