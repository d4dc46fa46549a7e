// What every window of the program gets from the toolkit, the launcher's and the service
// windows alike. Nothing here keeps state: both the program and the engine module compile it.
#pragma once

#include <gtk/gtk.h>

namespace torvel::platform::gtk {

// Adds the program's style sheet `css` to every window on `display`, above the theme's.
void addCss(GdkDisplay* display, const char* css);

// How the desktop's screen readers name the program: GTK gives them the program's name
// (g_get_prgname()), which is otherwise the application id.
inline constexpr const char* screenReaderName = "TORVEL";

// Opens a connection to the display `name` as the application id: GTK names what it makes for a
// connection (an X11 leader window) after the program's name, and the desktop matches that to the
// desktop entry by the application id.
GdkDisplay* openDisplayAsApplication(const char* name);

// Developer tools are blocked: viewers must not land in an inspector by a stray key or menu
// entry. This is the one place the toolkit's side decides it, for each of the three ways in it
// can reach; the service page's own keys and context menu are the hand-off's guard script's
// (handoff/hand_off.cpp), which the toolkit-free side runs through the window's
// runScriptInEveryWindow, and which this side cannot name without reaching up into it.
// - The process, as it starts, before anything reads its environment: the engine's remote
//   inspector starts from it whatever a view's settings say.
void blockDeveloperTools();
// - A window: Debian enables the GTK Inspector's key bindings (Ctrl+Shift+I or Ctrl+Shift+D) in
//   every GTK 4 window.
void blockDeveloperTools(GtkWindow* window);
// - A web view's settings (the engine's WebKitSettings, which this side knows only as an
//   object): the engine's own inspector, and its "Inspect Element" entry.
void blockDeveloperTools(GObject* viewSettings);

}  // namespace torvel::platform::gtk
