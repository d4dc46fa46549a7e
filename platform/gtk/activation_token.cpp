#include "platform/gtk/activation_token.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

namespace torvel::platform::gtk {

void forwardActivationToken(GApplication* app) {
  static gchar* token = nullptr;
  const char* given = g_getenv("XDG_ACTIVATION_TOKEN");
  if (!given || !*given || !g_utf8_validate(given, -1, nullptr) || token) {
    return;
  }
  token = g_strdup(given);
  // Used once: not for the programs started from here.
  g_unsetenv("XDG_ACTIVATION_TOKEN");
#ifdef GDK_WINDOWING_WAYLAND
  if (GdkDisplay* display = gdk_display_get_default(); GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token);
  }
#endif
  // Added after what GTK adds: a DESKTOP_STARTUP_ID it found comes first, and is the one read.
  static void (*toolkits)(GApplication*, GVariantBuilder*) = nullptr;
  GApplicationClass* klass = G_APPLICATION_GET_CLASS(app);
  toolkits = klass->add_platform_data;
  klass->add_platform_data = [](GApplication* a, GVariantBuilder* data) {
    if (toolkits) {
      toolkits(a, data);
    }
    g_variant_builder_add(data, "{sv}", "desktop-startup-id", g_variant_new_string(token));
  };
}

}  // namespace torvel::platform::gtk
