#pragma once

#include <QString>
#include <QWidget>

namespace corvanta {

class ActiveRequester;

// The view of one feature tab: "tools", "resources", "prompts" or "tasks".
QWidget *makeFeatureView(const QString &featureId, ActiveRequester *requester, QWidget *parent);

} // namespace corvanta
