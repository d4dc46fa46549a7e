// The slim bar above a service window's page while the page is another site's: a sign-in or
// payment provider the service sent the viewer to, say. It names the site and whether the
// connection is secure, so that no other site passes for the service in a window without an
// address bar, and its button takes the viewer back to the service. The page gives up the
// bar's height; nothing of it is covered.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/gtk/webkit/window_part.h"

namespace torvel::platform::gtk {

class PageDialogs;
class ServiceScope;

class SiteBar : WindowPart {
 public:
  // The window's view must already sit in a vertical box: the bar goes above it. Its button
  // leaves the page through `dialogs` for the front-end of `scope`, whose sites have no bar.
  SiteBar(ServiceWindow& window, PageDialogs& dialogs, const ServiceScope& scope);
  ~SiteBar();
  SiteBar(const SiteBar&) = delete;
  SiteBar& operator=(const SiteBar&) = delete;

  // Moves the keyboard focus to the button, when the bar is shown.
  void focus();
  // Decides the bar for the document shown, then runs `decided`: at once, or, for an empty
  // document, once its page has said whose it is.
  void update(std::function<void()> decided = nullptr);
  // Whose the document shown is: its address, or an empty document's origin once known.
  const std::string& document() const { return shown; }

 private:
  void show(const std::string& whose);
  bool isSecure(const std::string& whose) const;
  void followZoom();

  PageDialogs& dialogs;
  const ServiceScope& scope;
  std::string shown;
  // Whether the page shown loaded something without encryption since it was committed.
  bool insecureContent = false;
  // Asks an empty document's origin; cancelled when the bar goes. Only the latest answer counts.
  GCancellable* asking = g_cancellable_new();
  unsigned asked = 0;
  GtkWidget* bar = nullptr;
  GtkWidget* host = nullptr;
  GtkWidget* security = nullptr;
  GtkWidget* back = nullptr;
};

}  // namespace torvel::platform::gtk
