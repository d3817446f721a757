#pragma once

#include "connections/ConnectionConfig.h"

#include <QString>

#include <exception>

namespace corvanta {

inline constexpr const char *kAuthorizationHint = "This server asks for authorization: switch the connection to OAuth";
inline constexpr const char *kSseEndpointHint = "This looks like an SSE endpoint: switch the transport";

// The obvious next step after a connection to `config` failed with `error`, for the app's error
// boxes and the command line alike; empty when the failure suggests none.
QString connectionHint(const ConnectionConfig &config, const std::exception &error);

} // namespace corvanta
