#include "platform/gtk/webkit/frame_pool.h"

#include <algorithm>
#include <climits>
#include <set>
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

#ifdef __GLIBC__
// The frame sizes, in bytes, of every window that keeps a pool now. Never destroyed, so that a
// pool let go late in the program's end still finds it.
std::multiset<long>& heldFrames() {
  static auto* frames = new std::multiset<long>;
  return *frames;
}
#endif

// Each frame the toolkit and the engine take three pictures of the frame's size from the C
// heap besides the pool, all in use at once: GDK's picture the frame is drawn in before it goes
// to the window, and two that cairo makes of the engine's picture of the page, one when the
// engine flushes its picture and one when the frame draws it. glibc takes blocks this large
// from the top of its heap (after the first one given back it raises the size it maps on its
// own to theirs, up to 32 MiB) and gives the top back to the kernel once more than twice that
// is free: three pictures are more, so every frame faulted in 25 MB afresh at 1920 x 1080 and
// gave it back (page fullscreen on Debian 12: half the program's process in page faults and
// unmapping); a 4K screen's frames it mapped anew, each of the three, every frame. The heap's
// top is kept for four of the largest frames a window keeps a pool for instead: a window going
// back from fullscreen, or closed, gives the rest back at once, and with no pool kept glibc's
// defaults are back.
void keepHeapForLargestFrame() {
#ifdef __GLIBC__
  constexpr long margin = 1L << 20;
  constexpr int glibcDefault = 128 * 1024;  // both thresholds' defaults
  static long applied = 0;
  const auto& frames = heldFrames();
  const long largest = frames.empty() ? 0 : *frames.rbegin();
  if (largest == applied) {
    return;
  }
  const bool smaller = largest < applied;
  applied = largest;
  // An X window can be far larger than any screen, and mallopt takes an int.
  const auto atMost = [](long bytes) { return static_cast<int>(std::min<long>(bytes, INT_MAX)); };
  // Setting either turns glibc's own adjustment off, so both are set.
  mallopt(M_MMAP_THRESHOLD, largest ? atMost(largest + margin) : glibcDefault);
  mallopt(M_TRIM_THRESHOLD, largest ? atMost(4 * largest + margin) : glibcDefault);
  if (smaller) {
    malloc_trim(0);
  }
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
  releasePool();
  holdHeapFor(4L * frameWidth * frameHeight);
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
  releasePool();
  holdHeapFor(0);
}

void FramePool::releasePool() {
  if (block) {
    cairo_surface_destroy(std::exchange(block, nullptr));
  }
  keptWidth = 0;
  keptHeight = 0;
}

void FramePool::holdHeapFor(long frameBytes) {
  if (frameBytes == heldBytes) {
    return;
  }
#ifdef __GLIBC__
  auto& frames = heldFrames();
  if (heldBytes) {
    frames.erase(frames.find(heldBytes));
  }
  if (frameBytes) {
    frames.insert(frameBytes);
  }
#endif
  heldBytes = frameBytes;
  keepHeapForLargestFrame();
}

}  // namespace torvel::platform::gtk
