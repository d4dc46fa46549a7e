#include "platform/gtk/webkit/prepared_view.h"

#include <webkit/webkit.h>

namespace torvel::platform::gtk {

void PreparedView::prepare(WebKitWebView* made, const ServiceWindowSettings& madeFor) {
  drop();
  view = WEBKIT_WEB_VIEW(g_object_ref_sink(made));
  settings = madeFor;
  used = false;
  start.emplace(view, [this] { onStarted(); });
  // The engine starts its page process, and its network process, with the first load; an
  // empty page needs neither the network nor the service.
  webkit_web_view_load_uri(view, "about:blank");
}

WebKitWebView* PreparedView::shareableFor(const ServiceWindowSettings& wanted) const {
  return view && !used && settings == wanted ? view : nullptr;
}

void PreparedView::onStarted() {
  if (used) {
    // Not from within the view's own signal.
    dropTimer.soon(G_PRIORITY_DEFAULT, [this] { drop(); });
  }
}

void PreparedView::windowMade() {
  if (!view) {
    return;
  }
  used = true;
  // Let go of it only once its process is past starting up: given up half-way (the first window
  // may close at once, or go to a process of its own), the process would find its connections
  // cut and log criticals.
  if (pageStarted()) {
    drop();
  }
}

void PreparedView::drop() {
  dropTimer.cancel();
  start.reset();
  g_clear_object(&view);
}

}  // namespace torvel::platform::gtk
