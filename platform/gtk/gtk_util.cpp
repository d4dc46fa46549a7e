#include "platform/gtk/gtk_util.h"

#include <utility>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#endif

namespace torvel::platform::gtk {

void postToLoop(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void addCss(GdkDisplay* display, const char* css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

SignalConnections::~SignalConnections() {
  for (Connection& c : connections) {
    if (gpointer instance = g_weak_ref_get(&c.instance)) {
      g_signal_handler_disconnect(instance, c.id);
      g_object_unref(instance);
    }
    g_weak_ref_clear(&c.instance);
  }
}

void SignalConnections::connect(gpointer instance, const char* signal, GCallback callback,
                                gpointer data) {
  Connection& c = connections.emplace_back();
  g_weak_ref_init(&c.instance, instance);
  c.id = g_signal_connect(instance, signal, callback, data);
}

void Timer::after(guint delay, std::function<void()> next) {
  cancel();
  work = std::move(next);
  source = g_timeout_add(delay, fire, this);
}

void Timer::soon(int priority, std::function<void()> next) {
  cancel();
  work = std::move(next);
  source = g_idle_add_full(priority, fire, this, nullptr);
}

void Timer::cancel() {
  if (source != 0) {
    g_source_remove(std::exchange(source, 0));
  }
  work = nullptr;
}

gboolean Timer::fire(gpointer data) {
  auto* self = static_cast<Timer*>(data);
  self->source = 0;
  // Taken out first: the work may end the timer's owner, and the timer with it.
  auto run = std::move(self->work);
  run();
  return G_SOURCE_REMOVE;
}

void blockInspector(GtkWindow* window) {
  g_signal_connect(window, "enable-debugging",
                   G_CALLBACK(+[](GtkWindow* w, gboolean, gpointer) -> gboolean {
                     g_signal_stop_emission_by_name(w, "enable-debugging");
                     return TRUE;
                   }),
                   nullptr);
}

bool hasHardwareGl(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    // Mesa's drivers reach the card through DRI3 or DRI2; NVIDIA's through its own GLX.
    // An X server with none of them (Xvfb, Xvnc, Xwayland without a card) leaves
    // OpenGL to software.
    Display* x = gdk_x11_display_get_xdisplay(display);
    int opcode = 0;
    int event = 0;
    int error = 0;
    for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
      if (XQueryExtension(x, extension, &opcode, &event, &error)) {
        return true;
      }
    }
    return false;
  }
#endif
  // Elsewhere the toolkit's own choice stands.
  (void)display;
  return true;
}

}  // namespace torvel::platform::gtk
