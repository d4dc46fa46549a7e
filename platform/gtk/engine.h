// What the browser-engine module offers the host. The engine is large: it lives in a module of
// its own that the host loads once the launcher is on screen (engine_module.h), so the launcher
// comes up as fast as without it.
#pragma once

#include <gtk/gtk.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/web_view_window.h"

namespace torvel::platform::gtk {

// How long a page is kept after its window has gone from the screen. The engine writes what
// pages store (local storage) in batches about half a second apart, and drops the batch still
// open when the page goes: kept this long, what a page stored just before the viewer closed
// it is on disk.
constexpr unsigned pageSaveMs = 1000;

// The application's action that ends the program as closing its window does (the host's): every
// window goes at once, and the pages are kept for pageSaveMs.
inline constexpr const char* quitAction = "quit";

// What the host hands the engine module as it loads it: the host's decisions, made once in the
// program and kept there, so that the module keeps no copy of their state.
struct EngineHost {
  GtkApplication* app = nullptr;
  // Whether the engine draws its pages in software on `display` (gl_path.h).
  bool (*drawsInSoftware)(GdkDisplay* display) = nullptr;
  // Why the data folder cannot hold the profile, found before the toolkit started
  // (xdg_folders.h); empty when it can.
  std::string dataHomeProblem;
};

class Engine {
 public:
  using Ready = std::function<void(std::shared_ptr<WebViewWindow>, std::exception_ptr)>;

  virtual ~Engine() = default;
  // Opens a service window; `ready` runs once with its handle when it is shown, which may be
  // before create() returns, or from the main loop with the error that kept it from being shown.
  virtual void create(const ServiceWindowSettings& settings, Ready ready) = 0;
  // Starts what the first create() with `settings` would start (the profile, the engine's
  // processes on an empty page), so that it only has to show the window and navigate.
  // Loads nothing from the network.
  virtual void prepare(const ServiceWindowSettings& settings) = 0;
  // The newest service window that is still open, or null.
  virtual GtkWindow* newest() const = 0;
  // Takes every service window off the screen and keeps its page for now; closeAll() ends them.
  virtual void hideAll() = 0;
  virtual void closeAll() = 0;
  // Whether the page of every service window, open or closing, has started: its process is
  // past starting up.
  virtual bool pagesStarted() const = 0;
  // Whether a service window was made since closeAll() last ran.
  virtual bool pagesOpened() const = 0;
};

}  // namespace torvel::platform::gtk

// The module's one entry point, looked up by name.
#define TORVEL_ENGINE_SYMBOL "torvel_make_engine"
extern "C" {
typedef torvel::platform::gtk::Engine* (*TorvelMakeEngine)(
    const torvel::platform::gtk::EngineHost* host);
}
