// One service window: a GTK window around a WebKitGTK view. This is its lifecycle (present,
// close, the handle the hand-off holds); what a window to watch in needs besides is in parts
// it owns, each in a file of its own: navigation, page recovery, the page's dialogs, the bar
// shown over other sites' pages, and keys.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/engine.h"
#include "platform/gtk/glib_handles.h"
#include "platform/gtk/webkit/frame_pool.h"
#include "platform/gtk/webkit/frozen_page.h"
#include "platform/gtk/webkit/mini_player.h"
#include "platform/gtk/webkit/navigation.h"
#include "platform/gtk/webkit/page_dialogs.h"
#include "platform/gtk/webkit/page_recovery.h"
#include "platform/gtk/webkit/playback.h"
#include "platform/gtk/webkit/site_bar.h"
#include "platform/gtk/webkit/window_keys.h"
#include "platform/gtk/webkit/window_state.h"
#include "platform/web_view_window.h"

typedef struct _WebKitWebView WebKitWebView;

namespace torvel::platform::gtk {

class WebKitEngine;
enum class WindowKind;

class ServiceWindow : public WebViewWindow, public std::enable_shared_from_this<ServiceWindow> {
 public:
  // `ownDisplay`: the window's display connection serves service windows only, so its theme
  // settings are theirs to change. `maximized`: whether it was asked to start maximized.
  ServiceWindow(WebKitEngine& engine, GtkWindow* window, WebKitWebView* view,
                ServiceWindowSettings settings, WindowKind kind, bool maximized, bool ownDisplay);
  ~ServiceWindow() override;
  ServiceWindow(const ServiceWindow&) = delete;
  ServiceWindow& operator=(const ServiceWindow&) = delete;

  // Shows the window; `ready` gets this handle once the viewer sees it. The window keeps its
  // adapter alive while it is open, since its signal handlers point at it.
  void present(Engine::Ready ready);
  // Shows a window the page opened, once the engine says it is ready.
  void presentWhenReady();

  // The window while the viewer has it; null once it is closing.
  GtkWindow* openWindow() const { return closed ? nullptr : window; }
  // The window until it is destroyed: also while it is closing, hidden, its page still kept.
  GtkWindow* windowUntilDestroyed() const { return destroyed ? nullptr : window; }
  WebKitWebView* webView() const { return view; }
  const ServiceWindowSettings& settings() const { return windowSettings; }
  WindowKind kind() const { return windowKind; }
  // The window's size when neither maximized nor fullscreen, and whether it is maximized (or
  // was, before it went fullscreen); the zoom is not the window's. None once it is destroyed.
  std::optional<WindowState> normalState() const;
  // The viewer chose `zoom` in this window.
  void zoomChosen(double zoom);
  std::optional<Appearance> appearance() const { return chosenAppearance; }
  // The service's front-end address.
  const std::string& home() const;
  // Which pages are the service's.
  const ServiceScope& scope() const;
  // A window `opener`'s page opened: the same service, and the same look.
  void follow(const ServiceWindow& opener);
  PageRecovery& recovery() { return pageRecovery; }
  FrozenPage& frozenPage() { return frozen; }
  SiteBar& siteBar() { return bar; }
  PageDialogs& pageDialogs() { return dialogs; }
  MiniPlayer& miniPlayer() { return mini; }

  void setAppearance(Appearance appearance) override;
  void load(std::string_view address) override;
  void runScript(std::string_view source) override;
  void onClosed(std::function<void()> action) override;

 private:
  void watchLifecycle();
  void onCloseRequested();
  void finishClosing();
  void onDestroyed();

  WebKitEngine& engine;
  GtkWindow* window;
  WebKitWebView* view;
  const ServiceWindowSettings windowSettings;
  const WindowKind windowKind;
  const bool ownDisplay;
  // As the desktop last said, outside fullscreen; until it says, as the window was asked to be.
  bool maximized;
  bool closed = false;
  bool destroyed = false;
  Timer destroyTimer;
  std::optional<Appearance> chosenAppearance;
  Engine::Ready created;
  std::vector<std::function<void()>> closedActions;
  std::shared_ptr<ServiceWindow> selfWhileOpen;
  // Kept while the window is on screen: a streaming page redraws often (films, trailers,
  // carousels).
  FramePool framePool;
  Timer framePoolTimer;
  SignalConnections signals;
  // The first frame a Wayland compositor shows, once.
  SignalConnections firstFrame;

  // After everything above: they use it from their first moment to their last.
  Navigation navigation{*this, engine};
  PageRecovery pageRecovery{*this};
  FrozenPage frozen{*this};
  PageDialogs dialogs{*this};
  SiteBar bar{*this};
  WindowKeys keys{*this};
  Playback playback{*this};
  MiniPlayer mini{*this};
};

}  // namespace torvel::platform::gtk
