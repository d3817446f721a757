#pragma once

#include <QString>

#include <optional>

namespace corvanta::host {

// The fixed lists of the URLs the host services may request and open. Programs are not listed:
// only the user configures them, and the launcher starts whatever was configured.
class HostPermissionPolicy
{
public:
    // http and https URLs on any host and port; every other scheme is refused.
    static bool isHttpUrlAllowed(const QString &url);

    // Whole-text, case-sensitive globs "mailto:*", "tel:*", "http://*", "https://*";
    // refused whenever an application is named.
    static bool isOpenUrlAllowed(const QString &url, const std::optional<QString> &application = std::nullopt);
};

} // namespace corvanta::host
