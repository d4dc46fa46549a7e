// The browser engine, WebKitGTK: makes service windows, and owns what they share: the browser
// profile, their display connection, the scripts kept for every page and the network watch.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/engine.h"
#include "platform/gtk/glib_handles.h"
#include "platform/gtk/webkit/page_scripts.h"
#include "platform/gtk/webkit/web_policy.h"
#include "platform/gtk/webkit/window_state.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace torvel::platform::gtk {

class ServiceWindow;

// Who a service window is for, which decides what it takes of the state kept from the last run.
enum class WindowKind {
  // The window the launcher opens: the kept size, maximized state and zoom. Its closing ends the
  // run, and what it was then is what the next run opens.
  handOff,
  // A service link the viewer opened in a window of its own: the kept size, maximized state and
  // zoom, as the viewer's windows have.
  viewers,
  // A window a page opened (window.open, a link to a new window): sign-in and payment flows,
  // whose pages are laid out for a window of their own size rather than the one the viewer
  // watches in. The first start's size, never maximized, and the kept zoom, which is the
  // viewer's for reading whatever the window; its size is not kept.
  pages,
};

class WebKitEngine : public Engine {
 public:
  // Made when the module is loaded: once the launcher is on screen, or at the first click.
  explicit WebKitEngine(const EngineHost& host);
  ~WebKitEngine() override;
  WebKitEngine(const WebKitEngine&) = delete;
  WebKitEngine& operator=(const WebKitEngine&) = delete;

  void create(const ServiceWindowSettings& settings, Ready ready) override;
  void prepare(const ServiceWindowSettings& settings) override;

  // A window not yet shown. With `related`, its view shares the related view's profile and
  // engine, as a popup must for the page that opened it to reach it.
  std::shared_ptr<ServiceWindow> makeWindow(const ServiceWindowSettings& settings,
                                            WebKitWebView* related, WindowKind kind);

  // A window as it goes, before it is hidden: a hand-off's is what the next run opens, and
  // windows made later in this one. Other windows change nothing.
  void keepStateOf(const ServiceWindow& window);
  // The zoom the viewer chose in any window: new windows take it, and so does the next run.
  void keepZoom(double zoom);

  // Hands an address of another site to the desktop's browser, where the viewer sees it.
  void openExternally(const std::string& address);

  // Whether the viewer has just clicked a link to `address` in the top frame of a page: the
  // navigation being decided is that click's. Each click answers once.
  bool takeLinkClick(std::string_view address);

  // The service: its front-end `home`, and every site it is on. Decided once for every window:
  // by the first window's load of the front-end, and where that ended after redirects.
  const ServiceScope& scope() const { return serviceScope; }
  void serve(std::string_view home);
  void landed(std::string_view address);
  // The scripts of the program's in the service windows' pages.
  PageScripts& scripts();

  GtkWindow* newest() const override;
  void hideAll() override;
  void closeAll() override;
  bool pagesStarted() const override;
  bool pagesOpened() const override { return !windows.empty(); }

 private:
  WebKitNetworkSession* networkSession(const ServiceWindowSettings& settings);
  GdkDisplay* serviceDisplay();
  void serviceDisplayAsDefault();
  WebKitUserContentManager* userContent();
  WebKitWebView* newView(const ServiceWindowSettings& settings, WebKitWebView* related);
  void usePreparedView();
  void preparedViewHasStarted();
  void dropPreparedView();
  // The state kept from the last run, read from its file the first time it is asked for.
  KeptWindowState& keptState(const ServiceWindowSettings& settings);
  // What a new window of `kind` starts as.
  WindowState startState(const ServiceWindowSettings& settings, WindowKind kind);

  GtkApplication* app;
  bool (*drawsInSoftwareOn)(GdkDisplay* display);
  // Why the data folder cannot hold the profile; empty when it can.
  std::string dataHomeProblem;
  WebKitNetworkSession* session = nullptr;
  GdkDisplay* display = nullptr;
  GdkDisplay* launcherDisplay = nullptr;
  bool sharesLauncherDisplay = false;
  // Whether pages are drawn without OpenGL (see serviceDisplay()).
  bool softwareDrawing = false;
  WebKitUserContentManager* content = nullptr;
  ServiceScope serviceScope{""};
  // After the scope: its scripts are for the scope's sites.
  std::unique_ptr<PageScripts> pageScripts;
  struct LinkClick {
    std::string address;
    gint64 time = 0;
  };
  LinkClick lastLinkClick;
  // Every window made since the last closeAll(); a closed one's entry goes as the next is made.
  std::vector<std::weak_ptr<ServiceWindow>> windows;
  // The view prepared ahead of the first window, its page process started on an empty page for
  // the first window's view to share, and the settings it was made for; whether a window has
  // had it (it is kept until its process has started), and whether that process is past
  // starting up.
  WebKitWebView* preparedView = nullptr;
  ServiceWindowSettings preparedSettings;
  bool preparedViewUsed = false;
  bool preparedViewStarted = false;
  Timer preparedViewDrop;
  SignalConnections networkWatch;
  std::optional<KeptWindowState> kept;
  // Whether a window's state was kept since the pages were last closed: a hand-off's window
  // closed, which ends the run. Otherwise the run ends with it open (a signal: the session
  // ending), and its state is kept then.
  bool stateKept = false;
};

}  // namespace torvel::platform::gtk
