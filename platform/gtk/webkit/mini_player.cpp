#include "platform/gtk/webkit/mini_player.h"

#include <webkit/webkit.h>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "platform/gtk/webkit/service_window.h"
#include "platform/gtk/x11.h"

namespace torvel::platform::gtk {

namespace {

MiniPlayer* self(gpointer data) {
  return static_cast<MiniPlayer*>(data);
}

// Every window's mini player: the pages' requests reach one handler for them all.
std::vector<MiniPlayer*>& players() {
  static std::vector<MiniPlayer*> all;
  return all;
}

// Within this of the mini window's edge a drag resizes it rather than moving it: it has no
// frame of its own to take hold of.
constexpr double resizeEdge = 12;

#ifdef GDK_WINDOWING_X11
GdkSurface* x11Surface(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface && GDK_IS_X11_SURFACE(surface) ? surface : nullptr;
}

// Asks the window manager to keep `surface` above the others, or no longer (EWMH's
// _NET_WM_STATE request, which only the root window's manager acts on).
void keepAbove(GdkSurface* surface, bool above) {
  Display* display = x11::xlibDisplay(gdk_surface_get_display(surface));
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = x11::xid(surface);
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = above ? 1 : 0;
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False));
  event.xclient.data.l[2] = 0;
  // From an application, not a pager.
  event.xclient.data.l[3] = 1;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

// The window's shape for the window manager's resizes (WM_NORMAL_HINTS' aspect), or none. GTK
// writes those hints anew as it lays the window out, so this is asked again after each layout;
// it changes the property only when the aspect differs.
void keepAspect(GdkSurface* surface, int width, int height) {
  Display* display = x11::xlibDisplay(gdk_surface_get_display(surface));
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(display, x11::xid(surface), &hints, &supplied);
  const bool has = (hints.flags & PAspect) != 0;
  if (width > 0 ? has && hints.min_aspect.x == width && hints.min_aspect.y == height &&
                      hints.max_aspect.x == width && hints.max_aspect.y == height
                : !has) {
    return;
  }
  if (width > 0) {
    hints.flags |= PAspect;
    hints.min_aspect.x = hints.max_aspect.x = width;
    hints.min_aspect.y = hints.max_aspect.y = height;
  } else {
    hints.flags &= ~PAspect;
  }
  XSetWMNormalHints(display, x11::xid(surface), &hints);
  XFlush(display);
}

// Where the window manager's frame around `surface` is on the screen.
std::optional<ScreenRect> frameOf(GdkSurface* surface) {
  Display* display = x11::xlibDisplay(gdk_surface_get_display(surface));
  ::Window frame = x11::xid(surface);
  for (;;) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, frame, &root, &parent, &children, &count)) {
      return std::nullopt;
    }
    if (children) {
      XFree(children);
    }
    if (parent == root || parent == 0) {
      break;
    }
    frame = parent;
  }
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, frame, &attributes)) {
    return std::nullopt;
  }
  return ScreenRect{attributes.x, attributes.y, attributes.width, attributes.height};
}

// Moves the window's frame to `x`, `y`: GTK 4 has no call for it. The window's gravity (GTK's
// north-west) makes it the frame's corner, as window managers take a client's request.
void moveTo(GdkSurface* surface, int x, int y) {
  Display* display = x11::xlibDisplay(gdk_surface_get_display(surface));
  XMoveWindow(display, x11::xid(surface), x, y);
  XFlush(display);
}
#endif

}  // namespace

ScriptReceiver miniPlayerReceiver() {
  return {"torvelMini", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer) {
            if (!jsc_value_is_string(value)) {
              return;
            }
            g_autofree char* token = jsc_value_to_string(value);
            for (MiniPlayer* player : players()) {
              player->claim(token);
            }
          }),
          nullptr};
}

