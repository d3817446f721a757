#pragma once

#include "connections/ConnectionConfig.h"
#include "host/Fetch.h"
#include "mcp/HttpTransportSupport.h"
#include "oauth/OAuthProvider.h"

namespace corvanta {

// The headers every request of a remote configuration carries: its configured headers and, in
// bearer mode with a token that is not blank, "Authorization: Bearer <trimmed token>".
host::HeaderList remoteHeaders(const ConnectionConfig &config);

// What a remote configuration's transport is built from: the normalized URL, the request
// headers and the provider, and whether it is the legacy SSE transport ("sse") rather than
// Streamable HTTP (any other value). Throws Error for a URL that does not parse.
struct RemoteTransportParts
{
    QString url;
    mcp::HttpTransportOptions options;
    bool sse = false;
};
RemoteTransportParts remoteTransportParts(const ConnectionConfig &config, oauth::OAuthProviderPtr provider);

} // namespace corvanta
