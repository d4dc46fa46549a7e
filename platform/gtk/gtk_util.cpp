#include "platform/gtk/gtk_util.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/wayland/gdkwayland.h>
#include <glib/gstdio.h>
#include <unistd.h>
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

void returnFreedMemorySoon() {
#ifdef __GLIBC__
  // A second later, not as the next thing: the trim walks the whole heap, and what has just
  // been asked of the display (a window hidden) must not wait behind it.
  g_timeout_add_seconds_full(
      G_PRIORITY_LOW, 1,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
#endif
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

#ifdef GDK_WINDOWING_WAYLAND
namespace {

bool hasExtension(const char* list, const char* name) {
  const std::size_t length = std::strlen(name);
  for (const char* at = list; at && (at = std::strstr(at, name)); at += length) {
    if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) {
      return true;
    }
  }
  return false;
}

// Mesa names its software rasteriser's device with EGL_MESA_device_software; a driver that
// cannot say which device it uses keeps the toolkit's own choice.
bool eglDrawsOnHardware(wl_display* wayland) {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!hasExtension(client, "EGL_EXT_platform_wayland") &&
      !hasExtension(client, "EGL_KHR_platform_wayland")) {
    return true;
  }
  EGLDisplay egl = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, wayland, nullptr);
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) {
    // No OpenGL at all: the toolkit falls back to its software path by itself.
    return false;
  }
  bool hardware = true;
  auto queryDisplay = reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(
      eglGetProcAddress("eglQueryDisplayAttribEXT"));
  auto queryDevice = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  EGLAttrib device = 0;
  if (hasExtension(client, "EGL_EXT_device_query") && queryDisplay && queryDevice &&
      queryDisplay(egl, EGL_DEVICE_EXT, &device) && device) {
    const char* extensions = queryDevice(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
    hardware = !hasExtension(extensions, "EGL_MESA_device_software");
  }
  eglTerminate(egl);
  return hardware;
}

}  // namespace
#endif

namespace {

// Test and benchmark builds (a front-end on loopback) take the path of a machine with a graphics
// card, on one without, when TORVEL_GL_PATH=hardware: OpenGL then runs on Mesa's software
// rasteriser, slowly, but through the same code as on a card. Builds for the service never
// read it.
bool glPathForced() {
#ifdef TORVEL_GL_PATH_SWITCH
  static const bool forced = g_strcmp0(g_getenv("TORVEL_GL_PATH"), "hardware") == 0;
  return forced;
#else
  return false;
#endif
}

}  // namespace

#ifdef GDK_WINDOWING_X11
namespace {

bool xServerHasGlDevice(Display* x) {
  // Mesa's drivers reach the card through DRI3 or DRI2; NVIDIA's through its own GLX.
  // An X server with none of them (Xvfb, Xvnc, Xwayland without a card) leaves
  // OpenGL to software.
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

// Whether GTK will open an X11 display: asked for by name, or no Wayland display to try first.
bool toolkitWillUseX11() {
  const char* backend = g_getenv("GDK_BACKEND");
  if (backend && *backend) {
    return g_strcmp0(backend, "x11") == 0;
  }
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  if ((wayland && *wayland) || g_getenv("WAYLAND_SOCKET")) {
    return false;
  }
  gchar* fallback = g_build_filename(g_get_user_runtime_dir(), "wayland-0", nullptr);
  bool x11 = !g_file_test(fallback, G_FILE_TEST_EXISTS);
  g_free(fallback);
  return x11;
}

}  // namespace
#endif

void FramePoolHold::hold(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  // Only GTK's software renderer draws through cairo's pools.
  if (!surface || !GDK_IS_X11_SURFACE(surface) ||
      !GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(native))) {
    return;
  }
  const int scale = gdk_surface_get_scale_factor(surface);
  const int width = gdk_surface_get_width(surface) * scale;
  const int height = gdk_surface_get_height(surface) * scale;
  const long pixels = long{width} * height;
  if (width <= 0 || height <= 0) {
    return;
  }
  if (limit == 0) {
    limit = pixels;
  }
  if (pixels > limit) {
    release();
    return;
  }
  if (block && pixels <= heldFor) {
    return;
  }
  release();
  // cairo keeps one set of pools per X connection: any surface of GDK's connection reaches
  // the pools GDK's frames take from. A pool is sized by the first block taken from it, so a
  // frame-sized block is taken first and given back once the small one holds the pool.
  GdkDisplay* display = gdk_surface_get_display(surface);
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const int screen = DefaultScreen(xdisplay);
  cairo_surface_t* root = cairo_xlib_surface_create(xdisplay, RootWindow(xdisplay, screen),
                                                    DefaultVisual(xdisplay, screen), width, height);
  cairo_surface_t* frame =
      cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_t* small = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_surface_destroy(frame);
  cairo_surface_destroy(root);
  if (cairo_surface_status(small) == CAIRO_STATUS_SUCCESS) {
    block = small;
    heldFor = pixels;
  } else {
    cairo_surface_destroy(small);
  }
#else
  (void)widget;
#endif
}

