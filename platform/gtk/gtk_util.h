#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <string>

#include "app_id.h"

namespace torvel::platform::gtk {

// Names the application to the desktop and names its folders.
inline constexpr const char* applicationId = TORVEL_APP_ID;

// Resources compiled into the binary live under this path.
inline constexpr const char* resourcePrefix = "/tv/torvel/Launcher/";

// Runs `work` from the GLib main loop, on a later turn, never inside the caller.
void postToLoop(std::function<void()> work);

void addCss(GdkDisplay* display, const char* css);

// Signal handlers that are disconnected when this object goes, from whichever of their
// instances still exist: a handler must never outlive what its data points at.
class SignalConnections {
 public:
  SignalConnections() = default;
  ~SignalConnections();
  SignalConnections(const SignalConnections&) = delete;
  SignalConnections& operator=(const SignalConnections&) = delete;

  void connect(gpointer instance, const char* signal, GCallback callback, gpointer data);

 private:
  struct Connection {
    GWeakRef instance{};
    gulong id = 0;
  };
  std::list<Connection> connections;  // a GWeakRef must stay where it was initialised
};

// A callback from the GLib main loop, once, that is cancelled when this goes or is armed
// again: a timer must never outlive what it points at. The callback may destroy this.
class Timer {
 public:
  Timer() = default;
  ~Timer() { cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // After `delay` milliseconds.
  void after(guint delay, std::function<void()> work);
  // As soon as nothing of a higher priority than `priority` is waiting.
  void soon(int priority, std::function<void()> work);
  void cancel();
  bool pending() const { return source != 0; }

 private:
  static gboolean fire(gpointer self);

  guint source = 0;
  std::function<void()> work;
};

// On X11, GTK's software renderer draws each frame of a window into shared memory that cairo
// takes from a pool, and cairo hands the pool back to the kernel as soon as the frame is sent:
// every frame, however small its change, then makes a new segment and faults each page of a
// window-sized picture in afresh. During a film at the service window's own size that cost the
// program more than all its copying. While held, a small block of a pool big enough for
// `widget`'s frames stays taken, so the pool, and the pages the frames have touched, stay for
// the next frame. Only up to the size the window had when first held: at a fullscreen size
// the held pool measured worse than cairo's own way (the launcher's process took 95 % of a
// core instead of 74 %, with the same frames shown), so there it is let go. Elsewhere, and
// with GTK's OpenGL renderer, it does nothing.
class FramePoolHold {
 public:
  FramePoolHold() = default;
  ~FramePoolHold() { release(); }
  FramePoolHold(const FramePoolHold&) = delete;
  FramePoolHold& operator=(const FramePoolHold&) = delete;

  void hold(GtkWidget* widget);
  void release();

 private:
  cairo_surface_t* block = nullptr;
  long heldFor = 0;  // the frame size, in pixels, the pool was taken for
  long limit = 0;    // the largest frame size, in pixels, a pool is held for
};

// Gives the memory the process has freed back to the system, a second from now.
// The C library keeps freed memory for reuse: after a burst of work that will not come again
// (the launcher's picture, once the launcher is hidden), that is megabytes kept for nothing.
void returnFreedMemorySoon();

// Debian enables the GTK Inspector's key bindings in every GTK 4 window; viewers must not land
// in it by a stray Ctrl+Shift+I or Ctrl+Shift+D.
void blockInspector(GtkWindow* window);

// Whether drawing with OpenGL on `display` reaches a graphics card. Without one (a virtual
// machine, a remote desktop, a headless X server or compositor) OpenGL is a software
// rasteriser, which draws the same pictures more slowly, and in more memory, than the
// toolkit's and the engine's own software paths. Answered on X11 and Wayland; elsewhere true.
bool hasHardwareGl(GdkDisplay* display);

// To be called before GTK starts. Where GTK will draw on an X11 server whose OpenGL is software
// only, keeps GTK from setting OpenGL up at all: it would do so on opening the display, to
// choose its windows' visual, and so map the software rasteriser's tens of megabytes into a
// process that draws without it (see hasHardwareGl). Returns true when it did, through
// GDK_DEBUG, which is to be unset again once GTK has started, so that the programs the
// launcher opens do not inherit it.
bool keepSoftwareGlOut();

// Makes the display that `display` is connected to reachable by the engine's page processes,
// which run in a sandbox: a Wayland display given as a socket's path is named in the runtime
// folder instead. To be called before the engine starts.
void letPagesReachDisplay(GdkDisplay* display);

// Empty when the engine's page processes can reach the display, else why not: the engine
// would abort the whole program at its first page.
std::string pagesDisplayProblem();

// A start from a Wayland desktop carries the compositor's permission to come to the front in
// XDG_ACTIVATION_TOKEN. GTK 4.8 knows only DESKTOP_STARTUP_ID, which it takes from the
// environment before main() runs and hands on to the instance already running: the token goes
// the same way, and to this instance's own first window. To be called before `app` runs.
void forwardActivationToken(GApplication* app);

}  // namespace torvel::platform::gtk
