#include "ui/views/FeatureViews.h"

#include "ui/common/EmptyState.h"
#include "ui/views/PromptsView.h"
#include "ui/views/ResourcesView.h"
#include "ui/views/ToolsView.h"

namespace corvanta {

QWidget *makeFeatureView(const QString &featureId, ActiveRequester *requester, QWidget *parent)
{
    Q_UNUSED(requester);
    if (featureId == QLatin1String("tools"))
        return new ToolsView(requester, parent);
    if (featureId == QLatin1String("resources"))
        return new ResourcesView(requester, parent);
    if (featureId == QLatin1String("prompts"))
        return new PromptsView(requester, parent);
    return nullptr;
}

} // namespace corvanta
