// What the browser-engine module offers the host. The engine is large: the host loads the
// module on the first activation only, so the launcher starts and rests without it.
#pragma once

#include <gtk/gtk.h>

#include <exception>
#include <functional>
#include <memory>

#include "handoff/service_window_settings.h"
#include "platform/web_view_window.h"

namespace torvel::platform::gtk {

class ServiceWindowMaker {
 public:
  using Ready = std::function<void(std::shared_ptr<WebViewWindow>, std::exception_ptr)>;

  virtual ~ServiceWindowMaker() = default;
  // Opens a window; `ready` runs once, from the main loop, with its handle when it is shown,
  // or with the error that kept it from being shown.
  virtual void create(const handoff::ServiceWindowSettings& settings, Ready ready) = 0;
  // The newest service window that is still open, or null.
  virtual GtkWindow* newest() const = 0;
  virtual void closeAll() = 0;
};

}  // namespace torvel::platform::gtk

// The module's one entry point, looked up by name.
#define TORVEL_MAKER_SYMBOL "torvel_make_service_window_maker"
extern "C" {
typedef torvel::platform::gtk::ServiceWindowMaker* (*TorvelMakeServiceWindowMaker)(
    GtkApplication* app);
}
