#include "ui/features/FeatureViewFactory.h"

#include "ui/common/EmptyState.h"
#include "ui/features/CollectionsView.h"
#include "ui/features/PromptsView.h"
#include "ui/features/ResourcesView.h"
#include "ui/features/TasksView.h"
#include "ui/features/ToolsView.h"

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
    if (featureId == QLatin1String("tasks"))
        return new TasksView(requester, parent);
    if (featureId == QLatin1String("collections"))
        return new CollectionsView(requester, parent);
    return nullptr;
}

} // namespace corvanta
