// The web-view window component as the host sees it: it loads the browser-engine module once
// the launcher is on screen and the loop is idle, or at the first request if that comes first,
// so that the launcher never waits for the engine.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/engine.h"
#include "platform/gtk/glib_handles.h"
#include "platform/web_view_window.h"

typedef struct _GModule GModule;

namespace torvel::platform::gtk {

class EngineModule : public WebViewWindows {
 public:
  // `host`: what the engine is handed when it loads. `moduleName`: the module's file name,
  // looked for beside the executable and in the installed library folder.
  EngineModule(EngineHost host, std::string moduleName)
      : host(host), moduleName(std::move(moduleName)) {}
  ~EngineModule() override;
  EngineModule(const EngineModule&) = delete;
  EngineModule& operator=(const EngineModule&) = delete;

  async::Future<std::shared_ptr<WebViewWindow>> create(
      const ServiceWindowSettings& settings) override;
  // Prepares the engine once the launcher has drawn its first frame and the loop has nothing
  // else to do: the viewer sees the launcher as soon as without it, and a click finds the
  // engine's processes running.
  void prepare(const ServiceWindowSettings& settings) override;

  // From now on no window opens: a request made while the application ends is never
  // answered, and the sequence waiting on it is dropped with the others at the end.
  void refuseNewWindows() { refusing = true; }
  // Opens windows again, for a run that starts over. Requests refused meanwhile are dropped
  // unanswered: the sequences that waited on them must be gone by now.
  void acceptNewWindows() {
    refusing = false;
    unanswered.clear();
  }

  // Whether the engine has been loaded.
  bool started() const { return engine != nullptr; }
  GtkWindow* newest() const { return engine ? engine->newest() : nullptr; }
  void hideAll() {
    if (engine) {
      engine->hideAll();
    }
  }
  void closeAll() {
    if (engine) {
      engine->closeAll();
    }
  }
  bool pagesStarted() const { return !engine || engine->pagesStarted(); }
  bool pagesOpened() const { return engine && engine->pagesOpened(); }

 private:
  // Loads the module once; returns why it could not, or an empty string.
  std::string load();
  // Why no page can be shown here (the display, the sandbox), or an empty string.
  std::string pagesProblem();
  void prepareNow();

  EngineHost host;
  std::string moduleName;
  GModule* module = nullptr;
  std::unique_ptr<Engine> engine;
  bool refusing = false;
  bool sandboxWorks = false;
  std::vector<async::Promise<std::shared_ptr<WebViewWindow>>> unanswered;
  std::optional<ServiceWindowSettings> preparing;
  SignalConnections firstFrame;
  std::function<void()> firstFrameDrawn;
  Timer prepareTimer;
};

}  // namespace torvel::platform::gtk
