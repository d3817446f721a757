#pragma once

#include "core/Json.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class QToolButton;

namespace corvanta {

class ActiveRequester;
class AppBridge;

namespace ui {

class AppSurface;
class AppSurfaceFactory;

// The web engine's plugin, loaded on the first call; null with the reason when it cannot be.
AppSurfaceFactory *appSurfaceFactory(QString *error = nullptr);

// A tool's app beside its result: reads the app's resource through the connection, runs it in
// the web view with the bridge, and shows the bridge's traffic in its "App log".
class AppPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kInitialHeight = 420;
    static constexpr int kMinHeight = 120;
    static constexpr int kMaxHeight = 1600;

    AppPanel(ActiveRequester *requester, Json tool, QString uri, Json arguments, SharedJson result, QWidget *parent = nullptr);
    ~AppPanel() override;

    const QString &uri() const { return m_uri; }
    // The live connection the app talks to.
    const std::optional<QString> &connectionId() const { return m_connectionId; }
    // The tool's latest call: the running app gets it as new input and result.
    void setToolCall(Json arguments, SharedJson result);
    // A new call of the tool started, ended with a result, or was cancelled or failed.
    void startToolCall(Json arguments);
    void setToolResult(SharedJson result);
    void cancelToolCall(const QString &reason);
    // Hides the panel, lets the app wind down (a bounded wait) and then deletes the panel.
    void retire();
    // The server's listed tool of a name, for the app's calls (see AppBridge::setToolLookup).
    void setToolLookup(std::function<std::optional<Json>(const std::string &)> lookup);

    // Null until the resource is read.
    AppBridge *bridge() const { return m_bridge; }
    AppSurface *surface() const { return m_surface; }
    QLabel *statusLabel() const { return m_status; }
    QListView *logView() const { return m_logView; }
    QToolButton *logToggle() const { return m_logToggle; }

signals:
    // The app has answered its initialization: it is running and has its tool's call.
    void appShown();
    void failed(const QString &message);

private:
    QCoro::Task<> load();
    void fail(const QString &message);
    void pushHostContext();

    QPointer<ActiveRequester> m_requester;
    Json m_tool;
    QString m_uri;
    std::optional<QString> m_connectionId;
    Json m_arguments;
    SharedJson m_result;
    std::optional<QString> m_cancelReason;
    bool m_retiring = false;
    std::function<std::optional<Json>(const std::string &)> m_lookup;
    AppBridge *m_bridge = nullptr;
    AppSurface *m_surface = nullptr;
    QWidget *m_surfaceSlot = nullptr;
    QLabel *m_status = nullptr;
    QToolButton *m_logToggle = nullptr;
    QListView *m_logView = nullptr;
};

} // namespace ui
} // namespace corvanta
