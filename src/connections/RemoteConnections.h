#pragma once

#include "connections/ConnectionConfig.h"
#include "host/Fetch.h"
#include "oauth/OAuthProvider.h"

#include <memory>

namespace corvanta {

namespace mcp {
class MessageTransport;
}

// The headers every request of a remote configuration carries: its configured headers and, in
// bearer mode with a token that is not blank, "Authorization: Bearer <trimmed token>".
host::HeaderList remoteHeaders(const ConnectionConfig &config);

// The Streamable HTTP transport, or the legacy SSE one for transport "sse". Throws Error for
// a URL that does not parse. `fetch` absent: the host HTTP client.
std::shared_ptr<mcp::MessageTransport> buildRemoteTransport(
    const ConnectionConfig &config, oauth::OAuthProviderPtr provider, host::FetchFn fetch = {});

// How HTTP transports authorize when a provider is attached; set by the OAuth side.
void setRemoteAuthorizer(oauth::Authorizer authorizer);

} // namespace corvanta
