// Where a service window's pages may go: what they may navigate to, which popups open as
// service windows and which go to the desktop's browser, and what they may ask for.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/gtk/webkit/web_policy.h"
#include "platform/gtk/webkit/window_part.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;

namespace torvel::platform::gtk {

class PageDialogs;
class SiteBar;
class WebKitEngine;

class Navigation : WindowPart {
 public:
  // `engine` makes the popups and holds what windows share; `bar` says whose the document shown
  // is; `dialogs` asks the viewer before a form goes in the clear.
  Navigation(ServiceWindow& window, WebKitEngine& engine, const SiteBar& bar, PageDialogs& dialogs);

  // The window's first load: `home` is the service, and so is wherever it ends up after
  // redirects.
  void start(std::string_view home);

 private:
  bool decide(WebKitPolicyDecision* decision, int type);
  WebKitWebView* openPopup(WebKitNavigationAction* action);
  void openServiceWindow(const std::string& address);
  // Whether the viewer's latest click or key press in this window is still unspent on a new
  // window or a hand-over to the browser, which it then pays for.
  bool spendInput();

  WebKitEngine& engine;
  const SiteBar& bar;
  PageDialogs& dialogs;
  bool awaitingLanding = false;
  // Clicks and key presses in the page so far, and how many of them had been made when the last
  // new window or hand-over was paid for, or when a refused one was last said.
  unsigned inputs = 0;
  unsigned spentAt = 0;
  unsigned refusalSaidAt = 0;
};

}  // namespace torvel::platform::gtk
