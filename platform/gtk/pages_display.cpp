#include "platform/gtk/pages_display.h"

#include <cerrno>

#ifdef GDK_WINDOWING_WAYLAND
#include <glib/gstdio.h>
#include <unistd.h>
#endif

#include "app_id.h"
#include "platform/gtk/report.h"
#include "platform/gtk/wayland.h"

namespace torvel::platform::gtk {

#ifdef GDK_WINDOWING_WAYLAND
namespace {

// The Wayland display's socket when `display` is on one given by its path, which the page
// processes' sandbox cannot reach; else null.
const char* socketGivenAsPath(GdkDisplay* display) {
  const char* socket = g_getenv("WAYLAND_DISPLAY");
  return onWayland(display) && socket && g_path_is_absolute(socket) ? socket : nullptr;
}

}  // namespace
#endif

void letPagesReachDisplay(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  const char* socket = socketGivenAsPath(display);
  if (!socket) {
    return;
  }
  // The engine's sandbox lets a page process reach the compositor's socket by its name in the
  // runtime folder only; given as a path, the page finds nothing there and the engine aborts.
  // So the socket gets a name in the runtime folder: its own when it lies there, otherwise a
  // link to it, named after its path, so that each start finds its link made and every link
  // always points at the same socket.
  const char* runtime = g_get_user_runtime_dir();
  g_setenv("XDG_RUNTIME_DIR", runtime, FALSE);
  g_autofree gchar* folder = g_path_get_dirname(socket);
  g_autofree gchar* name = nullptr;
  if (g_strcmp0(folder, runtime) == 0) {
    name = g_path_get_basename(socket);
  } else {
    g_autofree gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, socket, -1);
    name = g_strdup_printf("%s-wayland-%.16s", applicationId, digest);
    g_autofree gchar* link = g_build_filename(runtime, name, nullptr);
    g_autofree gchar* target = g_file_read_link(link, nullptr);
    if (g_strcmp0(target, socket) != 0) {
      g_autofree gchar* fresh = g_strdup_printf("%s.%d", link, static_cast<int>(getpid()));
      g_unlink(fresh);
      if (symlink(socket, fresh) != 0 || g_rename(fresh, link) != 0) {
        report(
            "cannot make a link to the Wayland display \"%s\" in %s (%s); service pages "
            "cannot be shown. Name the display relative to XDG_RUNTIME_DIR instead",
            socket, runtime, g_strerror(errno));
        g_unlink(fresh);
        g_clear_pointer(&name, g_free);
      }
    }
  }
  if (name) {
    // Read by everything started from here on: the engine's processes and any program the
    // launcher opens.
    g_setenv("WAYLAND_DISPLAY", name, TRUE);
  }
#else
  (void)display;
#endif
}

std::string pagesDisplayProblem() {
#ifdef GDK_WINDOWING_WAYLAND
  // Still a path after letPagesReachDisplay(): no name in the runtime folder could be made.
  if (const char* socket = socketGivenAsPath(gdk_display_get_default())) {
    return std::string("the browser engine's pages cannot reach the Wayland display \"") + socket +
           "\" from their sandbox: no link to it could be made in " + g_get_user_runtime_dir();
  }
#endif
  return {};
}

}  // namespace torvel::platform::gtk
