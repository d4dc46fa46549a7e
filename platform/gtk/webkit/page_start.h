// Whether a view's page process is past starting up: the view's first load has committed or
// failed, or the process is gone. One rule for every view, the prepared one's and each window's,
// and for Engine::pagesStarted(), which the ending waits on before it closes the pages: a page
// process given up while it starts finds its connections cut and logs criticals. A commit is
// the process's first answer; the rest of the load (the page's own resources, which a slow
// service may take seconds over) is not waited for.
#pragma once

#include <functional>

#include "platform/gtk/glib_handles.h"

typedef struct _WebKitWebView WebKitWebView;

namespace torvel::platform::gtk {

class PageStart {
 public:
  // Watches `view` from its next load on. `onStarted`, if given, runs once, from within the
  // view's signal, when its page process has started.
  explicit PageStart(WebKitWebView* view, std::function<void()> onStarted = nullptr);
  PageStart(const PageStart&) = delete;
  PageStart& operator=(const PageStart&) = delete;

  bool pageStarted() const { return started; }

 private:
  void reached();

  bool started = false;
  std::function<void()> onStarted;
  SignalConnections signals;
};

}  // namespace torvel::platform::gtk
