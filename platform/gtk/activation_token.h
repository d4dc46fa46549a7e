// A start from a Wayland desktop carries the compositor's permission to come to the front.
#pragma once

#include <gio/gio.h>

namespace torvel::platform::gtk {

// The permission comes in XDG_ACTIVATION_TOKEN. GTK 4.8 knows only DESKTOP_STARTUP_ID, which
// it takes from the environment before main() runs and hands on to the instance already
// running: the token goes the same way, and to this instance's own first window. To be called
// once, before `app` runs.
void forwardActivationToken(GApplication* app);

}  // namespace torvel::platform::gtk
