#include "host/HostPermissionPolicy.h"

#include <QUrl>

#include <array>

namespace corvanta::host {

namespace {

// Every entry's command equals its name and allows any arguments.
constexpr std::array<const char *, 24> kPrograms = {
    "npx",
    "npx.cmd",
    "npm",
    "npm.cmd",
    "pnpm",
    "yarn",
    "node",
    "node.exe",
    "bun",
    "bunx",
    "deno",
    "uv",
    "uvx",
    "uv.exe",
    "uvx.exe",
    "pipx",
    "python",
    "python3",
    "python.exe",
    "docker",
    "sh",
    "bash",
    "env",
    "cmd",
};

constexpr std::array<const char *, 4> kOpenUrlPrefixes = {"mailto:", "tel:", "http://", "https://"};

} // namespace

std::optional<HostPermissionPolicy::ProgramEntry> HostPermissionPolicy::isProgramAllowed(const QString &program)
{
    for (const char *name : kPrograms) {
        if (program == QLatin1String(name))
            return ProgramEntry{program, program};
    }
    return std::nullopt;
}

bool HostPermissionPolicy::isHttpUrlAllowed(const QString &url)
{
    // Any port is admitted: local development servers live on ports like 3000.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    const QString scheme = parsed.scheme(); // QUrl lower-cases the scheme
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return !parsed.host().isEmpty();
}

bool HostPermissionPolicy::isOpenUrlAllowed(const QString &url, const std::optional<QString> &application)
{
    if (application)
        return false;
    // Each glob is "<prefix>*" with "*" matching anything, so a case-sensitive prefix test is the match.
    for (const char *prefix : kOpenUrlPrefixes) {
        if (url.startsWith(QLatin1String(prefix), Qt::CaseSensitive))
            return true;
    }
    return false;
}

} // namespace corvanta::host
