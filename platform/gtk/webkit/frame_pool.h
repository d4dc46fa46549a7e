// On X11, GTK's software renderer draws each frame of a window into shared memory that cairo
// takes from a pool. cairo's Xlib backend (src/cairo-xlib-surface-shm.c; measured with cairo
// 1.16, Debian 12's) makes a pool for the first block taken from it, eight such blocks in
// size, and destroys it as soon as no block in it is in use, which is once the frame is sent:
// every frame, however small its change, then makes a new segment and faults each page of a
// window-sized picture in afresh. During a film that cost the program more than all its
// copying. cairo 1.18 (Debian 13's) does the same for frames of a window's whole size.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

namespace torvel::platform::gtk {

// While kept, a small block of a pool made for the window's frames stays taken, so the pool,
// and the pages the frames have touched, stay for the next frame. The pool is made for the
// frames the window draws at its present size and scale, and made anew when they change
// (fullscreen and back, maximized, a resize, another scale): a pool made for smaller frames
// has no block big enough, and cairo makes one a frame again beside it. It also keeps the top of
// the C heap for the pictures of the frame's size that GDK and cairo take from it each frame,
// sized for the largest frames of all the windows that keep a pool (frame_pool.cpp says why).
// Elsewhere, and with GTK's OpenGL renderer, it does nothing.
class FramePool {
 public:
  FramePool() = default;
  ~FramePool() { letGo(); }
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // Keeps a pool for the frames `widget`'s window draws at its present size and scale.
  void keep(GtkWidget* widget);
  void letGo();

 private:
  void releasePool();
  // Counts this window's frames, of that many bytes (0: none), among those the heap is kept for.
  void holdHeapFor(long frameBytes);

  cairo_surface_t* block = nullptr;
  int keptWidth = 0;  // the frame size, in device pixels, the pool was made for
  int keptHeight = 0;
  long heldBytes = 0;
};

}  // namespace torvel::platform::gtk
