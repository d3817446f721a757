#pragma once

#include "core/Json.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <optional>
#include <string_view>

namespace corvanta {

class ActiveRequester;

// A tool's interactive view: an HTML resource the server ships, run by the host beside the result.
inline constexpr std::string_view kAppsExtension = "io.modelcontextprotocol/ui";
inline constexpr const char *kAppMimeType = "text/html;profile=mcp-app";
inline constexpr const char *kAppProtocolVersion = "2026-01-26";

// The `ui://` resource a tool's metadata points at, if any.
std::optional<QString> appResourceUri(const Json &tool);
// False for a listed tool that its server keeps from apps (`_meta.ui.visibility` without "app").
bool toolOpenToApps(const Json &tool);

// What a read of the app's resource gave: its HTML and the origins it declares.
struct AppResource
{
    QString html;
    Json csp = Json::object(); // connectDomains, resourceDomains, frameDomains, baseUriDomains
};
// Picks the app's document out of a `resources/read` result; throws Error when there is none.
AppResource appResourceFrom(const Json &readResult, const QString &uri);
// The origins a declared list names, with anything that is not a plain scheme://host[:port]
// (a quote, a space, a semicolon that would open another directive) left out.
QStringList declaredOrigins(const Json &csp, std::string_view key);
// The content security policy the page runs under: only what the resource declares.
QString contentSecurityPolicy(const Json &csp);
// The document with the policy as its very first element, so nothing in it runs before it.
QString withContentSecurityPolicy(const QString &html, const QString &policy);
// Whether a request to this URL is one the declared policy allows (`connect` for fetch and
// sockets, otherwise scripts, styles, images, fonts and media).
bool originAllowed(const Json &csp, const QString &url, bool connect);

// Every message between Corvanta and the app, both ways, and what was refused; bounded.
class AppLog : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int kCapacity = 2000;
    enum class Kind { ToApp, FromApp, Refused, Page };
    struct Entry
    {
        qint64 ts = 0;
        Kind kind = Kind::FromApp;
        QString method; // or a short label
        QString text; // the message (cut at kShownBytes) or what happened
        qint64 bytes = 0;
        int repeats = 1; // refusals in a row are one entry
    };
    static constexpr int kShownBytes = 4096;
    enum Role { KindRole = Qt::UserRole + 1, MethodRole, TextRole };

    explicit AppLog(QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void add(Kind kind, QString method, QString text, qint64 bytes = 0);
    const std::deque<Entry> &entries() const { return m_entries; }
    // How many entries of the kind name the method (or contain the text).
    int count(Kind kind, const QString &needle = {}) const;
    // "→ app", "← app", "refused", "page".
    static QString kindText(Kind kind);

private:
    std::deque<Entry> m_entries;
};

// The host side of an app's message channel: answers the app's requests, sends it the tool's
// input and result and the host context, and sends what it asks of the server through the
// same connection as the user's own calls, marked as coming from the app.
class AppBridge : public QObject
{
    Q_OBJECT
public:
    // Bigger messages are refused with an error, both ways.
    static constexpr qint64 kMaxMessageBytes = 4 << 20;
    // A burst of this many messages passes; past it, kRatePerSecond.
    static constexpr int kBurst = 200;
    static constexpr int kRatePerSecond = 100;
    // How long an app may take to wind down before its view goes anyway.
    static constexpr int kTeardownWaitMs = 1000;

    struct HostContext
    {
        bool dark = false;
        Json styles = Json::object(); // CSS variables
        int width = 0;
        int maxHeight = 0;
    };
    using UrlOpen = std::function<QCoro::Task<void>(QString url)>;
    // The server's listed tool of that name, if it is listed.
    using ToolLookup = std::function<std::optional<Json>(const std::string &name)>;

    AppBridge(ActiveRequester *requester, Json tool, QObject *parent = nullptr);
    ~AppBridge() override;

    AppLog &log() { return m_log; }
    bool isInitialized() const { return m_initialized; }
    const Json &tool() const { return m_tool; }

    // The call the app shows; sent now when the app is ready, else once it is.
    void setToolCall(Json arguments, SharedJson result);
    // A new call of the tool started: the app gets its input now, its outcome later.
    void startToolCall(Json arguments);
    // The started call's result; the same result again is not sent twice.
    void setToolResult(SharedJson result);
    // The started call was cancelled or failed: the app hears so once, instead of a result.
    void cancelToolCall(const QString &reason);
    // Asks the app to wind down before its view is closed or replaced; tornDown follows once,
    // when the app answers or after `waitMs` (at once for an app that never started).
    void tearDown(int waitMs = kTeardownWaitMs);
    bool isTearingDown() const { return m_tearingDown; }
    // Theme, styles and size; a change reaches a ready app as host-context-changed.
    void setHostContext(const HostContext &context);
    // Opens a link the app asks for (defaults to the desktop's opener after the open-URL policy).
    void setUrlOpener(UrlOpen open) { m_open = std::move(open); }
    // Where the app's tool calls are checked against the tools' visibility.
    void setToolLookup(ToolLookup lookup) { m_lookup = std::move(lookup); }

    // A message from the app, as text.
    void receive(const QString &text);
    // A message the page refused to pass on because of its size.
    void refuseOversize(const QString &method, const Json &id, qint64 bytes);
    // Something the page itself reported (a console message, a refused request or navigation).
    void notePage(const QString &what, const QString &text);

signals:
    // A message for the app, as text.
    void send(const QString &text);
    void heightRequested(int height);
    void initialized();
    // The app answered the teardown request (`answered`) or the wait ran out.
    void tornDown(bool answered);

private:
    struct Bucket
    {
        double tokens = kBurst;
        qint64 lastRefill = 0;
    };
    bool admit(Bucket &bucket);
    void post(const Json &message);
    void reply(const Json &id, Json result);
    void replyError(const Json &id, int code, const QString &message);
    void handleRequest(const Json &message);
    void handleNotification(const Json &message);
    void deliverCall();
    void postInput();
    void handleResponse(const Json &message);
    void finishTeardown(bool answered);
    Json hostContextJson() const;
    QCoro::Task<> forward(Json id, QString method, Json params);
    QCoro::Task<> openLink(Json id, QString url);

    QPointer<ActiveRequester> m_requester;
    std::optional<QString> m_liveId;
    Json m_tool;
    Json m_arguments = Json::object();
    SharedJson m_result;
    std::optional<QString> m_cancelReason;
    bool m_hasCall = false;
    bool m_inputSent = false; // the current call's input reached the app
    bool m_callOpen = false; // a call whose outcome the app has not heard yet
    HostContext m_context;
    UrlOpen m_open;
    ToolLookup m_lookup;
    AppLog m_log;
    bool m_initialized = false;
    bool m_tearingDown = false;
    bool m_tornDown = false;
    int m_nextRequestId = 1;
    std::optional<int> m_teardownId;
    QTimer m_teardownWait;
    // Token buckets: the app's messages, and what its page reports.
    QElapsedTimer m_clock;
    Bucket m_messages;
    Bucket m_reports;
};

} // namespace corvanta
