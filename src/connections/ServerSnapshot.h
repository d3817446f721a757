#pragma once

#include "core/Error.h"
#include "core/Json.h"

#include <QCoro/QCoroTask>

#include <vector>

namespace corvanta {

class ConnectionRegistry;

// What a server offers, as a file to compare with later:
// {"corvanta": "snapshot", "version": 1, "server": {...}, "tools": [...], "resources": [...],
//  "resourceTemplates": [...], "prompts": [...]}, each list sorted by name (URI, template) so
// that it diffs well.
inline constexpr int kSnapshotVersion = 1;

class SnapshotError : public Error
{
public:
    using Error::Error;
};

// Lists everything the live connection's server has (every page).
QCoro::Task<Json> takeSnapshot(const ConnectionRegistry &registry, QString liveId);
// Throws SnapshotError for what is no snapshot, or one from a newer version.
Json checkSnapshot(const Json &document);
Json loadSnapshot(const QString &path);

// One difference between two servers, from the old one (the snapshot) to the new.
struct ServerChange
{
    enum Kind { Added, Removed, Changed };
    Kind kind = Changed;
    QString category; // "tool", "resource", "resource template", "prompt"
    QString name;
    QString what; // "description", "inputSchema at /properties/a/type", ...
    // Why clients made for the old server fail with the new one; empty when they do not.
    QString breaking;
};

// Removed entries, new required arguments and narrowed argument types (and, for what a tool
// returns, removed guarantees and widened types) are breaking.
std::vector<ServerChange> diffSnapshots(const Json &before, const Json &after);

// "- tool \"x\" removed (breaking: ...)", one line per change.
QString changeLine(const ServerChange &change);

} // namespace corvanta
