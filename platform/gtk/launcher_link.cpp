#include "platform/gtk/launcher_link.h"

#include <stdexcept>

#include "platform/gtk/launcher_window.h"

namespace torvel::platform::gtk {

async::Future<void> GtkLauncherLink::bind() {
  async::Promise<void> done;
  LauncherWindow* open = launcher();
  if (!open) {
    done.setError(std::make_exception_ptr(std::runtime_error("there is no launcher window")));
    return done.future();
  }
  // Hiding and closing need the window's surface on the host's side.
  Gtk::Window* window = open->windowWhileOpen();
  gtk_widget_realize(GTK_WIDGET(window->gobj()));
  if (!window->get_realized()) {
    done.setError(
        std::make_exception_ptr(std::runtime_error("the launcher window could not be realized")));
  } else {
    done.setValue();
  }
  return done.future();
}

void GtkLauncherLink::hide() {
  if (pendingHide.pending()) {
    return;
  }
  // Right after the input already queued is handled (input comes at the default priority):
  // clicks the viewer made on the button just before it disappears still count, rather than
  // being dropped with the unmapped window.
  pendingHide.soon(G_PRIORITY_DEFAULT + 1, [this] {
    if (LauncherWindow* open = launcher()) {
      open->hide();
    }
  });
}

void GtkLauncherLink::close() {
  if (LauncherWindow* open = launcher()) {
    gtk_window_close(open->windowWhileOpen()->gobj());
  }
}

}  // namespace torvel::platform::gtk
