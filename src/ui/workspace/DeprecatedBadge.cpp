#include "ui/workspace/DeprecatedBadge.h"

#include "connections/ConnectionStore.h"
#include "mcp/ProtocolEra.h"
#include "ui/common/Badge.h"

#include <QLabel>

namespace corvanta {

QString deprecationText(Deprecated feature)
{
    switch (feature) {
    case Deprecated::Roots:
        return QStringLiteral("Roots are deprecated in 2026-07-28: pass directories or files via tool parameters, resource URIs, "
                              "or server configuration.");
    case Deprecated::Sampling:
        return QStringLiteral("Sampling is deprecated in 2026-07-28: integrate directly with LLM provider APIs.");
    case Deprecated::Logging:
        return QStringLiteral(
            "Logging is deprecated in 2026-07-28: log to stderr for stdio transports; use OpenTelemetry for observability.");
    case Deprecated::SseTransport:
        return QStringLiteral("The HTTP+SSE transport is deprecated since 2025-03-26: use Streamable HTTP.");
    case Deprecated::IncludeContext:
        return QStringLiteral(
            "includeContext \"thisServer\" and \"allServers\" are deprecated since 2025-11-25: omit the field or use \"none\".");
    }
    return {};
}

QLabel *makeDeprecatedBadge(Deprecated feature, QWidget *parent)
{
    QLabel *badge = ui::makeBadge(QStringLiteral("deprecated"), ui::BadgeLook::Muted, parent);
    badge->setObjectName(QStringLiteral("DeprecatedBadge"));
    badge->setToolTip(deprecationText(feature));
    // Whole or not at all: a cut mark reads as noise.
    badge->setMinimumWidth(badge->sizeHint().width());
    return badge;
}

bool activeSpeaksModern(const ConnectionStore *store)
{
    const auto id = store ? store->activeConfigId() : std::nullopt;
    if (!id)
        return false;
    const ConnectionRuntime rt = store->runtime(*id);
    return rt.status == ConnectionStatus::Connected && mcp::isModernVersion(toStd(rt.protocolVersion));
}

} // namespace corvanta
