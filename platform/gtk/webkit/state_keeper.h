// The service windows' state kept from one run to the next: what each new window opens at, and
// what the run's hand-off window leaves for the next run.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "platform/gtk/webkit/window_state.h"
#include "platform/web_view_window.h"

namespace torvel::platform::gtk {

class ServiceWindow;

// Who a service window is for, which decides what it takes of the state kept from the last run.
enum class WindowKind {
  // The window the launcher opens: the kept size, maximized state and zoom. Its closing ends the
  // run, and what it was then is what the next run opens.
  handOff,
  // A service link the viewer opened in a window of its own: the kept size, maximized state and
  // zoom, as the viewer's windows have.
  openedByViewer,
  // A window a page opened (window.open, a link to a new window): sign-in and payment flows,
  // whose pages are laid out for a window of their own size rather than the one the viewer
  // watches in. The first start's size, never maximized, and the kept zoom, which is the
  // viewer's for reading whatever the window; its size is not kept.
  openedByPage,
};

class StateKeeper {
 public:
  // Reads the kept state from its file, the first time: with `settings`' size where there is
  // none.
  void read(const ServiceWindowSettings& settings);
  // What a new window of `kind` with `settings` starts as, on `display`: within the largest
  // monitor's work area there.
  WindowState startState(const ServiceWindowSettings& settings, WindowKind kind,
                         GdkDisplay* display);

  // A window as it goes, before it is hidden: a hand-off's is what the next run opens, and
  // windows made later in this one. Other windows change nothing.
  void keepStateOf(const ServiceWindow& window);
  // The zoom the viewer chose in any window: new windows take it, and so does the next run.
  void keepZoom(double zoom);
  // The run ends with `open`, the oldest hand-off window still open, or none: unless a
  // hand-off's window has closed already, its state is what the next run opens. Taken before
  // the windows are hidden, which may change their state.
  void runEndsWith(const ServiceWindow* open);
  // Writes the file, if the state changed. Once a run, as it ends, with the windows off the
  // screen already.
  void save();
  // The pages are closed, and a run that starts over keeps its hand-off window anew.
  void pagesClosed() { handOffKept = false; }

 private:
  std::optional<KeptWindowState> kept;
  // Whether a window's state was kept since the pages were last closed: a hand-off's window
  // closed, which ends the run. Otherwise the run ends with it open (a signal: the session
  // ending), and its state is kept then.
  bool handOffKept = false;
};

}  // namespace torvel::platform::gtk
