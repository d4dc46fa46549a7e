/*
 * Exports a factory under an unmangled name; each call allocates a new maker for the caller.
 */
#include "platform/gtk/service_window_maker.h"
#include "platform/gtk/webkit_windows.h"

extern "C" __attribute__((visibility("default"))) torvel::platform::gtk::ServiceWindowMaker*
torvel_make_service_window_maker(GtkApplication* app) {
  return new torvel::platform::gtk::WebKitWindows(app);
}
