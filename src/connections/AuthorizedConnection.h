#pragma once

#include "connections/ConnectionConfig.h"
#include "connections/ConnectionRegistry.h"
#include "connections/ConnectionRuntime.h"
#include "host/Fetch.h"
#include "oauth/SessionOAuthProvider.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// Connections that obtain their tokens through the browser: what an authorized attempt keeps
// while the browser is open and what it hands back. The attempt itself is the Connector's.
namespace corvanta {

inline constexpr qint64 kPendingSessionLifetimeMs = 900000;

struct PendingOAuthSession
{
    oauth::SessionOAuthProviderPtr provider;
    ConnectionConfig config; // as it was when the attempt started
    QString serverUrl;
    qint64 createdAt = 0; // ms since the epoch
};

struct SessionOutcome
{
    enum class Kind { Connected, AuthRequired } kind = Kind::Connected;
    std::shared_ptr<LiveConnection> conn;
    oauth::SessionOAuthProviderPtr provider; // for an "oauth" configuration
    Json oauth;
    QString authorizationUrl;
    QString oauthSessionId;
    // What finishing the authorization needs; kept by the attempt while the browser is open.
    PendingOAuthSession pending;
};

// The OAuth material a provider holds now, as the configuration keeps it.
Json oauthStateOf(const oauth::SessionOAuthProvider &provider);

struct FinishedAuthorization
{
    std::shared_ptr<LiveConnection> conn;
    oauth::SessionOAuthProviderPtr provider;
    Json oauth;
};

// What opens the authorization URL (the system browser by default).
using BrowserOpener = std::function<QCoro::Task<void>(QString url)>;

struct AuthorizedConnectionSettings
{
    BrowserOpener openBrowser; // absent: the host URL opener
    host::FetchFn fetch; // absent: the host HTTP client
    qint64 waitLimitMs = kPendingSessionLifetimeMs; // the browser wait ends with the pending session
    // New OAuth material obtained while connected (more scope, a refresh), to keep with the configuration.
    std::function<void(const QString &configId, const Json &oauth)> oauthRenewed;
    // The browser came back to the loopback address (or the wait ended): the app may come to the front.
    std::function<void()> browserReturned;
    // Records the steps of each authorization of a configuration's server; absent: none recorded.
    std::function<oauth::AuthTracePtr(const QString &configId, const QString &serverUrl)> traceAuthorization;
};

// The transports' authorization: while connecting, a browser step ends the pass (the attempt
// takes over); once connected, the browser runs then and there and the request is retried.
oauth::Authorizer sessionAuthorizer();

inline constexpr const char *kAuthorizationCancelledMessage = "Authorization cancelled.";
inline constexpr const char *kAuthorizationTimedOutMessage =
    "The browser did not return from the authorization within 15 minutes. Connect again to retry.";
// A server that keeps asking for authorization while connected is not followed forever.
inline constexpr int kBrowserAuthorizationsPerWindow = 3;
inline constexpr qint64 kBrowserAuthorizationWindowMs = 600000;
inline constexpr const char *kTooManyAuthorizationsMessage =
    "The server asked for authorization again after 3 authorizations in the last 10 minutes; not opening the browser again.";
inline constexpr const char *kStateMismatchMessage =
    "The authorization redirect carried a state that does not belong to this attempt; it was rejected.";

} // namespace corvanta
