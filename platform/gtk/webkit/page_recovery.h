// How a service window gets over what goes wrong with its page: a page of its own when the
// service cannot be reached or does not answer, and a reload when the page's process dies.
#pragma once

#include <glib.h>

#include <deque>
#include <string>

#include "platform/gtk/webkit/window_part.h"

namespace torvel::platform::gtk {

enum class LoadProblem;  // web_policy.h
class ServiceScope;

class PageRecovery : WindowPart {
 public:
  // `scope`: which pages are the service's, and its front-end, where the error page leads back.
  PageRecovery(ServiceWindow& window, const ServiceScope& scope);

  // Loads again what failed, when the network is back, if the window shows the error page.
  void retry();
  // The window has gone from the viewer: nothing is waited for any more.
  void windowClosed() { loadTimer.cancel(); }

 private:
  void onLoadChanged(int event);
  bool onLoadFailed(const char* failingUri, const GError* error);
  void onWebProcessGone(int reason);
  void showErrorPage(LoadProblem problem, const std::string& failingUri, const std::string& detail);

  const ServiceScope& scope;
  Timer loadTimer;
  bool loadTimedOut = false;
  bool errorPagePending = false;
  bool showingErrorPage = false;
  std::string failedAddress;
  std::string tlsFailedAddress;
  std::deque<gint64> crashes;
};

}  // namespace torvel::platform::gtk
