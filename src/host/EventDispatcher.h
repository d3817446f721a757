#pragma once

namespace corvanta::host {

// Chooses Qt's own Unix event loop over GLib's: half the system calls per server round trip.
// Call before the application object exists; an explicit QT_NO_GLIB from the user wins.
void preferUnixEventDispatcher();

} // namespace corvanta::host
