// What the program says on stderr when something fails that it handles: one line a failure,
// in its own words, starting "TORVEL Launcher: " as a viewer or a log reader looks for it.
// GLib's warnings stay for what the program does not handle; the program's own GLib messages
// (a debug line, a can't-happen critical) carry the one domain every target is built with,
// G_LOG_DOMAIN "torvel-launcher" (CMakeLists.txt), which G_MESSAGES_DEBUG names to show them.
// Nothing here keeps state: both the program and the engine module compile it.
#pragma once

#include <glib.h>

namespace torvel::platform::gtk {

// Writes "TORVEL Launcher: " and the printf-formatted text as one line, ending in a full stop
// whether or not the text has one.
void report(const char* format, ...) G_GNUC_PRINTF(1, 2);

}  // namespace torvel::platform::gtk
