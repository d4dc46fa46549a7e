// One service window: a GTK window around a WebKitGTK view, with what a viewer expects of a
// window to watch in: fullscreen, reload and zoom keys, popups for the service's own pages,
// other sites in the desktop's browser, and a page of its own when the service is unreachable.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handoff/service_window_settings.h"
#include "platform/gtk/service_window_maker.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitNavigationAction WebKitNavigationAction;

namespace torvel::platform::gtk {

class WebKitWindows;

class WebKitWindow : public WebViewWindow, public std::enable_shared_from_this<WebKitWindow> {
 public:
  // `ownDisplay`: the window's display connection serves service windows only, so its theme
  // settings are theirs to change.
  WebKitWindow(WebKitWindows& owner, GtkWindow* window, WebKitWebView* view,
               handoff::ServiceWindowSettings settings, bool ownDisplay);
  ~WebKitWindow() override;
  WebKitWindow(const WebKitWindow&) = delete;
  WebKitWindow& operator=(const WebKitWindow&) = delete;

  // Shows the window; `ready` gets this handle once it is mapped. The window keeps its
  // adapter alive while it is open, since its signal handlers point at it.
  void open(ServiceWindowMaker::Ready ready);

  // Shows a window the page opened, once the engine says it is ready.
  void openWhenReady();

  GtkWindow* liveWindow() const { return closed ? nullptr : window; }
  // The window until it is destroyed, also while it is closing and hidden.
  GtkWindow* anyWindow() const { return destroyed ? nullptr : window; }
  bool showsErrorPage() const { return showingErrorPage; }
  // Whether the page's process has come far enough to answer: its first load committed or
  // failed, or the process is gone.
  bool pageHasStarted() const { return pageStarted; }

  // Loads again what failed, when the network is back.
  void retry();

  void setAppearance(Appearance appearance) override;
  void load(std::string_view address) override;
  void runScript(std::string_view source) override;
  void onClosed(std::function<void()> action) override;

 private:
  void connectSignals();
  void onCloseRequested();
  void finishClosing();
  void onDestroyed();
  WebKitWebView* createPopup(WebKitNavigationAction* action);
  bool onLoadFailed(const char* failingUri, const GError* error);
  void onLoadChanged(int event);
  void onWebProcessGone(int reason);
  void showErrorPage(int problem, const std::string& failingUri, const std::string& detail);
  void reload();
  void toggleFullscreen();
  void zoomIn();
  void zoomOut();
  void zoomReset();
  void zoom(int direction);
  void disarmLoadTimer();

  WebKitWindows& owner;
  GtkWindow* window;
  WebKitWebView* view;
  const handoff::ServiceWindowSettings settings;
  const bool ownDisplay;
  bool closed = false;
  bool destroyed = false;
  guint destroyTimer = 0;
  // The window's shortcut controller, whose actions point at this adapter.
  GtkEventController* keys = nullptr;
  std::optional<Appearance> appearance;
  // The address the window was asked to load: its origin is the service's own.
  std::string home;
  ServiceWindowMaker::Ready created;
  std::vector<std::function<void()>> closedActions;
  std::shared_ptr<WebKitWindow> selfWhileOpen;

  bool pageFullscreen = false;
  guint loadTimer = 0;
  bool loadTimedOut = false;
  bool errorPagePending = false;
  bool showingErrorPage = false;
  bool pageStarted = false;
  std::string failedAddress;
  std::string tlsFailedAddress;
  std::deque<gint64> crashes;
};

}  // namespace torvel::platform::gtk
