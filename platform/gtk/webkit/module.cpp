#include "platform/gtk/engine.h"
#include "platform/gtk/webkit/webkit_engine.h"

extern "C" __attribute__((visibility("default"))) torvel::platform::gtk::Engine* torvel_make_engine(
    GtkApplication* app) {
  return new torvel::platform::gtk::WebKitEngine(app);
}
