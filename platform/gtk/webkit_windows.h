// The web-view window component on WebKitGTK: makes service windows, and owns what they
// share: the browser profile, their display connection and the network watch.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/web_view_window.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace torvel::platform::gtk {

class WebKitWindow;

class WebKitWindows : public WebViewWindows {
 public:
  explicit WebKitWindows(GtkApplication* app) : app(app) {}
  ~WebKitWindows() override;
  WebKitWindows(const WebKitWindows&) = delete;
  WebKitWindows& operator=(const WebKitWindows&) = delete;

  async::Future<std::shared_ptr<WebViewWindow>> create(
      const handoff::ServiceWindowSettings& settings) override;

  // A window not yet shown. With `related`, its view shares the related view's profile and
  // engine, as a popup must for the page that opened it to reach it.
  std::shared_ptr<WebKitWindow> makeWindow(const handoff::ServiceWindowSettings& settings,
                                           WebKitWebView* related);

  // Hands an address of another site to the desktop's browser, where the viewer sees it.
  void openExternally(const std::string& address);

  // The newest service window that is still open, or null.
  GtkWindow* newest() const;
  void closeAll();

 private:
  WebKitNetworkSession* networkSession(const handoff::ServiceWindowSettings& settings);
  GdkDisplay* serviceDisplay();
  void watchNetwork();
  WebKitUserContentManager* userContent();

  GtkApplication* app;
  WebKitNetworkSession* session = nullptr;
  GdkDisplay* display = nullptr;
  bool sharesLauncherDisplay = false;
  gulong networkWatch = 0;
  WebKitUserContentManager* content = nullptr;
  std::vector<std::weak_ptr<WebKitWindow>> windows;
};

}  // namespace torvel::platform::gtk
