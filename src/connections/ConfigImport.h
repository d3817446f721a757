#pragma once

#include "connections/ConnectionConfig.h"
#include "core/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <string_view>

namespace corvanta {

// One server found in another MCP client's configuration.
struct ImportedServer
{
    QString name;
    // The configuration fields it fills: name, transport, stdio, http.
    Json patch = Json::object();
    // What could not be taken over as it stands (unknown members, arguments that do not survive).
    QStringList notes;
};

// What one source (a file, the clipboard) holds.
struct ImportScan
{
    QString source;
    QList<ImportedServer> servers;
    // When nothing can be taken: why (not JSON, no server list).
    QString error;
    // Notes about the source as a whole, then per server.
    QStringList notes;
};

// Reads the `mcpServers` object of desktop-assistant and Cursor-style files, and the `servers`
// object of editor-style `mcp.json` files (also inside an `mcp` member of a settings file).
// Comments are allowed, as the editors allow them.
ImportScan scanServerList(std::string_view text, const QString &source);

// Where those clients keep their files under `home` (and the Windows roaming folder when given).
QStringList usualServerListFiles(const QString &home, const QString &roamingAppData = {});

// Reads a file and scans it; a file larger than the limit is refused without being read. A
// file that never ends (a named pipe, a device) is read up to the size limit and for at most
// timeoutMs, and reading stops soon after `cancelled` turns true.
inline constexpr qint64 kImportSizeLimit = 16 * 1024 * 1024;
inline constexpr int kImportReadTimeoutMs = 10000;
ImportScan scanServerListFile(const QString &path, const std::atomic<bool> *cancelled = nullptr, int timeoutMs = kImportReadTimeoutMs);

// One `mcpServers` entry for a saved configuration, without its secrets.
struct ServerExport
{
    Json document; // {"mcpServers": {name: entry}}
    QStringList leftOut; // what was left out, as the user reads it
};
ServerExport exportServerEntry(const ConnectionConfig &config);

} // namespace corvanta
