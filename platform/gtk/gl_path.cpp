#include "platform/gtk/gl_path.h"

#include <cstring>
#include <optional>
#include <string>

#ifdef GDK_WINDOWING_WAYLAND
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/wayland/gdkwayland.h>
#endif

#include "platform/gtk/wayland.h"
#include "platform/gtk/x11.h"

namespace torvel::platform::gtk {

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

#ifdef GDK_WINDOWING_WAYLAND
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
#endif

#ifdef GDK_WINDOWING_X11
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
  g_autofree gchar* fallback = g_build_filename(g_get_user_runtime_dir(), "wayland-0", nullptr);
  return !g_file_test(fallback, G_FILE_TEST_EXISTS);
}
#endif

// GTK's switch that keeps OpenGL out: GDK_DEBUG=gl-disable until GTK 4.14, GDK_DISABLE=gl from
// 4.16 on (4.18 warns of gl-disable as an unknown flag, and sets OpenGL up all the same).
// Workaround "gl-switch-name" (webkit/engine_faults.cpp).
struct GlSwitch {
  const char* variable;
  const char* flag;
};

GlSwitch toolkitsGlSwitch() {
  if (gtk_get_major_version() > 4 || gtk_get_minor_version() >= 16) {
    return {"GDK_DISABLE", "gl"};
  }
  return {"GDK_DEBUG", "gl-disable"};
}

// What the switch's variable held before the keep-out set it, to be set back; no variable
// while nothing is to be set back.
struct SavedSwitch {
  const char* variable = nullptr;
  std::optional<std::string> value;
} savedSwitch;

// Whether keepSoftwareGlOut() kept OpenGL out of GTK: then it was found to be software only on
// this display already.
bool glKeptOut = false;

// Whether drawing with OpenGL on `display` reaches a graphics card. Without one (a virtual
// machine, a remote desktop, a headless X server or compositor) OpenGL is a software
// rasteriser, which draws the same pictures more slowly, and in more memory, than the
// toolkit's and the engine's own software paths. Answered on X11 and Wayland; elsewhere true.
bool hasHardwareGl(GdkDisplay* display) {
  if (glPathForced()) {
    return true;
  }
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    return xServerHasGlDevice(x11::xlibDisplay(display));
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (onWayland(display)) {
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

// With OpenGL kept out, the engine warns, once, that it has no GL to accelerate with. It draws
// in software there in any case, so the warning would only mislead whoever reads the program's
// output: this drops it. It installs the process's one GLib log writer (GLib allows only one).
// Workaround "gl-disabled-warning" (webkit/engine_faults.cpp).
void dropMisleadingGlWarning() {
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

}  // namespace

void keepSoftwareGlOut() {
#ifdef GDK_WINDOWING_X11
  if (glPathForced() || !toolkitWillUseX11()) {
    return;
  }
  Display* x = XOpenDisplay(nullptr);
  if (!x) {
    return;  // GTK will not open it either, and says so
  }
  bool software = !xServerHasGlDevice(x);
  XCloseDisplay(x);
  if (software) {
    const GlSwitch glSwitch = toolkitsGlSwitch();
    const char* given = g_getenv(glSwitch.variable);
    savedSwitch = {glSwitch.variable, given ? std::optional<std::string>(given) : std::nullopt};
    const std::string flags =
        given && *given ? std::string(given) + "," + glSwitch.flag : glSwitch.flag;
    g_setenv(glSwitch.variable, flags.c_str(), TRUE);
    glKeptOut = true;
    dropMisleadingGlWarning();
  }
#endif
}

void restoreGlSwitch() {
  if (!savedSwitch.variable) {
    return;
  }
  if (savedSwitch.value) {
    g_setenv(savedSwitch.variable, savedSwitch.value->c_str(), TRUE);
  } else {
    g_unsetenv(savedSwitch.variable);
  }
  savedSwitch = {};
}

void chooseDrawing(GdkDisplay* display) {
#if TORVEL_WEBKIT_MAJOR > 2 || (TORVEL_WEBKIT_MAJOR == 2 && TORVEL_WEBKIT_MINOR >= 52)
  if (glKeptOut) {
    // Where OpenGL is kept out, pages are drawn without it. WebKitGTK 2.52 and later still ask,
    // as the first view is made, whether frames could come over as graphics buffers, and set
    // OpenGL up in this process to find out: the software rasteriser's threads and memory, for
    // nothing. Set before the engine's module is loaded, while nothing reads the environment.
    // Workaround "dmabuf-probe" (webkit/engine_faults.cpp).
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
#endif
  if (!g_getenv("GSK_RENDERER") && (glKeptOut || !hasHardwareGl(display))) {
    // Read when the first window is drawn. Programs the launcher starts inherit it, which
    // serves them as well on the same display.
    g_setenv("GSK_RENDERER", "cairo", TRUE);
  }
}

bool engineDrawsInSoftware(GdkDisplay* display) {
  // With OpenGL set up in the toolkit (on a Wayland display, or where it was not kept out), the
  // engine's software path hands its frames over in a way that fails: nothing is drawn
  // (WebKitGTK 2.54), or the page's process crashes as a film starts (2.50). There the engine
  // takes the graphics card's path, on the rasteriser. Workaround "software-drawing"
  // (webkit/engine_faults.cpp).
  return !hasHardwareGl(display) && !gdk_display_prepare_gl(display, nullptr);
}

}  // namespace torvel::platform::gtk
