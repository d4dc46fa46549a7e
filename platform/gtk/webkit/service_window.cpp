#include "platform/gtk/webkit/service_window.h"

#include <webkit/webkit.h>

#include <stdexcept>

#include "platform/gtk/wayland.h"
#include "platform/gtk/webkit/dark.h"
#include "platform/gtk/webkit/engine_faults.h"
#include "platform/gtk/webkit/webkit_engine.h"
#include "platform/gtk/x11.h"

namespace torvel::platform::gtk {

namespace {

constexpr GdkRGBA lightBackground{1.0f, 1.0f, 1.0f, 1.0f};
constexpr guint framePoolDelayMs = 100;

ServiceWindow* self(gpointer data) {
  return static_cast<ServiceWindow*>(data);
}

}  // namespace

ServiceWindow::ServiceWindow(WebKitEngine& engine, GtkWindow* window, WebKitWebView* view,
                             ServiceWindowSettings settings, WindowKind kind, bool maximized,
                             bool ownDisplay)
    : engine(engine),
      window(window),
      view(view),
      windowSettings(std::move(settings)),
      windowKind(kind),
      ownDisplay(ownDisplay),
      maximized(maximized),
      pageStart(view),
      navigation(*this, engine, bar, dialogs),
      pageRecovery(*this, engine.content().scope()),
      frozen(*this),
      dialogs(*this),
      bar(*this, dialogs, engine.content().scope()),
      keys(*this, bar, frozen, dialogs, engine.keptState(), mini),
      playback(*this),
      mini(*this) {
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&this->window));
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&this->view));
}

ServiceWindow::~ServiceWindow() {
  if (view) {
    g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }
  if (window) {
    g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }
}

void ServiceWindow::present(Engine::Ready ready) {
  watchLifecycle();
  created = std::move(ready);
  // Answered when the viewer sees the window, which the hand-off's delay counts from: an X
  // window is on screen from its map, a Wayland compositor shows a window only with its first
  // frame, which the page's view takes some hundred milliseconds to draw. Answered in the signal
  // itself: posted, the answer would wait behind the engine's own start-up work, which runs at
  // a higher priority, for a twentieth of a second.
  static constexpr auto shown = +[](gpointer data) {
    if (auto ready = std::exchange(self(data)->created, nullptr)) {
      ready(self(data)->shared_from_this(), {});
    }
  };
  signals.connect(window, "map", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                    if (!onWayland(gtk_widget_get_display(w))) {
                      shown(data);
                      return;
                    }
                    GdkFrameClock* clock =
                        gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(w)));
                    // Only the first frame: the clock paints for as long as the window is up.
                    self(data)->firstFrame.connect(clock, "after-paint",
                                                   G_CALLBACK(+[](GdkFrameClock*, gpointer d) {
                                                     self(d)->firstFrame.disconnectAll();
                                                     shown(d);
                                                   }),
                                                   data);
                  }),
                  this);
  gtk_window_present(window);
}

void ServiceWindow::presentWhenReady() {
  watchLifecycle();
  // With the bar decided: the page that opened it may have filled its empty document, and the
  // viewer must see from the first frame whose it is.
  signals.connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                    ServiceWindow* w = self(data);
                    w->bar.update([weak = w->weak_from_this()] {
                      if (auto shown = weak.lock(); shown && shown->windowWhileOpen()) {
                        gtk_window_present(shown->windowWhileOpen());
                      }
                    });
                  }),
                  this);
}

void ServiceWindow::watchLifecycle() {
  selfWhileOpen = shared_from_this();
  // Looked at a moment after the window's map and after each change of its size (fullscreen):
  // taking the pool costs a few milliseconds, which must not delay the hand-off's count from
  // the window's map. Not when the loop is idle: during a film in a window whose pool is too
  // small it never is, since each frame costs more than it has time for.
  static constexpr auto keepFramePool = +[](gpointer data) {
    if (!engineFaults().framePoolPerFrame) {
      return;
    }
    ServiceWindow* w = self(data);
    w->framePoolTimer.after(framePoolDelayMs, [w] {
      if (GtkWindow* open = w->windowWhileOpen(); open && gtk_widget_get_mapped(GTK_WIDGET(open))) {
        w->framePool.keep(GTK_WIDGET(open));
      }
    });
  };
  // Whether the window is maximized, as the desktop says, not gtk_window_is_maximized(): that
  // answers what the window asked for before it was shown, even where the desktop never
  // maximized it (GTK 4.8 and 4.18 under sway). Not while fullscreen, which the window leaves
  // for its former state: window managers drop the maximized state meanwhile (openbox does).
  // Workaround "desktop-maximized" (engine_faults.cpp).
  static constexpr auto followState = +[](GdkToplevel* toplevel, GParamSpec*, gpointer data) {
    const GdkToplevelState state = gdk_toplevel_get_state(toplevel);
    if (!(state & GDK_TOPLEVEL_STATE_FULLSCREEN)) {
      self(data)->maximized = (state & GDK_TOPLEVEL_STATE_MAXIMIZED) != 0;
    }
  };
  signals.connect(
      window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w));
        self(data)->signals.connect(
            surface, "layout",
            G_CALLBACK(+[](GdkSurface*, int, int, gpointer d) { keepFramePool(d); }), data);
        self(data)->signals.connect(surface, "notify::state", G_CALLBACK(followState), data);
      }),
      this);
  signals.connect(window, "map",
                  G_CALLBACK(+[](GtkWidget*, gpointer data) { keepFramePool(data); }), this);
  signals.connect(window, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                    self(data)->framePoolTimer.cancel();
                    self(data)->framePool.letGo();
                  }),
                  this);
  signals.connect(window, "destroy",
                  G_CALLBACK(+[](GtkWidget*, gpointer data) { self(data)->onDestroyed(); }), this);
  signals.connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                    self(data)->onCloseRequested();
                    return TRUE;
                  }),
                  this);
  // A page's window.close() closes the window, as in a browser.
  signals.connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                    if (GtkWindow* w = self(data)->windowWhileOpen()) {
                      gtk_window_close(w);
                    }
                  }),
                  this);
}

