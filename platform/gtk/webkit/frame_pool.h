// On X11, GTK's software renderer draws each frame of a window into shared memory that cairo
// takes from a pool. cairo's Xlib backend (src/cairo-xlib-surface-shm.c; measured with cairo
// 1.16, Debian 12's) makes a pool for the first block taken from it, several frames in size,
// and destroys it as soon as no block in it is in use, which is once the frame is sent: every
// frame, however small its change, then makes a new segment and faults each page of a
// window-sized picture in afresh. During a film at the service window's own size that cost
// the program more than all its copying. cairo 1.18 (Debian 13's) does the same for frames of
// a window's whole size.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

namespace torvel::platform::gtk {

// While kept, a small block of a pool big enough for a window's frames stays taken, so the
// pool, and the pages the frames have touched, stay for the next frame. Only up to the window's
// own size: at a fullscreen size a kept pool measured worse than cairo's own way (the
// program's process took 95 % of a core instead of 74 %, with the same frames shown), so there
// it is let go. Elsewhere, and with GTK's OpenGL renderer, it does nothing.
class FramePool {
 public:
  // `width` and `height`: the window's own size, in logical pixels.
  FramePool(int width, int height) : width(width), height(height) {}
  ~FramePool() { letGo(); }
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // Keeps a pool for the frames `widget`'s window draws at its present size.
  void keep(GtkWidget* widget);
  void letGo();

 private:
  const int width;
  const int height;
  cairo_surface_t* block = nullptr;
  long keptFor = 0;  // the frame size, in device pixels, the pool was taken for
};

}  // namespace torvel::platform::gtk
