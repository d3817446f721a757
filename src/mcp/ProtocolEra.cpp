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

void ProtocolEra::setClient(const Json &clientInfo, const Json &capabilities)
{
    m_requestMeta = Json(Json::value_t::object);
    m_requestMeta.get_ref<Json::object_t &>().reserve(3);
    m_requestMeta["io.modelcontextprotocol/protocolVersion"] = std::string(kModernProtocolVersion);
    m_requestMeta["io.modelcontextprotocol/clientInfo"] = clientInfo;
    m_requestMeta["io.modelcontextprotocol/clientCapabilities"] = capabilities;
}

Json ProtocolEra::withRequestMeta(std::optional<Json> params) const
{
    Json p = params && params->is_object() ? std::move(*params) : Json::object();
    auto &members = p.get_ref<Json::object_t &>();
    auto found = members.find("_meta");
    if (found == members.end() || !found->second.is_object()) {
        // The common case: nothing of the caller's own in `_meta`, so the prepared object goes in whole.
        if (found == members.end())
            members.emplace(std::string("_meta"), Json(m_requestMeta));
        else
            found->second = m_requestMeta;
        return p;
    }
    // The caller's own `_meta` keeps its keys; these three are always this client's.
    for (auto it = m_requestMeta.begin(); it != m_requestMeta.end(); ++it)
        found->second[it.key()] = it.value();
    return p;
}

} // namespace corvanta::mcp
