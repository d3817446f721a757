#pragma once

#include "core/Json.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace corvanta {

namespace mcp {
class McpClientSession;
}
struct LiveConnection;
class PendingRequests;

// How elicitation requests are answered: not offered, asked of the user, or by a fixed rule.
enum class ElicitationPolicy { Off, Ask, AcceptDefaults, Decline, Cancel };

// What this process offers servers beyond roots. Off by default: the app turns on asking the
// user, the command-line client a fixed elicitation answer (each in its connector's settings).
struct ServerRequestPolicy
{
    bool sampling = false;
    ElicitationPolicy elicitation = ElicitationPolicy::Off;
};

// Fixed answers instead of asking (the command-line client): what an accepted form sends in
// place of its schema's defaults, and the assistant's text for every sampling request.
struct FixedAnswers
{
    std::optional<Json> elicitationContent;
    std::optional<QString> samplingAnswer;
};

// The client capabilities a handshake declares under the policy.
Json clientCapabilities(const ServerRequestPolicy &policy);

// What is wrong with a sampling request's params; none when it can be shown.
std::optional<QString> samplingRequestProblem(const Json &params);
// What keeps an elicitation form schema from being shown as a form: anything but an object of
// string, number, integer, boolean and enum-list properties. None when it can be shown.
std::optional<QString> elicitationSchemaProblem(const Json &schema);
// The schema's defaults, one per property that has a default of its own type.
Json elicitationDefaults(const Json &schema);
// The text a tool-less sampling message shows: its text blocks, other blocks named by type.
QString samplingMessageText(const Json &message);

// Why the folder cannot be shared as a root, or none when it can. A name that is not UTF-8
// reaches us with U+FFFD in place of its bytes: its URI would name a folder that does not exist.
std::optional<QString> rootFolderProblem(const QString &folder);

// The `roots/list` result for the folders: file:// URIs named after the folder; folders that
// cannot be shared are left out.
Json rootsResult(const QStringList &folders);

// Registers sampling/createMessage, elicitation/create and roots/list on the session of the
// connection as the policy allows, each recorded in its event log; what waits for the user's
// answer waits in `pending`.
void installServerRequestHandlers(mcp::McpClientSession &session, const std::shared_ptr<LiveConnection> &connection,
    const ServerRequestPolicy &policy, PendingRequests &pending, const FixedAnswers &fixed = {});

// The error a user's rejection of a sampling request answers with.
inline constexpr std::int64_t kUserRejectedCode = -1;
inline constexpr const char *kUserRejectedMessage = "User rejected sampling request";

} // namespace corvanta
