#pragma once

#include <QString>

#include <optional>

namespace corvanta::host {

// The fixed lists of what the application may ask of the host services.
class HostPermissionPolicy
{
public:
    struct ProgramEntry
    {
        QString name;
        QString command;
    };

    // Exact, case-sensitive match of the whole name.
    static std::optional<ProgramEntry> isProgramAllowed(const QString &program);

    // http and https URLs on any host and port; every other scheme is refused.
    static bool isHttpUrlAllowed(const QString &url);

    // Whole-text, case-sensitive globs "mailto:*", "tel:*", "http://*", "https://*";
    // refused whenever an application is named.
    static bool isOpenUrlAllowed(const QString &url, const std::optional<QString> &application = std::nullopt);
};

} // namespace corvanta::host