void ServiceWindow::onCloseRequested() {
  if (closed) {
    return;
  }
  // As the viewer leaves it, before it is hidden, which may change its state.
  engine.keptState().keepStateOf(*this);
  // Gone for the viewer at once, and closed for everything that waits on it; the page itself
  // stays a moment longer, so that what it stored last reaches the disk.
  gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
  finishClosing();
  destroyTimer.after(pageSaveMs, [this] {
    if (GtkWindow* w = windowUntilDestroyed()) {
      gtk_window_destroy(w);
    }
  });
}

void ServiceWindow::onDestroyed() {
  destroyed = true;
  destroyTimer.cancel();
  finishClosing();
  // Last: this may delete the adapter.
  auto keep = std::move(selfWhileOpen);
}

void ServiceWindow::finishClosing() {
  if (closed) {
    return;
  }
  closed = true;
  pageRecovery.windowClosed();
  if (auto ready = std::exchange(created, nullptr)) {
    postToLoop([ready] {
      ready(nullptr, std::make_exception_ptr(
                         std::runtime_error("the service window closed before it was shown")));
    });
  }
  for (auto& action : closedActions) {
    postToLoop(std::move(action));
  }
  closedActions.clear();
}

void ServiceWindow::setAppearance(Appearance wanted) {
  if (!windowWhileOpen() || !view) {
    return;
  }
  chosenAppearance = wanted;
  const bool dark = wanted == Appearance::dark;
  if (ownDisplay) {
    // Reaches the page's prefers-color-scheme and the window's theme, not the launcher. Set
    // only when it changes: each change restyles every window on the display.
    GtkSettings* display = gtk_settings_get_for_display(gtk_widget_get_display(GTK_WIDGET(window)));
    gboolean current = FALSE;
    g_object_get(display, "gtk-application-prefer-dark-theme", &current, nullptr);
    if (static_cast<bool>(current) != dark) {
      g_object_set(display, "gtk-application-prefer-dark-theme", dark, nullptr);
    }
  }
  webkit_web_view_set_background_color(view, dark ? &serviceDarkRgba : &lightBackground);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
#ifdef GDK_WINDOWING_X11
  if (surface && GDK_IS_X11_SURFACE(surface)) {
    x11::setThemeVariant(surface, dark);
  }
#endif
}

void ServiceWindow::loadService(std::string_view address) {
  if (windowWhileOpen() && view) {
    navigation.start(address);
    webkit_web_view_load_uri(view, std::string(address).c_str());
  }
}

std::optional<WindowState> ServiceWindow::normalState() const {
  if (!windowUntilDestroyed()) {
    return std::nullopt;
  }
  // Small for a while: the window comes back to the state from before.
  if (auto before = mini.stateBefore()) {
    return before;
  }
  // GTK keeps the default size at the size the window has outside the maximized and fullscreen
  // states, following the desktop's resizes (GTK 4.8 and 4.18, X11 and Wayland alike): the size
  // to come back at. The allocated size is the maximized or fullscreen one there.
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(window, &width, &height);
  if (width <= 0 || height <= 0) {
    return std::nullopt;
  }
  return WindowState{width, height, maximized, 1.0};
}

void ServiceWindow::networkBack() {
  if (windowWhileOpen()) {
    pageRecovery.retry();
  }
}

void ServiceWindow::follow(const ServiceWindow& opener) {
  if (auto look = opener.appearance()) {
    setAppearance(*look);
  }
}

void ServiceWindow::runScriptInEveryWindow(std::string_view source) {
  if (windowWhileOpen() && view) {
    // The service's script, for its pages: in the page shown now if that is one, and kept in
    // the content manager every window shares for the next ones, which a reload, or a window
    // the page opens, would otherwise load without it.
    const PageScript script = handedOverScript(source);
    engine.content().scripts().runNow(view, script);
    engine.content().scripts().add(script);
  }
}

void ServiceWindow::onClosed(std::function<void()> action) {
  if (closed) {
    postToLoop(std::move(action));
  } else {
    closedActions.push_back(std::move(action));
  }
}

}  // namespace torvel::platform::gtk
