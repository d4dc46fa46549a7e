// A start from a Wayland desktop carries the compositor's permission to come to the front.
#pragma once

#include <gtk/gtk.h>

namespace torvel::platform::gtk {

// The permission comes in XDG_ACTIVATION_TOKEN. GTK knows only DESKTOP_STARTUP_ID, which it
// takes from the environment before main() runs and hands on to the instance already running:
// the token goes the same way, and to this instance's own first window. To be called once,
// before `app` runs.
void forwardActivationToken(GApplication* app);

// Gives the token to `first`, the first window this instance shows, before it is presented.
void useActivationToken(GtkWindow* first);

// Brings `window` to the front for a later start that this instance was handed, with that
// start's token.
void bringForward(GtkWindow* window);

}  // namespace torvel::platform::gtk
