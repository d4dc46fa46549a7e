// The mini player: the service window itself made small, undecorated and above the others
// where the desktop allows, in a corner of the screen, showing the playing video alone; and
// back as it was, the same page and the same element playing on. The window's key (F2) and
// the service's own pages (the web's Picture-in-Picture, page/picture_in_picture.js) ask
// for it; Escape, a double click, the key again or the desktop's close bring the window back.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "platform/gtk/webkit/mini_size.h"
#include "platform/gtk/webkit/page_scripts.h"
#include "platform/gtk/webkit/window_part.h"
#include "platform/gtk/webkit/window_state.h"

typedef struct _JSCValue JSCValue;

namespace torvel::platform::gtk {

class MiniPlayer : WindowPart {
 public:
  explicit MiniPlayer(ServiceWindow& window);
  ~MiniPlayer();
  MiniPlayer(const MiniPlayer&) = delete;
  MiniPlayer& operator=(const MiniPlayer&) = delete;

  // The window's key: the largest video playing into the mini window, or the window back.
  void toggle();
  bool mini() const { return before.has_value(); }
  // While mini, the window's state from before, which is the one to keep.
  std::optional<WindowState> stateBefore() const;

 private:
  friend ScriptReceiver miniPlayerReceiver();
  struct Before {
    WindowState state;
    bool fullscreen = false;
    // Where the window's frame was, under X11.
    std::optional<ScreenRect> frame;
  };

  void claim(const std::string& token);
  void enter(int videoWidth, int videoHeight);
  void leave();
  // After each of GTK's layouts of the window while it is small.
  void onLayout();
  void onDrag(GtkGestureDrag* drag, double dx, double dy);
  // Runs `body`, a function body in the program's world with `arguments`, and hands its
  // answer to `answer`, unless this goes first.
  void call(const char* body, GVariant* arguments, void (MiniPlayer::*answer)(JSCValue*));
  void chosen(JSCValue* answer);
  void claimed(JSCValue* answer);
  void shown(JSCValue* answer);

  std::optional<Before> before;
  // The mini window's place and size, as asked for.
  ScreenRect place;
  // Whether it has been put in its place under X11 since it went mini.
  bool placed = false;
  // How often the small size was asked for since it went small.
  int sizeAsks = 0;
  GCancellable* calls = g_cancellable_new();
};

// Where the program's world of every window's page posts its page's requests: each window's
// mini player asks its own page whether the request was its.
ScriptReceiver miniPlayerReceiver();

}  // namespace torvel::platform::gtk
