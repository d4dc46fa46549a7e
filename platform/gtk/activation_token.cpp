#include "platform/gtk/activation_token.h"

#include <utility>

#include "platform/gtk/wayland.h"

namespace torvel::platform::gtk {

namespace {

// The token this process was started with, until its first window has it.
gchar* token = nullptr;
bool firstWindowShown = false;
// The token, or X11 startup id, of the latest start handed to this instance, until a window has
// it.
gchar* handedOver = nullptr;

// GTK 4.10 and later hand a token that comes with an activation only to windows that are given
// it; GTK 4.8 puts it on the default display, whose windows need not be the one the activation
// brings forward (the service windows have a display connection of their own). Either way it is
// kept here for the window that activation brings forward. Workaround "gtk48-token"
// (webkit/engine_faults.cpp).
void keepHandedOverTokens(GApplication* app) {
  static void (*toolkits)(GApplication*, GVariant*) = nullptr;
  GApplicationClass* klass = G_APPLICATION_GET_CLASS(app);
  toolkits = klass->before_emit;
  klass->before_emit = [](GApplication* a, GVariant* data) {
    const char* given = nullptr;
    if (!g_variant_lookup(data, "activation-token", "&s", &given)) {
      g_variant_lookup(data, "desktop-startup-id", "&s", &given);
    }
    g_free(std::exchange(handedOver, nullptr));
    if (given && *given && g_utf8_validate(given, -1, nullptr)) {
      handedOver = g_strdup(given);
    }
    if (toolkits) {
      toolkits(a, data);
    }
  };
}

}  // namespace

void bringForward(GtkWindow* window) {
  // Under X11 the window takes the time of the click that started the program from it, which a
  // window manager that keeps focus from being stolen goes by; under Wayland the token.
  g_autofree gchar* given = std::exchange(handedOver, nullptr);
  if (given) {
    gtk_window_set_startup_id(window, given);
  }
  gtk_window_present(window);
}

void forwardActivationToken(GApplication* app) {
  keepHandedOverTokens(app);
  const char* given = g_getenv("XDG_ACTIVATION_TOKEN");
  if (!given || !*given || !g_utf8_validate(given, -1, nullptr) || token) {
    return;
  }
  token = g_strdup(given);
  // Used once: not for the programs started from here.
  g_unsetenv("XDG_ACTIVATION_TOKEN");
#if !GTK_CHECK_VERSION(4, 10, 0) && defined(GDK_WINDOWING_WAYLAND)
  // GTK 4.8 hands the display's startup id to the first window it presents.
  if (GdkDisplay* display = gdk_display_get_default(); onWayland(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token);
  }
#endif
  // Added after what GTK adds: a DESKTOP_STARTUP_ID it found comes first, and is the one read.
  // GTK 4.10 and later read "activation-token" first, 4.8 only "desktop-startup-id".
  static void (*toolkits)(GApplication*, GVariantBuilder*) = nullptr;
  GApplicationClass* klass = G_APPLICATION_GET_CLASS(app);
  toolkits = klass->add_platform_data;
  klass->add_platform_data = [](GApplication* a, GVariantBuilder* data) {
    if (toolkits) {
      toolkits(a, data);
    }
    g_variant_builder_add(data, "{sv}", "activation-token", g_variant_new_string(token));
    g_variant_builder_add(data, "{sv}", "desktop-startup-id", g_variant_new_string(token));
  };
}

void useActivationToken(GtkWindow* first) {
  if (std::exchange(firstWindowShown, true)) {
    return;
  }
#if GTK_CHECK_VERSION(4, 10, 0)
  if (token) {
    gtk_window_set_startup_id(first, token);
  }
#else
  (void)first;
#endif
}

}  // namespace torvel::platform::gtk
