#pragma once

#include "connections/ConnectionRuntime.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QStackedWidget;
class QTabBar;
class QVBoxLayout;

namespace corvanta {

class ConnectionStore;
class ActiveRequester;

// One tab per feature the connected server offers, and the view of the shown feature.
class FeatureArea : public QWidget
{
    Q_OBJECT
public:
    struct Feature
    {
        const char *id;
        const char *label;
        const char *icon;
        const char *capability; // null: shown beside any of the others
    };
    static const std::array<Feature, 5> &features();

    // Makes the view of a feature ("tools", "resources", "prompts").
    using ViewFactory = std::function<QWidget *(const QString &featureId, ActiveRequester *requester, QWidget *parent)>;

    FeatureArea(ConnectionStore *store, ActiveRequester *requester, ViewFactory factory, QWidget *parent = nullptr);

    static QStringList availableFeatures(const Json &capabilities);
    QString selectedFeature() const { return m_selected; }
    QString shownFeature() const;
    QTabBar *tabBar() const { return m_tabs; }
    QWidget *currentView() const { return m_view; }

private:
    void refresh();
    void showView(const QString &feature);

    ConnectionStore *m_store;
    ActiveRequester *m_requester;
    ViewFactory m_factory;
    QString m_selected = QStringLiteral("tools");
    QStackedWidget *m_states;
    QWidget *m_connecting;
    QWidget *m_notConnected;
    QWidget *m_connectedPage;
    QVBoxLayout *m_connectedLayout;
    QTabBar *m_tabs;
    QWidget *m_view = nullptr;
    QString m_viewFeature;
    std::optional<QString> m_viewConnection;
    QStringList m_available;
    bool m_updatingTabs = false;
};

} // namespace corvanta
