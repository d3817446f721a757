#pragma once

#include "core/Json.h"
#include "mcp/McpMethods.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvanta::mcp {

// Which protocol a connection speaks: chosen by the user, settled when the connection starts.
enum class EraChoice {
    Auto, // ask with server/discover, fall back to the initialize handshake where it is not known
    Legacy, // the initialize handshake (2025-11-25 and earlier revisions)
    Modern, // stateless requests (2026-07-28)
};

inline constexpr std::string_view kModernProtocolVersion = "2026-07-28";

// "auto", "2025-11-25" or "2026-07-28"; none for anything else.
std::optional<EraChoice> parseEraChoice(std::string_view text);
std::string_view eraChoiceName(EraChoice choice);
// Revisions are dates, so they compare as text.
bool isModernVersion(std::string_view version);

// What the session asks before it starts and before every request.
class ProtocolEra
{
public:
    // How many times a request may come back asking for input before it is given up.
    static constexpr int kMaxInputRounds = 8;
    // The largest request state echoed back to the server.
    static constexpr std::size_t kMaxRequestStateBytes = 1024 * 1024;

    explicit ProtocolEra(EraChoice choice = EraChoice::Legacy) : m_choice(choice) { }

    EraChoice choice() const { return m_choice; }
    // Whether the connection opens with server/discover rather than initialize.
    bool startsWithDiscover() const { return m_choice != EraChoice::Legacy; }
    // Whether a server that does not know server/discover is asked to initialize instead.
    bool fallsBack() const { return m_choice == EraChoice::Auto; }

    // Set once the connection has started.
    void settle(bool modern) { m_modern = modern; }
    bool isModern() const { return m_modern; }

    // Whether the method exists in the era the connection speaks.
    bool offers(const McpMethod &method) const;

    // Who the client is, for the `_meta` of every modern request: built once, copied into each.
    void setClient(const Json &clientInfo, const Json &capabilities);

    // The params with what every modern request carries in `_meta`.
    Json withRequestMeta(std::optional<Json> params) const;

private:
    EraChoice m_choice;
    bool m_modern = false;
    Json m_requestMeta = Json::object();
};

} // namespace corvanta::mcp
