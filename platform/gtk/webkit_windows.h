// The web-view window component on WebKitGTK: makes service windows, and owns what they
// share: the browser profile, their display connection and the network watch.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/service_window_maker.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace torvel::platform::gtk {

class WebKitWindow;

class WebKitWindows : public ServiceWindowMaker {
 public:
  explicit WebKitWindows(GtkApplication* app) : app(app) {}
  ~WebKitWindows() override;
  WebKitWindows(const WebKitWindows&) = delete;
  WebKitWindows& operator=(const WebKitWindows&) = delete;

  void create(const handoff::ServiceWindowSettings& settings, Ready ready) override;

  // A window not yet shown. With `related`, its view shares the related view's profile and
  // engine, as a popup must for the page that opened it to reach it.
  std::shared_ptr<WebKitWindow> makeWindow(const handoff::ServiceWindowSettings& settings,
                                           WebKitWebView* related);

  // Hands an address of another site to the desktop's browser, where the viewer sees it.
  void openExternally(const std::string& address);

  // Runs `source` at the start of every page the service windows load from now on, ahead of
  // the page's own scripts; a script already kept is not added twice.
  void keepScript(std::string_view source);

  GtkWindow* newest() const override;
  void closeAll() override;
  bool pagesStarted() const override;
  void hideAll() override;

 private:
  WebKitNetworkSession* networkSession(const handoff::ServiceWindowSettings& settings);
  GdkDisplay* serviceDisplay();
  void watchNetwork();
  WebKitUserContentManager* userContent();

  GtkApplication* app;
  WebKitNetworkSession* session = nullptr;
  GdkDisplay* display = nullptr;
  bool sharesLauncherDisplay = false;
  bool hardwareGl = true;
  gulong networkWatch = 0;
  WebKitUserContentManager* content = nullptr;
  std::vector<std::string> keptScripts;
  std::vector<std::weak_ptr<WebKitWindow>> windows;
};

}  // namespace torvel::platform::gtk
