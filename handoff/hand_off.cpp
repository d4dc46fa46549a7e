#include "handoff/hand_off.h"

#include <memory>

#include "handoff/build_config.h"
#include "handoff/service_window_settings.h"

namespace torvel::handoff {

const std::string_view frontEndAddress = TORVEL_FRONTEND_URL;

// Capturing listeners on the window run before any of the page's own, so the page cannot undo
// this by stopping propagation first. F12, Ctrl+Shift+I/J/C/K and their macOS forms are the
// usual inspector shortcuts; the context menu is where "Inspect" lives. The page is the one
// place this side can reach: the process, the windows and the engine's own inspector are
// blocked by the host (blockDeveloperTools, platform/gtk/window_setup.h).
const std::string_view devToolsGuardScript = R"js((() => {
  const blocked = (e) => {
    const key = (e.key || '').toLowerCase();
    if (key === 'f12') return true;
    const inspectorKey = ['i', 'j', 'c', 'k'].includes(key);
    return inspectorKey && ((e.ctrlKey && e.shiftKey) || (e.metaKey && e.altKey));
  };
  const stop = (e) => { e.preventDefault(); e.stopImmediatePropagation(); };
  window.addEventListener('keydown', (e) => { if (blocked(e)) stop(e); }, true);
  window.addEventListener('contextmenu', stop, true);
})();)js";

void prepareHandOff(platform::WebViewWindows& windows) {
  windows.prepare(fillServiceWindowSettings());
}

async::Task<void> handOff(platform::WebViewWindows& windows, platform::LauncherLink& launcher,
                          platform::Clock& clock) {
  const ServiceWindowSettings settings = fillServiceWindowSettings();
  std::shared_ptr<platform::WebViewWindow> window = co_await windows.create(settings);
  // The delay runs from the moment the window is up, as the viewer sees it: the first load
  // starts the engine's processes, which holds the loop for a while that must not add to it.
  async::Future<void> delay = clock.sleep(handOffDelay);
  window->setAppearance(platform::Appearance::dark);
  window->loadService(frontEndAddress);
  // The launcher link outlives every window, so the action may hold it by reference.
  window->onClosed([&launcher] { launcher.close(); });
  co_await std::move(delay);
  window->runScriptInEveryWindow(devToolsGuardScript);
  launcher.hide();
}

}  // namespace torvel::handoff
