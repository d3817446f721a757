#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace corvanta {

class ConnectionStore;

// The features the 2026-07-28 revision keeps working but marks for removal.
enum class Deprecated { Roots, Sampling, Logging, SseTransport, IncludeContext };

// What the mark's tooltip says: what is deprecated, and what to use instead.
QString deprecationText(Deprecated feature);
// A small muted "deprecated" badge with that tooltip.
QLabel *makeDeprecatedBadge(Deprecated feature, QWidget *parent = nullptr);
// Whether the active configuration is connected and speaks the 2026-07-28 revision.
bool activeSpeaksModern(const ConnectionStore *store);

} // namespace corvanta