void FramePoolHold::release() {
  if (block) {
    cairo_surface_destroy(std::exchange(block, nullptr));
  }
  heldFor = 0;
}

bool keepSoftwareGlOut() {
#ifdef GDK_WINDOWING_X11
  if (glPathForced() || g_getenv("GDK_DEBUG") || !toolkitWillUseX11()) {
    return false;
  }
  Display* x = XOpenDisplay(nullptr);
  if (!x) {
    return false;  // GTK will not open it either, and says so
  }
  bool software = !xServerHasGlDevice(x);
  XCloseDisplay(x);
  if (software) {
    g_setenv("GDK_DEBUG", "gl-disable", TRUE);
    // The engine then warns, once, that it has no GL to accelerate with; it draws in software
    // here in any case, so the warning would only mislead whoever reads the program's output.
    g_log_set_writer_func(
        +[](GLogLevelFlags level, const GLogField* fields, gsize count,
            gpointer) -> GLogWriterOutput {
          for (gsize i = 0; i < count; ++i) {
            if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0 &&
                g_str_has_prefix(static_cast<const char*>(fields[i].value),
                                 "Disabled hardware acceleration because GTK failed to "
                                 "initialize GL")) {
              return G_LOG_WRITER_HANDLED;
            }
          }
          return g_log_writer_default(level, fields, count, nullptr);
        },
        nullptr, nullptr);
  }
  return software;
#else
  return false;
#endif
}

bool hasHardwareGl(GdkDisplay* display) {
  if (glPathForced()) {
    return true;
  }
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    return xServerHasGlDevice(gdk_x11_display_get_xdisplay(display));
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // The compositor decides which card, if any, its clients draw with, so the X11 test above
    // has no equivalent here: ask EGL which device it would draw with on this display. Every
    // connection to one compositor gets the same answer, and setting EGL up loads the driver,
    // so it is asked once.
    static std::optional<bool> hardware;
    if (!hardware) {
      hardware = eglDrawsOnHardware(gdk_wayland_display_get_wl_display(display));
    }
    return *hardware;
  }
#endif
  // Elsewhere the toolkit's own choice stands.
  (void)display;
  return true;
}

void letPagesReachDisplay(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  const char* socket = g_getenv("WAYLAND_DISPLAY");
  if (!GDK_IS_WAYLAND_DISPLAY(display) || !socket || !g_path_is_absolute(socket)) {
    return;
  }
  // The engine's sandbox lets a page process reach the compositor's socket by its name in the
  // runtime folder only; given as a path, the page finds nothing there and the engine aborts.
  // So the socket gets a name in the runtime folder: its own when it lies there, otherwise a
  // link to it, named after its path, so that each start finds its link made and every link
  // always points at the same socket.
  const char* runtime = g_get_user_runtime_dir();
  g_setenv("XDG_RUNTIME_DIR", runtime, FALSE);
  gchar* folder = g_path_get_dirname(socket);
  gchar* name = nullptr;
  if (g_strcmp0(folder, runtime) == 0) {
    name = g_path_get_basename(socket);
  } else {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, socket, -1);
    name = g_strdup_printf("%s-wayland-%.16s", applicationId, digest);
    g_free(digest);
    gchar* link = g_build_filename(runtime, name, nullptr);
    gchar* target = g_file_read_link(link, nullptr);
    if (g_strcmp0(target, socket) != 0) {
      gchar* fresh = g_strdup_printf("%s.%d", link, static_cast<int>(getpid()));
      g_unlink(fresh);
      if (symlink(socket, fresh) != 0 || g_rename(fresh, link) != 0) {
        g_printerr(
            "TORVEL Launcher: cannot make a link to the Wayland display \"%s\" in %s (%s); "
            "service pages cannot be shown. Name the display relative to XDG_RUNTIME_DIR "
            "instead.\n",
            socket, runtime, g_strerror(errno));
        g_unlink(fresh);
        g_clear_pointer(&name, g_free);
      }
      g_free(fresh);
    }
    g_free(target);
    g_free(link);
  }
  if (name) {
    // Read by everything started from here on: the engine's processes and any program the
    // launcher opens.
    g_setenv("WAYLAND_DISPLAY", name, TRUE);
  }
  g_free(name);
  g_free(folder);
#else
  (void)display;
#endif
}

std::string pagesDisplayProblem() {
#ifdef GDK_WINDOWING_WAYLAND
  // Still a path after letPagesReachDisplay(): no name in the runtime folder could be made.
  const char* socket = g_getenv("WAYLAND_DISPLAY");
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) && socket && g_path_is_absolute(socket)) {
    return std::string("the browser engine's pages cannot reach the Wayland display \"") + socket +
           "\" from their sandbox: no link to it could be made in " + g_get_user_runtime_dir();
  }
#endif
  return {};
}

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
