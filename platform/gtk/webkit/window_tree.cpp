#include "platform/gtk/webkit/window_tree.h"

#include <webkit/webkit.h>

#include "platform/gtk/webkit/dark.h"
#include "platform/gtk/window_setup.h"

namespace torvel::platform::gtk {

WebKitWebView* newServiceView(WebKitNetworkSession* session, WebKitWebView* related,
                              WebKitUserContentManager* content, bool software) {
  auto* view =
      WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", content, nullptr)
                              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                             "user-content-manager", content, nullptr));
  WebKitSettings* web = webkit_web_view_get_settings(view);
  blockDeveloperTools(G_OBJECT(web));
  // Back and forward with two fingers on a touchpad, as in a browser.
  webkit_settings_set_enable_back_forward_navigation_gestures(web, TRUE);
  if (software) {
    // The engine's own software drawing, not its compositor on a software rasteriser.
    webkit_settings_set_hardware_acceleration_policy(web,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // What the view shows until the page paints, so nothing flashes white.
  webkit_web_view_set_background_color(view, &serviceDarkRgba);
  return view;
}

GtkWindow* newServiceWindow(GtkApplication* app, GdkDisplay* display,
                            const ServiceWindowSettings& settings, const WindowState& start) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_display(window, display);
  gtk_window_set_application(window, app);
  gtk_window_set_title(window, settings.title.c_str());
  // The size the window has when not maximized: leaving the maximized state, it comes back to
  // this one.
  gtk_window_set_default_size(window, start.width, start.height);
  if (start.maximized) {
    gtk_window_maximize(window);
  }
  gtk_widget_add_css_class(GTK_WIDGET(window), "torvel-service");
  blockDeveloperTools(window);
  // A title bar of height 0 means no strip of our own: the window manager's frame is the title
  // bar. Only a non-zero height would ask for a custom one.
  if (settings.titleBarHeight > 0) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_widget_set_size_request(bar, -1, settings.titleBarHeight);
    gtk_window_set_titlebar(window, bar);
  }
  return window;
}

void placeView(GtkWindow* window, WebKitWebView* view, const ServiceWindowSettings& settings) {
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                  gpointer) -> gboolean {
                     for (GList* it = webkit_context_menu_get_items(menu); it;) {
                       auto* item = static_cast<WebKitContextMenuItem*>(it->data);
                       it = it->next;
                       if (webkit_context_menu_item_get_stock_action(item) ==
                           WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
                         webkit_context_menu_remove(menu, item);
                       }
                     }
                     return FALSE;
                   }),
                   nullptr);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_margin_top(column, settings.titleBarTopPadding);
  gtk_widget_set_vexpand(GTK_WIDGET(view), TRUE);
  gtk_box_append(GTK_BOX(column), GTK_WIDGET(view));
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), column);
  gtk_window_set_child(window, overlay);
}

}  // namespace torvel::platform::gtk
