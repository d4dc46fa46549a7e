#include "platform/gtk/webkit/navigation.h"

#include <webkit/webkit.h>

#include <string>

#include "platform/gtk/report.h"
#include "platform/gtk/webkit/desktop_browser.h"
#include "platform/gtk/webkit/page_dialogs.h"
#include "platform/gtk/webkit/service_window.h"
#include "platform/gtk/webkit/site_bar.h"
#include "platform/gtk/webkit/webkit_engine.h"

namespace torvel::platform::gtk {

namespace {

std::string targetOf(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
  return target ? target : "";
}

Navigation* self(gpointer data) {
  return static_cast<Navigation*>(data);
}

// Autoplay with sound is for the service's own pages: a trailer or the next episode starts as
// the viewer expects, and no other site gets to make noise on its own.
void useWithAutoplay(WebKitPolicyDecision* decision, bool service) {
  g_autoptr(WebKitWebsitePolicies) policies = webkit_website_policies_new_with_policies(
      "autoplay", service ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr);
  webkit_policy_decision_use_with_policies(decision, policies);
}

}  // namespace

Navigation::Navigation(ServiceWindow& window, WebKitEngine& engine, const SiteBar& bar,
                       PageDialogs& dialogs)
    : WindowPart(window), engine(engine), bar(bar), dialogs(dialogs) {
  WebKitWebView* view = window.webView();
  signals.connect(
      view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
        return GTK_WIDGET(self(data)->openPopup(action));
      }),
      this);
  signals.connect(
      view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer data) -> gboolean { return self(data)->decide(decision, type); }),
      this);

  // Every press the viewer makes in the page, seen before the page sees it and never kept from
  // it: what pays for the page's next new window or hand-over to the browser.
  GtkEventController* presses = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(presses, GTK_PHASE_CAPTURE);
  g_signal_connect(
      presses, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
        const GdkEventType type = gdk_event_get_event_type(event);
        if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS || type == GDK_TOUCH_BEGIN) {
          ++self(data)->inputs;
        }
        return FALSE;
      }),
      this);
  gtk_widget_add_controller(GTK_WIDGET(view), presses);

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

void Navigation::start(std::string_view home) {
  engine.content().serve(home);
  awaitingLanding = true;
}

bool Navigation::decide(WebKitPolicyDecision* decision, int type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // The first page the front-end answered with, after its redirects.
    if (awaitingLanding && webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      awaitingLanding = false;
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      engine.content().landed(webkit_uri_request_get_uri(request));
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // New windows are decided when the engine asks for one.
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string target = targetOf(action);
  auto start = NavigationStart::other;
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action) &&
      !webkit_navigation_action_is_redirect(action)) {
    if (webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE ||
        (webkit_navigation_action_get_modifiers(action) & GDK_CONTROL_MASK)) {
      start = NavigationStart::newWindow;
    } else if (engine.linkClicks().take(target)) {
      start = NavigationStart::linkInPage;
    }
  }
  switch (decideNavigation(engine.content().scope(), target, start, bar.document())) {
    case NavigationVerdict::stay: {
      const bool service = engine.content().scope().contains(target);
      const auto type = webkit_navigation_action_get_navigation_type(action);
      const char* shown = webkit_web_view_get_uri(window.webView());
      if ((type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
           type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED) &&
          shown && sendsInTheClear(shown, target)) {
        dialogs.askBeforeSendingInTheClear(decision, target, [service](WebKitPolicyDecision* held) {
          useWithAutoplay(held, service);
        });
        return TRUE;
      }
      useWithAutoplay(decision, service);
      return TRUE;
    }
    case NavigationVerdict::serviceWindow:
      webkit_policy_decision_ignore(decision);
      if (spendInput()) {
        openServiceWindow(target);
      }
      return TRUE;
    case NavigationVerdict::desktopBrowser:
      webkit_policy_decision_ignore(decision);
      if (spendInput()) {
        openInDesktopBrowser(engine.display().get(), target);
      }
      return TRUE;
    case NavigationVerdict::refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

WebKitWebView* Navigation::openPopup(WebKitNavigationAction* action) {
  const std::string address = targetOf(action);
  switch (decideNavigation(engine.content().scope(), address, NavigationStart::newWindow)) {
    case NavigationVerdict::serviceWindow:
      if (!spendInput()) {
        return nullptr;
      }
      break;
    case NavigationVerdict::desktopBrowser:
      if (spendInput()) {
        openInDesktopBrowser(engine.display().get(), address);
      }
      return nullptr;
    default:
      return nullptr;
  }
  // Related to this view, so that the page that opened it can reach it, as payment and
  // sign-in flows do.
  auto popup = engine.makeWindow(window.settings(), window.webView(), WindowKind::openedByPage);
  popup->follow(window);
  popup->presentWhenReady();
  return popup->webView();
}

// As browsers do, a page gets one new window, or one hand-over to the desktop's browser, per
// click or key press of the viewer's: the engine lets a page that was clicked call
// window.open() as often as it likes, and a page could otherwise fill the screen with windows
// or start the browser hundreds of times from one click.
bool Navigation::spendInput() {
  if (inputs != spentAt) {
    spentAt = inputs;
    return true;
  }
  if (refusalSaidAt != inputs) {
    refusalSaidAt = inputs;
    report(
        "a page asked for more than one new window for one click or key press; only the first "
        "was opened");
  }
  return false;
}

void Navigation::openServiceWindow(const std::string& address) {
  auto opened = engine.makeWindow(window.settings(), nullptr, WindowKind::openedByViewer);
  opened->follow(window);
  opened->present(nullptr);
  if (WebKitWebView* view = opened->webView()) {
    webkit_web_view_load_uri(view, address.c_str());
  }
}

}  // namespace torvel::platform::gtk
