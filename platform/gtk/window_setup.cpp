#include "platform/gtk/window_setup.h"

#include <string>

#include "app_id.h"

namespace torvel::platform::gtk {

GdkDisplay* openDisplayAsApplication(const char* name) {
  const char* current = g_get_prgname();
  const std::string was = current ? current : applicationId;
  g_set_prgname(applicationId);
  GdkDisplay* display = gdk_display_open(name);
  g_set_prgname(was.c_str());
  return display;
}

void addCss(GdkDisplay* display, const char* css) {
  g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
  // Workaround "css-from-string" (webkit/engine_faults.cpp).
#if GTK_CHECK_VERSION(4, 12, 0)
  gtk_css_provider_load_from_string(provider, css);
#else
  gtk_css_provider_load_from_data(provider, css, -1);
#endif
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void blockDeveloperTools() {
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

void blockDeveloperTools(GtkWindow* window) {
  g_signal_connect(window, "enable-debugging",
                   G_CALLBACK(+[](GtkWindow* w, gboolean, gpointer) -> gboolean {
                     g_signal_stop_emission_by_name(w, "enable-debugging");
                     return TRUE;
                   }),
                   nullptr);
}

void blockDeveloperTools(GObject* viewSettings) {
  g_object_set(viewSettings, "enable-developer-extras", FALSE, nullptr);
}

}  // namespace torvel::platform::gtk
