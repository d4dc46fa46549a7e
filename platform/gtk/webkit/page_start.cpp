#include "platform/gtk/webkit/page_start.h"

#include <webkit/webkit.h>

#include <utility>

namespace torvel::platform::gtk {

PageStart::PageStart(WebKitWebView* view, std::function<void()> onStarted)
    : onStarted(std::move(onStarted)) {
  signals.connect(view, "load-changed",
                  G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                    if (event == WEBKIT_LOAD_COMMITTED) {
                      static_cast<PageStart*>(data)->reached();
                    }
                  }),
                  this);
  // Connected before the window's parts, so that a part that handles the failure (and stops the
  // signal there) does not keep it from here.
  signals.connect(view, "load-failed",
                  G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char*, GError*,
                                 gpointer data) -> gboolean {
                    static_cast<PageStart*>(data)->reached();
                    return FALSE;
                  }),
                  this);
  signals.connect(view, "web-process-terminated",
                  G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                    static_cast<PageStart*>(data)->reached();
                  }),
                  this);
}

void PageStart::reached() {
  if (started) {
    return;
  }
  started = true;
  signals.disconnectAll();
  if (auto then = std::exchange(onStarted, nullptr)) {
    then();
  }
}

}  // namespace torvel::platform::gtk
