/* Prints, one line each, when top-level windows are mapped, unmapped and destroyed, as the X
 * server reports it, for tests that check a delay between two windows' maps and unmaps.
 *
 *   e2e_xevents        DISPLAY from the environment; runs until killed or the server goes
 *
 * Lines: "<ms> <event> 0x<window> [title]", <ms> being CLOCK_MONOTONIC in milliseconds, the
 * clock Python's time.monotonic() reads. Events:
 *   ready 0x<root>            the watch is in place: windows created from now on are seen
 *   map 0x.. <title>          the server mapped the window (its own MapNotify)
 *   map-already 0x.. <title>  the window was mapped before its watch was in place; its map
 *                             time is unknown
 *   reparent 0x.. 0x<parent>  a window manager took the window into its frame (it does so
 *                             when the client asks for the map, before mapping it)
 *   unmap 0x..                the server took the window off the screen
 *   destroy 0x..
 *
 * Polling the map state from a test (xwininfo every 100 ms) adds up to a poll interval plus
 * the tool's start-up to every figure; the events here carry the time the server's report
 * was read, a few milliseconds at most after the server acted.
 *
 * A window manager reparents a client into a frame, after which the root window no longer
 * reports the client's maps; so each new child of the root gets a watch of its own, which
 * follows it into the frame.
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <time.h>

static Atom net_wm_name, utf8_string;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Windows come and go while we ask about them: their errors are expected, not fatal. */
static int ignore_errors(Display* dpy, XErrorEvent* error) {
  (void)dpy;
  (void)error;
  return 0;
}

static void title_of(Display* dpy, Window id, char* title, size_t size) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  title[0] = '\0';
  if (XGetWindowProperty(dpy, id, net_wm_name, 0, 128, False, utf8_string, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 8) {
    snprintf(title, size, "%s", (char*)data);
  } else {
    char* name = NULL;
    if (XFetchName(dpy, id, &name) && name) {
      snprintf(title, size, "%s", name);
      XFree(name);
    }
  }
  if (data) {
    XFree(data);
  }
  /* One event a line, whatever a title holds. */
  for (char* c = title; *c; c++) {
    if (*c == '\n' || *c == '\r') {
      *c = ' ';
    }
  }
}

static void print_map(Display* dpy, Window id, double t, const char* event) {
  char title[512];
  title_of(dpy, id, title, sizeof title);
  printf("%.3f %s 0x%lx %s\n", t, event, id, title);
}

static void watch(Display* dpy, Window id, double t) {
  /* Select first, then look: a map in between is caught by the look, and reported as such
   * rather than with a time that would be wrong. */
  XSelectInput(dpy, id, StructureNotifyMask);
  XWindowAttributes attrs;
  if (XGetWindowAttributes(dpy, id, &attrs) && attrs.map_state != IsUnmapped) {
    print_map(dpy, id, t, "map-already");
  }
}

int main(void) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "e2e_xevents: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  utf8_string = XInternAtom(dpy, "UTF8_STRING", False);

  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);
  printf("%.3f ready 0x%lx\n", now_ms(), root);

  struct pollfd pfd = {.fd = ConnectionNumber(dpy), .events = POLLIN};
  for (;;) {
    if (!XPending(dpy)) {
      if (poll(&pfd, 1, -1) < 0) {
        continue;
      }
      if (pfd.revents & (POLLHUP | POLLERR)) {
        return 0;
      }
    }
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      double t = now_ms();
      switch (ev.type) {
        case CreateNotify:
          if (ev.xcreatewindow.parent == root) {
            watch(dpy, ev.xcreatewindow.window, t);
          }
          break;
        /* Each of these also reaches the root (or a frame's parent) as a copy; only the
         * window's own report counts, and a synthetic UnmapNotify is a client's withdraw
         * notice to the window manager, not the server taking the window off the screen. */
        case MapNotify:
          if (ev.xmap.event == ev.xmap.window) {
            print_map(dpy, ev.xmap.window, t, "map");
          }
          break;
        case ReparentNotify:
          if (ev.xreparent.event == ev.xreparent.window) {
            printf("%.3f reparent 0x%lx 0x%lx\n", t, ev.xreparent.window, ev.xreparent.parent);
          }
          break;
        case UnmapNotify:
          if (ev.xunmap.event == ev.xunmap.window && !ev.xunmap.send_event) {
            printf("%.3f unmap 0x%lx\n", t, ev.xunmap.window);
          }
          break;
        case DestroyNotify:
          if (ev.xdestroywindow.event == ev.xdestroywindow.window) {
            printf("%.3f destroy 0x%lx\n", t, ev.xdestroywindow.window);
          }
          break;
        default:
          break;
      }
    }
  }
}
