#include "platform/gtk/webkit/navigation.h"

#include <webkit/webkit.h>

#include <string>

#include "platform/gtk/webkit/service_window.h"
#include "platform/gtk/webkit/web_policy.h"
#include "platform/gtk/webkit/webkit_engine.h"

namespace torvel::platform::gtk {

namespace {

std::string targetOf(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
  return target ? target : "";
}

}  // namespace

Navigation::Navigation(ServiceWindow& window, WebKitEngine& engine)
    : WindowPart(window), engine(engine) {
  WebKitWebView* view = window.webView();
  signals.connect(
      view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
        return GTK_WIDGET(static_cast<Navigation*>(data)->openPopup(action));
      }),
      this);

  signals.connect(view, "decide-policy",
                  G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) -> gboolean {
                    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                      return FALSE;
                    }
                    WebKitNavigationAction* action =
                        webkit_navigation_policy_decision_get_navigation_action(
                            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                    if (isNavigable(targetOf(action))) {
                      return FALSE;
                    }
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                  }),
                  this);

  // Camera, microphone, location and notifications are not needed to watch, and a prompt
  // inside a video window is easy to accept by mistake: every request is refused.
  signals.connect(
      view, "permission-request",
      G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
        webkit_permission_request_deny(request);
        return TRUE;
      }),
      this);
}

WebKitWebView* Navigation::openPopup(WebKitNavigationAction* action) {
  const std::string address = targetOf(action);
  // A blank popup is the service's own: it is filled in by the page that opened it, as
  // payment and sign-in flows do.
  const bool blank = address.empty() || address == "about:blank";
  if (!blank && !sameOrigin(address, window.home())) {
    engine.openExternally(address);
    return nullptr;
  }
  auto popup = engine.makeWindow(window.settings(), window.webView());
  popup->setHome(window.home());
  if (auto appearance = window.appearance()) {
    popup->setAppearance(*appearance);
  }
  popup->openWhenReady();
  return popup->webView();
}

}  // namespace torvel::platform::gtk
