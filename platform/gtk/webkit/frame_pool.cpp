#include "platform/gtk/webkit/frame_pool.h"

#include <algorithm>
#include <climits>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef GDK_WINDOWING_X11
#include <cairo-xlib.h>
#endif

#include "platform/gtk/x11.h"

namespace torvel::platform::gtk {

namespace {

// Each frame the toolkit and the engine take three pictures of the frame's size from the C
// heap besides the pool, all in use at once: GDK's picture the frame is drawn in before it goes
// to the window, and two that cairo makes of the engine's picture of the page, one when the
// engine flushes its picture and one when the frame draws it. glibc takes blocks this large
// from the top of its heap (after the first one given back it raises the size it maps on its
// own to theirs) and gives the top back to the kernel once more than twice that is free: three
// pictures are more, so every frame faulted in 25 MB afresh at 1920 x 1080 and gave it back
// (page fullscreen on Debian 12: half the program's process in page faults and unmapping).
// The heap's top is kept for four frames instead, for the window's present frames: a window
// going back from fullscreen gives the rest back at once.
void keepHeapFor(int frameWidth, int frameHeight) {
#ifdef __GLIBC__
  constexpr long margin = 1L << 20;
  // glibc refuses a mapping threshold above 32 MB on 64-bit machines. Larger frames (a 4K
  // screen, or a HiDPI one at twice the scale) would each be mapped anew every frame, a
  // hundred megabytes faulted in and cleared by the kernel thirty times a second: for those,
  // new mappings are turned off instead, so that the main thread's blocks of every size come
  // from the heap. A block the heap cannot hold is still mapped (glibc falls back to that).
  constexpr long mapLimit = 32L << 20;
  // glibc's own default for the number of blocks mapped at once.
  constexpr int defaultMapCount = 65536;
  static long kept = 0;
  const long frameBytes = 4L * frameWidth * frameHeight;
  if (frameBytes == kept) {
    return;
  }
  const bool smaller = frameBytes < kept;
  const bool wasLarge = kept + margin > mapLimit;
  const bool large = frameBytes + margin > mapLimit;
  kept = frameBytes;
  // Setting either threshold turns glibc's own adjustment off, so both are set.
  if (large) {
    mallopt(M_MMAP_MAX, 0);
  } else {
    if (wasLarge) {
      mallopt(M_MMAP_MAX, defaultMapCount);
    }
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(frameBytes + margin));
  }
  // An X window can be far larger than any screen, and mallopt takes an int.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<long>(4 * frameBytes + margin, INT_MAX)));
  if (smaller) {
    malloc_trim(0);
  }
#else
  (void)frameWidth;
  (void)frameHeight;
#endif
}

}  // namespace

void FramePool::keep(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  // Only GTK's software renderer draws through cairo's pools.
  if (!surface || !GDK_IS_X11_SURFACE(surface) ||
      !GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(native))) {
    return;
  }
  const int scale = gdk_surface_get_scale_factor(surface);
  const int frameWidth = gdk_surface_get_width(surface) * scale;
  const int frameHeight = gdk_surface_get_height(surface) * scale;
  if (frameWidth <= 0 || frameHeight <= 0) {
    return;
  }
  // Made anew for smaller frames too: a pool eight frames of fullscreen in size, kept for a
  // window's, holds memory the window no longer draws into.
  if (block && frameWidth == keptWidth && frameHeight == keptHeight) {
    return;
  }
  letGo();
  keepHeapFor(frameWidth, frameHeight);
  // cairo keeps one set of pools per X connection: any surface of GDK's connection reaches
  // the pools GDK's frames take from. A pool is sized by the first block taken from it, so a
  // frame-sized block is taken first and given back once the small one keeps the pool.
  GdkDisplay* display = gdk_surface_get_display(surface);
  Display* xdisplay = x11::xlibDisplay(display);
  const int screen = DefaultScreen(xdisplay);
  cairo_surface_t* root =
      cairo_xlib_surface_create(xdisplay, RootWindow(xdisplay, screen),
                                DefaultVisual(xdisplay, screen), frameWidth, frameHeight);
  // The pool let go lasts while a frame sent from it is still the X server's, and cairo takes
  // new blocks from any pool with room: smaller frames would go on in a pool made for larger
  // ones. Once the server has every frame, a block taken and given back empties that pool,
  // and cairo destroys an empty pool when a block is given back.
  XSync(xdisplay, False);
  cairo_surface_destroy(cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, 64, 64));
  cairo_surface_t* frame =
      cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, frameWidth, frameHeight);
  cairo_surface_t* small = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_surface_destroy(frame);
  cairo_surface_destroy(root);
  if (cairo_surface_status(small) == CAIRO_STATUS_SUCCESS) {
    block = small;
    keptWidth = frameWidth;
    keptHeight = frameHeight;
    // For the tests, which look for a pool of the window's present size.
    g_log("torvel-launcher", G_LOG_LEVEL_DEBUG, "Frame pool: kept for %d x %d device pixels",
          frameWidth, frameHeight);
  } else {
    cairo_surface_destroy(small);
  }
#else
  (void)widget;
#endif
}

void FramePool::letGo() {
  if (block) {
    cairo_surface_destroy(std::exchange(block, nullptr));
  }
  keptWidth = 0;
  keptHeight = 0;
}

}  // namespace torvel::platform::gtk
