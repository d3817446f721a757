#pragma once

#include "core/Json.h"

#include <QString>

#include <optional>

namespace corvanta {

enum class ConnectionStatus { Disconnected, Connecting, Authorizing, Connected, Error };

// "disconnected", "connecting", "authorizing", "connected", "error"
QString connectionStatusText(ConnectionStatus status);

// The non-persisted state of one configuration's connection.
struct ConnectionRuntime
{
    std::optional<QString> connectionId;
    ConnectionStatus status = ConnectionStatus::Disconnected;
    std::optional<QString> error;
    std::optional<QString> hint; // what the user can do about `error`, when something obvious
    Json serverInfo; // null or {name, version, title?}
    Json capabilities; // null or the server's capabilities
    std::optional<QString> instructions;
    QString protocolVersion; // the revision the connection speaks, e.g. "2026-07-28"
    // While connecting or authorizing: the authorization step waited for ("Token request"); empty: none.
    QString authorizationStep;
    // The attempt failed at a step of its authorization (not, say, before the server answered).
    bool authorizationFailed = false;

    bool operator==(const ConnectionRuntime &) const = default;
};

// The outcome of a successful connection attempt.
struct ConnectResult
{
    QString connectionId;
    Json serverInfo;
    Json capabilities;
    std::optional<QString> instructions;
    QString protocolVersion;
    std::optional<Json> oauth; // OAuth material to keep, for OAuth configurations
};

} // namespace corvanta
