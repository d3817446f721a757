#include "ui/views/FeatureViews.h"

#include "ui/common/EmptyState.h"
#include "ui/views/ToolsView.h"

namespace corvanta {

QWidget *makeFeatureView(const QString &featureId, ActiveRequester *requester, QWidget *parent)
{
    Q_UNUSED(requester);
    if (featureId == QLatin1String("tools"))
        return new ToolsView(requester, parent);
    if (featureId == QLatin1String("resources"))
        return new ui::EmptyState(QStringLiteral("Resources"), QString(), parent);
    if (featureId == QLatin1String("prompts"))
        return new ui::EmptyState(QStringLiteral("Prompts"), QString(), parent);
    return nullptr;
}

} // namespace corvanta
