#pragma once

#include "core/Json.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvanta {

// One saved connection. Held as its JSON object so that members this version does not know
// survive a load and a save unchanged; the accessors read the known fields.
struct ConnectionConfig
{
    Json json = Json::object();

    QString id() const;
    QString name() const;
    // "Untitled" for an empty name, as the views show it.
    QString displayName() const;
    QString transport() const;

    const Json &stdio() const;
    QString command() const;
    QString args() const;
    QMap<QString, QString> env() const;
    std::optional<QString> cwd() const;

    const Json &http() const;
    QString url() const;
    QMap<QString, QString> headers() const;
    QString authMode() const; // "none" when absent
    std::optional<QString> bearerToken() const;
    std::optional<QString> scope() const;
    bool forceConsent() const; // true when absent
    const Json *oauth() const;
    const Json *info() const;

    // Folders shared with the server through roots/list; an empty list when absent.
    QStringList roots() const;
};

// Fields of a new configuration.
ConnectionConfig defaultConnectionConfig(const QString &id, const QString &name);

inline constexpr const char *kDefaultConnectionName = "New connection";
inline constexpr const char *kDefaultHttpUrl = "https://mcp.deepwiki.com/mcp";

} // namespace corvanta
