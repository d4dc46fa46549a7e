#include "platform/gtk/webkit/desktop_browser.h"

#include "platform/gtk/report.h"
#include "platform/gtk/webkit/web_policy.h"

namespace torvel::platform::gtk {

void openInDesktopBrowser(GdkDisplay* display, const std::string& address) {
  if (!isWebAddress(address)) {
    return;
  }
  g_autoptr(GAppLaunchContext) context =
      G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  g_app_info_launch_default_for_uri_async(
      address.c_str(), context, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) {
        g_autoptr(GError) error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          // The message may carry the page's address: quoted, it cannot forge log lines.
          g_autofree char* quoted = g_strescape(error->message, nullptr);
          report("cannot open an address in the desktop's browser (\"%s\")", quoted);
        }
      },
      nullptr);
}

}  // namespace torvel::platform::gtk
