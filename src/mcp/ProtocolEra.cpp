#include "mcp/ProtocolEra.h"

namespace corvanta::mcp {

std::optional<EraChoice> parseEraChoice(std::string_view text)
{
    if (text == "auto")
        return EraChoice::Auto;
    if (text == "2025-11-25")
        return EraChoice::Legacy;
    if (text == kModernProtocolVersion)
        return EraChoice::Modern;
    return std::nullopt;
}

std::string_view eraChoiceName(EraChoice choice)
{
    switch (choice) {
    case EraChoice::Auto:
        return "auto";
    case EraChoice::Legacy:
        return "2025-11-25";
    case EraChoice::Modern:
        return kModernProtocolVersion;
    }
    return "auto";
}

bool isModernVersion(std::string_view version) { return version.size() == 10 && version >= kModernProtocolVersion; }

bool ProtocolEra::offers(const McpMethod &method) const
{
    switch (method.era) {
    case MethodEra::Both:
        return true;
    case MethodEra::Legacy:
        return !m_modern;
    case MethodEra::Modern:
        return m_modern;
    }
    return true;
}

Json ProtocolEra::withRequestMeta(std::optional<Json> params, const Json &clientInfo, const Json &capabilities) const
{
    Json p = params && params->is_object() ? std::move(*params) : Json::object();
    Json &meta = p["_meta"];
    if (!meta.is_object())
        meta = Json::object();
    meta["io.modelcontextprotocol/protocolVersion"] = std::string(kModernProtocolVersion);
    meta["io.modelcontextprotocol/clientInfo"] = clientInfo;
    meta["io.modelcontextprotocol/clientCapabilities"] = capabilities;
    return p;
}

} // namespace corvanta::mcp