MiniPlayer::MiniPlayer(ServiceWindow& window) : WindowPart(window) {
  players().push_back(this);
  GtkWindow* w = window.windowUntilDestroyed();
  WebKitWebView* view = window.webView();
  // Closed from the desktop (its button, Alt+F4): the film goes back to the window, which
  // stays. Connected ahead of the window's own handler, which would close it.
  signals.connect(w, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                    if (!self(data)->mini()) {
                      return FALSE;
                    }
                    self(data)->leave();
                    return TRUE;
                  }),
                  this);
  // Another page, or none: the video shown is going.
  signals.connect(view, "load-changed",
                  G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                    if (event == WEBKIT_LOAD_STARTED) {
                      self(data)->leave();
                    }
                  }),
                  this);
  signals.connect(view, "web-process-terminated",
                  G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                    self(data)->leave();
                  }),
                  this);
  signals.connect(w, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                    self(data)->signals.connect(
                        gtk_native_get_surface(GTK_NATIVE(widget)), "layout",
                        G_CALLBACK(+[](GdkSurface*, int, int, gpointer d) { self(d)->onLayout(); }),
                        data);
                  }),
                  this);

  // Escape, only while mini: elsewhere it is the page's.
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_shortcut_trigger_parse_string("Escape"),
                       gtk_callback_action_new(
                           +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
                             if (!self(data)->mini()) {
                               return FALSE;
                             }
                             self(data)->leave();
                             return TRUE;
                           },
                           this, nullptr)));
  // A drag moves the undecorated window, or near its edges resizes it; a double click brings
  // it back. A single click stays the page's (a player's play and pause).
  GtkGesture* drag = gtk_gesture_drag_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drag), GTK_PHASE_CAPTURE);
  signals.connect(drag, "drag-update",
                  G_CALLBACK(+[](GtkGestureDrag* gesture, double dx, double dy, gpointer data) {
                    self(data)->onDrag(gesture, dx, dy);
                  }),
                  this);
  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
  signals.connect(
      click, "pressed",
      G_CALLBACK(+[](GtkGestureClick* gesture, int presses, double, double, gpointer data) {
        if (presses == 2 && self(data)->mini()) {
          gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
          self(data)->leave();
        }
      }),
      this);
  // Their handlers point here: they go with this.
  for (GtkEventController* controller :
       {keys, GTK_EVENT_CONTROLLER(drag), GTK_EVENT_CONTROLLER(click)}) {
    controllers.add(GTK_WIDGET(w), controller);
  }
}

MiniPlayer::~MiniPlayer() {
  std::erase(players(), this);
  g_cancellable_cancel(calls);
  g_object_unref(calls);
}

std::optional<WindowState> MiniPlayer::stateBefore() const {
  if (!before) {
    return std::nullopt;
  }
  return before->state;
}

void MiniPlayer::toggle() {
  if (mini()) {
    leave();
  } else {
    call("return globalThis.torvelMini ? torvelMini.choose() : null;", nullptr,
         &MiniPlayer::chosen);
  }
}

void MiniPlayer::claim(const std::string& token) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "token", g_variant_new_string(token.c_str()));
  call("return globalThis.torvelMini ? torvelMini.claim(token) : null;",
       g_variant_builder_end(&arguments), &MiniPlayer::claimed);
}

void MiniPlayer::call(const char* body, GVariant* arguments,
                      void (MiniPlayer::*answer)(JSCValue*)) {
  WebKitWebView* view = window.webView();
  if (!view || !window.windowWhileOpen()) {
    if (arguments) {
      g_variant_unref(g_variant_ref_sink(arguments));
    }
    return;
  }
  struct Call {
    MiniPlayer* player;
    void (MiniPlayer::*answer)(JSCValue*);
  };
  webkit_web_view_call_async_javascript_function(
      view, body, -1, arguments, programWorld, nullptr, calls,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        // Cancelled: the player has gone.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && value && call->answer) {
          (call->player->*call->answer)(value);
        }
        delete call;
      },
      new Call{this, answer});
}

namespace {

int arrayInt(JSCValue* array, unsigned index) {
  g_autoptr(JSCValue) item = jsc_value_object_get_property_at_index(array, index);
  return jsc_value_is_number(item) ? jsc_value_to_int32(item) : 0;
}

}  // namespace

