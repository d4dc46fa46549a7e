// Service windows: GTK windows hosting a WebKitGTK web view.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/web_view_window.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;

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

  // The newest service window that is still open, or null.
  GtkWindow* newest() const;
  void closeAll();

 private:
  WebKitNetworkSession* networkSession(const handoff::ServiceWindowSettings& settings);
  GdkDisplay* serviceDisplay();

  GtkApplication* app;
  WebKitNetworkSession* session = nullptr;
  GdkDisplay* display = nullptr;
  bool sharesLauncherDisplay = false;
  std::vector<std::weak_ptr<WebKitWindow>> windows;
};

}  // namespace torvel::platform::gtk
