// One service window: a GTK window around a WebKitGTK view, whose widgets window_tree.h makes.
// Here: its lifecycle (shown, closed at once with its page kept for pageSaveMs, destroyed), the
// handle the hand-off holds, the look asked for, whether it is maximized as the desktop says,
// its frame pool while on screen, and whether its page process has started (page_start.h). What
// a window to watch in needs besides is in parts it owns, each in a file of its own and given the
// siblings it works with: navigation, page recovery, the frozen page's notice, the page's
// dialogs, the bar shown over other sites' pages, keys and playback.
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
#include "platform/gtk/webkit/page_start.h"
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
  GtkWindow* windowWhileOpen() const { return closed ? nullptr : window; }
  // The window until it is destroyed: also while it is closing, hidden, its page still kept.
  GtkWindow* windowUntilDestroyed() const { return destroyed ? nullptr : window; }
  WebKitWebView* webView() const { return view; }
  const ServiceWindowSettings& settings() const { return windowSettings; }
  WindowKind kind() const { return windowKind; }
  // The window's size when neither maximized nor fullscreen, and whether it is maximized (or
  // was, before it went fullscreen); the zoom is not the window's. None once it is destroyed.
  std::optional<WindowState> normalState() const;
  // A window `opener`'s page opened: the same service, and the same look.
  void follow(const ServiceWindow& opener);
  // Whether the page's process is past starting up (page_start.h).
  bool pageStarted() const { return pageStart.pageStarted(); }
  // The network is back: a window on the error page tries again.
  void networkBack();

  void setAppearance(Appearance appearance) override;
  void loadService(std::string_view address) override;
  void runScriptInEveryWindow(std::string_view source) override;
  void onClosed(std::function<void()> action) override;

 private:
  std::optional<Appearance> appearance() const { return chosenAppearance; }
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

  // Before the parts, whose handlers of the same signals may stop them.
  PageStart pageStart;
  // After everything above: they use it from their first moment to their last. Each is given
  // the siblings it works with; one given a later sibling keeps it for later, since the parts
  // connect their handlers in this order.
  Navigation navigation;
  PageRecovery pageRecovery;
  FrozenPage frozen;
  PageDialogs dialogs;
  SiteBar bar;
  WindowKeys keys;
  Playback playback;
  MiniPlayer mini;
};

}  // namespace torvel::platform::gtk