void MiniPlayer::chosen(JSCValue* answer) {
  if (jsc_value_is_array(answer)) {
    enter(arrayInt(answer, 0), arrayInt(answer, 1));
  }
}

void MiniPlayer::claimed(JSCValue* answer) {
  if (!jsc_value_is_array(answer)) {
    return;
  }
  g_autoptr(JSCValue) action = jsc_value_object_get_property_at_index(answer, 0);
  g_autofree char* what = jsc_value_to_string(action);
  if (g_strcmp0(what, "enter") == 0) {
    enter(arrayInt(answer, 1), arrayInt(answer, 2));
  } else {
    leave();
  }
}

void MiniPlayer::shown(JSCValue* answer) {
  // The video went while the window was made small.
  if (!jsc_value_to_boolean(answer)) {
    leave();
  }
}

void MiniPlayer::enter(int videoWidth, int videoHeight) {
  GtkWindow* w = window.windowWhileOpen();
  WebKitWebView* view = window.webView();
  GdkSurface* surface = w ? gtk_native_get_surface(GTK_NATIVE(w)) : nullptr;
  if (!surface || !view) {
    return;
  }
  if (!before) {
    const std::optional<WindowState> state = window.normalState();
    if (!state) {
      return;
    }
    Before kept{*state, gtk_window_is_fullscreen(w) != FALSE, std::nullopt};
#ifdef GDK_WINDOWING_X11
    if (GdkSurface* x = x11Surface(w); x && !kept.fullscreen && !state->maximized) {
      kept.frame = frameOf(x);
    }
#endif
    before = kept;
    if (kept.fullscreen) {
      // A page's own fullscreen ends with the window's, so that its player knows.
      runPageScript(view, PageScriptName::leaveFullscreen);
      gtk_window_unfullscreen(w);
    }
    gtk_window_unmaximize(w);
    gtk_window_set_decorated(w, FALSE);
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  GdkRectangle area{0, 0, 1280, 720};
  if (monitor) {
    gdk_monitor_get_geometry(monitor, &area);
#ifdef GDK_WINDOWING_X11
    if (x11Surface(w)) {
      area = x11::workArea(monitor);
    }
#endif
  }
  place = miniPlayerPlace({area.x, area.y, area.width, area.height}, videoWidth, videoHeight);
  placed = false;
  sizeAsks = 0;
  g_debug("Mini player: %d x %d at %d, %d", place.width, place.height, place.x, place.y);
  gtk_window_set_default_size(w, place.width, place.height);
#ifdef GDK_WINDOWING_X11
  if (GdkSurface* x = x11Surface(w)) {
    keepAbove(x, true);
  }
#endif
  onLayout();
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  const double zoom = webkit_web_view_get_zoom_level(view);
  g_variant_builder_add(&arguments, "{sv}", "width",
                        g_variant_new_int32(static_cast<int>(std::lround(place.width / zoom))));
  g_variant_builder_add(&arguments, "{sv}", "height",
                        g_variant_new_int32(static_cast<int>(std::lround(place.height / zoom))));
  call("return globalThis.torvelMini ? torvelMini.show(width, height) : false;",
       g_variant_builder_end(&arguments), &MiniPlayer::shown);
}

void MiniPlayer::onLayout() {
  GtkWindow* w = window.windowWhileOpen();
  GdkSurface* surface = w ? gtk_native_get_surface(GTK_NATIVE(w)) : nullptr;
  if (!before || !surface) {
    return;
  }
  const GdkToplevelState state = gdk_toplevel_get_state(GDK_TOPLEVEL(surface));
  const bool free = !(state & (GDK_TOPLEVEL_STATE_MAXIMIZED | GDK_TOPLEVEL_STATE_FULLSCREEN));
  const bool sized = gdk_surface_get_width(surface) == place.width &&
                     gdk_surface_get_height(surface) == place.height;
  // Out of the maximized or fullscreen state, the window manager gives the window back its
  // size from before, which GTK then takes for its own (openbox does): asked again, a few
  // times at most for a desktop that will not have it.
  if (free && !sized && sizeAsks < 3) {
    ++sizeAsks;
    gtk_window_set_default_size(w, place.width, place.height);
  }
#ifdef GDK_WINDOWING_X11
  if (GdkSurface* x = x11Surface(w)) {
    keepAspect(x, place.width, place.height);
    // Once it has its small size, out of any maximized or fullscreen state, which would put
    // it back where it was.
    if (!placed && free && sized) {
      placed = true;
      moveTo(x, place.x, place.y);
    }
  }
#endif
}

void MiniPlayer::leave() {
  if (!before) {
    return;
  }
  const Before was = *std::exchange(before, std::nullopt);
  g_debug("Mini player: back to %d x %d%s%s", was.state.width, was.state.height,
          was.state.maximized ? ", maximized" : "", was.fullscreen ? ", fullscreen" : "");
  call("return globalThis.torvelMini ? torvelMini.hide() : false;", nullptr, nullptr);
  GtkWindow* w = window.windowWhileOpen();
  if (!w) {
    return;
  }
#ifdef GDK_WINDOWING_X11
  if (GdkSurface* x = x11Surface(w)) {
    keepAbove(x, false);
    keepAspect(x, 0, 0);
  }
#endif
  gtk_window_set_decorated(w, TRUE);
  gtk_window_set_default_size(w, was.state.width, was.state.height);
  if (was.state.maximized) {
    gtk_window_maximize(w);
  }
  if (was.fullscreen) {
    gtk_window_fullscreen(w);
  }
#ifdef GDK_WINDOWING_X11
  if (GdkSurface* x = x11Surface(w); x && was.frame) {
    moveTo(x, was.frame->x, was.frame->y);
  }
#endif
}

void MiniPlayer::onDrag(GtkGestureDrag* drag, double dx, double dy) {
  GtkWindow* w = window.windowWhileOpen();
  GtkGesture* gesture = GTK_GESTURE(drag);
  if (!mini() || !w) {
    gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_DENIED);
    return;
  }
  if (!gtk_drag_check_threshold(GTK_WIDGET(w), 0, 0, static_cast<int>(dx), static_cast<int>(dy))) {
    return;
  }
  double x = 0;
  double y = 0;
  gtk_gesture_drag_get_start_point(drag, &x, &y);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w));
  GdkDevice* device = gtk_gesture_get_device(gesture);
  const guint32 time = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(drag));
  gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_CLAIMED);
  // Its edges and corners resize it; anywhere else moves it.
  static constexpr std::optional<GdkSurfaceEdge> edges[3][3] = {
      {GDK_SURFACE_EDGE_NORTH_WEST, GDK_SURFACE_EDGE_NORTH, GDK_SURFACE_EDGE_NORTH_EAST},
      {GDK_SURFACE_EDGE_WEST, std::nullopt, GDK_SURFACE_EDGE_EAST},
      {GDK_SURFACE_EDGE_SOUTH_WEST, GDK_SURFACE_EDGE_SOUTH, GDK_SURFACE_EDGE_SOUTH_EAST},
  };
  const auto band = [](double at, int size) {
    return at < resizeEdge ? 0 : at > size - resizeEdge ? 2 : 1;
  };
  const int row = band(y, gtk_widget_get_height(GTK_WIDGET(w)));
  const std::optional<GdkSurfaceEdge> edge =
      edges[row][band(x, gtk_widget_get_width(GTK_WIDGET(w)))];
  if (edge) {
    gdk_toplevel_begin_resize(GDK_TOPLEVEL(surface), *edge, device, GDK_BUTTON_PRIMARY, x, y, time);
  } else {
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), device, GDK_BUTTON_PRIMARY, x, y, time);
  }
  gtk_event_controller_reset(GTK_EVENT_CONTROLLER(drag));
}

}  // namespace torvel::platform::gtk
