// The browser engine, WebKitGTK: makes service windows, and owns what they share: the browser
// profile, their display connection, the scripts kept for every page and the network watch.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/engine.h"
#include "platform/gtk/glib_handles.h"
#include "platform/gtk/webkit/page_scripts.h"
#include "platform/gtk/webkit/web_policy.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace torvel::platform::gtk {

class ServiceWindow;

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
                                            WebKitWebView* related);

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
  bool pagesOpened() const override { return windowsMade; }

 private:
  WebKitNetworkSession* networkSession(const ServiceWindowSettings& settings);
  GdkDisplay* serviceDisplay();
  void serviceDisplayAsDefault();
  WebKitUserContentManager* userContent();
  WebKitWebView* newView(const ServiceWindowSettings& settings, WebKitWebView* related);
  void usePreparedView();
  void preparedViewHasStarted();
  void dropPreparedView();

  GtkApplication* app;
  bool (*hardwareGlOn)(GdkDisplay* display);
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
  std::vector<std::weak_ptr<ServiceWindow>> windows;
  bool windowsMade = false;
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
};

}  // namespace torvel::platform::gtk
