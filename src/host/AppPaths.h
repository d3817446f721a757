#pragma once

#include <QString>

namespace corvanta::host {

inline constexpr const char *kAppIdentifier = "com.velmora.corvanta";
inline constexpr const char *kProductName = "Corvanta";
// The project version of the build (CMake's project()).
inline constexpr const char *kAppVersion = CORVANTA_VERSION;
// The interface's private origin, sent as the Origin of every HTTP request.
inline constexpr const char *kAppOrigin = "http://corvanta.localhost";

// The per-user application folder: <XDG data home>/com.velmora.corvanta. Created on demand.
QString appDataDir();

} // namespace corvanta::host
