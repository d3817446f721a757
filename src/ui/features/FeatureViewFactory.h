#pragma once

#include <QString>
#include <QWidget>

namespace corvanta {

class ActiveRequester;

// The view of one feature tab: "tools", "resources" or "prompts".
QWidget *makeFeatureView(const QString &featureId, ActiveRequester *requester, QWidget *parent);

} // namespace corvanta
