// The view prepared ahead of the first service window: a view on an empty page, whose load
// starts the engine's network process and a page process for the first window's view to share.
#pragma once

#include <optional>

#include "platform/gtk/glib_handles.h"
#include "platform/gtk/webkit/page_start.h"
#include "platform/web_view_window.h"

typedef struct _WebKitWebView WebKitWebView;

namespace torvel::platform::gtk {

class PreparedView {
 public:
  PreparedView() = default;
  ~PreparedView() { drop(); }
  PreparedView(const PreparedView&) = delete;
  PreparedView& operator=(const PreparedView&) = delete;

  // Starts the engine on `view`, a new view made for `settings`, which this takes.
  void prepare(WebKitWebView* view, const ServiceWindowSettings& settings);
  // Whether a view is prepared, or kept until its page process has started.
  bool exists() const { return view != nullptr; }
  // The view a new window with `settings` shares its page process with: the prepared one, if it
  // was made for those settings and no window has had it; else null.
  WebKitWebView* shareableFor(const ServiceWindowSettings& settings) const;
  // A window has been made: the prepared view is let go, once its page process has started.
  void windowMade();
  // Whether its page process is past starting up (page_start.h); true when there is none.
  bool pageStarted() const { return !view || (start && start->pageStarted()); }
  // Lets go of the view at once.
  void drop();

 private:
  void onStarted();

  WebKitWebView* view = nullptr;
  ServiceWindowSettings settings;
  // Whether a window has had it: it is kept until its process has started.
  bool used = false;
  std::optional<PageStart> start;
  Timer dropTimer;
};

}  // namespace torvel::platform::gtk
