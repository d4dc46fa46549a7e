/*
 * Hands the caller a heap-allocated WebKit engine through one unmangled, exported C symbol.
 */
#include "platform/gtk/engine.h"
#include "platform/gtk/webkit/webkit_engine.h"

extern "C" __attribute__((visibility("default"))) torvel::platform::gtk::Engine* torvel_make_engine(
    const torvel::platform::gtk::EngineHost* host) {
  return new torvel::platform::gtk::WebKitEngine(*host);
}
