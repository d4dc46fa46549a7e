/* Watches the X server from outside every program the benchmark or an end-to-end test starts
 * and prints, one line each, when top-level windows are created, named, mapped, reparented,
 * painted, unmapped and destroyed. The benchmark times its figures with it (bench/bench.py),
 * the end-to-end tests the launcher's hiding after the service window's map
 * (tests/e2e/harness.py, which builds it as e2e_xwatch).
 *
 *   xwatch            DISPLAY from the environment; runs until killed or the server goes,
 *                     reading commands from stdin (below)
 *
 * Lines: "<ms> <event> 0x<window> [details]", <ms> being CLOCK_MONOTONIC in milliseconds, the
 * clock Python's time.monotonic() reads, so a reader can set these against the moments it
 * started a program or clicked. Events:
 *   ready 0x<root>              the watch is in place: windows created from now on are seen
 *   create 0x.. <w>x<h> <or>    a new child of the root window (or = override-redirect 0/1)
 *   name 0x.. <pid> <title>     the window's title (and _NET_WM_PID, 0 if unset)
 *   map 0x.. <title>            the server mapped the window (its own MapNotify)
 *   map-already 0x.. <title>    the window was mapped before its watch was in place; its map
 *                               time is unknown
 *   reparent 0x.. 0x<parent>    a window manager took the window into its frame (it does so
 *                               when the client asks for the map, before mapping it)
 *   unmap / destroy 0x..        the server took the window off the screen / destroyed it
 *   damage 0x.. <n> <flat>      the n-th damage report since the window was mapped, and
 *                               whether its pixels were still one flat colour
 *   painted 0x..                the first damage since the map after which the window shows
 *                               something other than a flat colour
 *   page-armed <rrggbb>         the answer to "page RRGGBB" (below): the watch for a page is on
 *   page 0x..                   the first damage since "page" after which the window shows a
 *                               page of that background colour: not flat, and at least a
 *                               tenth of its samples near that colour (the benchmark's page
 *                               shows a quarter of its background beside its first pictures)
 *
 * Commands, one a line on stdin (a caller that gives none, or closes stdin, changes nothing):
 *   page RRGGBB                 watch every window mapped now or later for its first paint of
 *                               a page whose background is #RRGGBB. A mapped window that shows
 *                               something already is watched afresh: a page loaded into a
 *                               window that shows an empty one paints into the same window.
 *                               Until "page off", the damage lines carry a last field, the
 *                               percentage of samples near that colour, while a window's page
 *                               is awaited.
 *   page off                    stop watching for pages: damage is looked at only until a
 *                               window's first paint again, so that a film costs the server
 *                               nothing for the watch
 *   updates 0x..                answered by "updates 0x.. <n>": the damage reports the window
 *                               has had since it was mapped, each one a frame (or part of one)
 *                               that reached the X server. Counted without looking at pixels,
 *                               so a film's frames cost the watch nothing but reading them.
 *
 * Polling the map state instead (xwininfo every 100 ms) adds up to a poll interval plus the
 * tool's start-up to every figure; these lines carry the time the server's report was read,
 * a few milliseconds at most after the server acted.
 *
 * A window manager reparents a client into a frame, after which the root window no longer
 * reports the client's maps; so each new child of the root gets a watch of its own, which
 * follows it into the frame.
 *
 * "painted" is the figure the benchmark wants: a mapped window is a flat black area until the
 * toolkit's first frame reaches the server, and that frame arrives as damage. The pixel check
 * keeps a background clear by the server (if a toolkit asked for one) from counting as a
 * frame. The time stamped is when the damage report was read, before the pixels are fetched.
 *
 * "page" is the same for a page: a browser's window shows its own frame or an empty view (flat,
 * in the view's own colour, which may be near the page's) before the page's first paint. The
 * pixels are fetched as the sample rows only, not the whole window: the X server does nothing
 * else while it copies them, and a page's load brings tens of damage reports.
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_WINDOWS 4096

typedef struct {
  Window id;
  Damage damage;
  int mapped;
  int damages_since_map;
  long updates; /* every damage report since the map, looked at or not */
  int painted;
  int page_seen;
  int gone;
} Tracked;

static Tracked windows[MAX_WINDOWS];
static int window_count;
static Atom net_wm_name, net_wm_pid, utf8_string;
/* The page awaited ("page RRGGBB"), if any. */
static int page_watch;
static int page_rgb[3];

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Windows come and go while we ask about them: their errors are expected, not fatal. */
static int ignore_errors(Display *dpy, XErrorEvent *error) {
  (void)dpy;
  (void)error;
  return 0;
}

static Tracked *find(Window id) {
  for (int i = window_count - 1; i >= 0; i--) {
    if (windows[i].id == id && !windows[i].gone) {
      return &windows[i];
    }
  }
  return NULL;
}

static unsigned long window_pid(Display *dpy, Window id) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = NULL;
  unsigned long pid = 0;
  if (XGetWindowProperty(dpy, id, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data && count == 1 && format == 32) {
    pid = *(unsigned long *)data;
  }
  if (data) {
    XFree(data);
  }
  return pid;
}

static void title_of(Display *dpy, Window id, char *title, size_t size) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = NULL;
  title[0] = '\0';
  if (XGetWindowProperty(dpy, id, net_wm_name, 0, 128, False, utf8_string, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 8) {
    snprintf(title, size, "%s", (char *)data);
  } else {
    char *name = NULL;
    if (XFetchName(dpy, id, &name) && name) {
      snprintf(title, size, "%s", name);
      XFree(name);
    }
  }
  if (data) {
    XFree(data);
  }
  /* One event a line: a title is never allowed to break the line format. */
  for (char *c = title; *c; c++) {
    if (*c == '\n' || *c == '\r') {
      *c = ' ';
    }
  }
}

static void print_name(Display *dpy, Window id, double t) {
  char title[512];
  title_of(dpy, id, title, sizeof title);
  printf("%.3f name 0x%lx %lu %s\n", t, id, window_pid(dpy, id), title);
}

static void print_map(Display *dpy, Window id, double t, const char *event) {
  char title[512];
  title_of(dpy, id, title, sizeof title);
  printf("%.3f %s 0x%lx %s\n", t, event, id, title);
}

#define SAMPLE_COLUMNS 32
#define SAMPLE_ROWS 24

typedef struct {
  int flat;       /* all samples (nearly) one colour */
  int page_share; /* % of samples near the awaited page's background colour */
} Look;

/* What the window shows, from a grid of samples: each row of the grid is fetched on its own, a
 * line of pixels, so the server copies a few kB rather than the whole window. A window that is
 * not viewable (or goes meanwhile) counts as flat. */
static Look look_at(Display *dpy, Window id) {
  Look look = {1, 0};
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, id, &attrs) || attrs.map_state != IsViewable) {
    return look;
  }
  int lo = 255 * 3, hi = 0, near_page = 0;
  for (int gy = 0; gy < SAMPLE_ROWS; gy++) {
    int y = (2 * gy + 1) * attrs.height / (2 * SAMPLE_ROWS);
    XImage *row = XGetImage(dpy, id, 0, y, attrs.width, 1, AllPlanes, ZPixmap);
    if (!row) {
      return look;
    }
    for (int gx = 0; gx < SAMPLE_COLUMNS; gx++) {
      int x = (2 * gx + 1) * attrs.width / (2 * SAMPLE_COLUMNS);
      unsigned long p = XGetPixel(row, x, 0);
      int rgb[3] = {(int)((p >> 16) & 0xff), (int)((p >> 8) & 0xff), (int)(p & 0xff)};
      int sum = rgb[0] + rgb[1] + rgb[2];
      lo = sum < lo ? sum : lo;
      hi = sum > hi ? sum : hi;
      int distance = abs(rgb[0] - page_rgb[0]) + abs(rgb[1] - page_rgb[1]) +
                     abs(rgb[2] - page_rgb[2]);
      near_page += distance < 24;
    }
    XDestroyImage(row);
  }
  look.flat = hi - lo < 24;
  look.page_share = 100 * near_page / (SAMPLE_ROWS * SAMPLE_COLUMNS);
  return look;
}

/* A command from stdin; see the top of the file. */
static void command(const char *line, double t) {
  unsigned int rgb;
  unsigned long id;
  if (sscanf(line, "updates %lx", &id) == 1) {
    Tracked *w = find((Window)id);
    printf("%.3f updates 0x%lx %ld\n", t, id, w && w->mapped ? w->updates : -1L);
  } else if (strncmp(line, "page off", 8) == 0) {
    page_watch = 0;
  } else if (sscanf(line, "page %6x", &rgb) == 1) {
    page_rgb[0] = (rgb >> 16) & 0xff;
    page_rgb[1] = (rgb >> 8) & 0xff;
    page_rgb[2] = rgb & 0xff;
    page_watch = 1;
    for (int i = 0; i < window_count; i++) {
      windows[i].page_seen = 0;
    }
    printf("%.3f page-armed %06x\n", t, rgb);
  }
}

static void track(Display *dpy, Window id, double t) {
  if (find(id)) {
    return;
  }
  Tracked *w = NULL;
  for (int i = 0; i < window_count && !w; i++) {
    w = windows[i].gone ? &windows[i] : NULL;
  }
  if (!w) {
    if (window_count == MAX_WINDOWS) {
      return;
    }
    w = &windows[window_count++];
  }
  /* Select first, then look: a map in between is caught by the look, and reported as such
   * rather than with a time that would be wrong. */
  XSelectInput(dpy, id, StructureNotifyMask | PropertyChangeMask);
  memset(w, 0, sizeof *w);
  w->id = id;
  w->damage = XDamageCreate(dpy, id, XDamageReportNonEmpty);
  XWindowAttributes attrs;
  if (XGetWindowAttributes(dpy, id, &attrs)) {
    printf("%.3f create 0x%lx %dx%d %d\n", t, id, attrs.width, attrs.height,
           attrs.override_redirect ? 1 : 0);
    print_name(dpy, id, t);
    if (attrs.map_state != IsUnmapped) {
      w->mapped = 1;
      print_map(dpy, id, t, "map-already");
    }
  } else {
    w->gone = 1;
  }
}

int main(void) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "xwatch: cannot open display\n");
    return 1;
  }
  int damage_event, damage_error;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    fprintf(stderr, "xwatch: the X server has no DAMAGE extension\n");
    return 1;
  }
  int major = 1, minor = 1;
  XDamageQueryVersion(dpy, &major, &minor);
  XSetErrorHandler(ignore_errors);
  net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  utf8_string = XInternAtom(dpy, "UTF8_STRING", False);

  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);
  printf("%.3f ready 0x%lx\n", now_ms(), root);

  /* The X connection, and the caller's commands while it sends any. */
  struct pollfd pfd[2] = {{.fd = ConnectionNumber(dpy), .events = POLLIN},
                          {.fd = 0, .events = POLLIN}};
  char commands[256];
  size_t pending = 0;
  for (;;) {
    if (!XPending(dpy)) {
      if (poll(pfd, 2, -1) < 0) {
        continue;
      }
      if (pfd[0].revents & (POLLHUP | POLLERR)) {
        return 0;
      }
      if (pfd[1].revents) {
        ssize_t got = read(0, commands + pending, sizeof commands - 1 - pending);
        if (got <= 0) {
          pfd[1].fd = -1;
        } else {
          pending += (size_t)got;
          commands[pending] = '\0';
          char *end;
          while ((end = strchr(commands, '\n'))) {
            *end = '\0';
            command(commands, now_ms());
            pending -= (size_t)(end + 1 - commands);
            memmove(commands, end + 1, pending + 1);
          }
          /* A line longer than any command is dropped. */
          if (pending == sizeof commands - 1) {
            pending = 0;
          }
        }
      }
    }
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      double t = now_ms();
      if (ev.type == damage_event + XDamageNotify) {
        XDamageNotifyEvent *de = (XDamageNotifyEvent *)&ev;
        Tracked *w = find(de->drawable);
        XDamageSubtract(dpy, de->damage, None, None);
        int awaiting_page = page_watch && w && !w->page_seen;
        if (w && w->mapped) {
          w->updates++;
        }
        if (!w || !w->mapped || (w->painted && !awaiting_page)) {
          continue;
        }
        w->damages_since_map++;
        Look look = look_at(dpy, w->id);
        if (awaiting_page) {
          printf("%.3f damage 0x%lx %d %d %d\n", t, w->id, w->damages_since_map, look.flat,
                 look.page_share);
        } else {
          printf("%.3f damage 0x%lx %d %d\n", t, w->id, w->damages_since_map, look.flat);
        }
        if (!look.flat && !w->painted) {
          w->painted = 1;
          printf("%.3f painted 0x%lx\n", t, w->id);
        }
        if (awaiting_page && !look.flat && look.page_share >= 10) {
          w->page_seen = 1;
          printf("%.3f page 0x%lx\n", t, w->id);
        }
        continue;
      }
      switch (ev.type) {
        case CreateNotify:
          if (ev.xcreatewindow.parent == root) {
            track(dpy, ev.xcreatewindow.window, t);
          }
          break;
        case PropertyNotify:
          if ((ev.xproperty.atom == XA_WM_NAME || ev.xproperty.atom == net_wm_name) &&
              ev.xproperty.state == PropertyNewValue && find(ev.xproperty.window)) {
            print_name(dpy, ev.xproperty.window, t);
          }
          break;
        case MapNotify:
          /* Only the window's own report: the root's copy would repeat it. */
          if (ev.xmap.event == ev.xmap.window) {
            Tracked *w = find(ev.xmap.window);
            if (w) {
              w->mapped = 1;
              w->damages_since_map = 0;
              w->updates = 0;
              w->painted = 0;
              w->page_seen = 0;
              print_map(dpy, w->id, t, "map");
            }
          }
          break;
        case ReparentNotify:
          if (ev.xreparent.event == ev.xreparent.window && find(ev.xreparent.window)) {
            printf("%.3f reparent 0x%lx 0x%lx\n", t, ev.xreparent.window, ev.xreparent.parent);
          }
          break;
        case UnmapNotify:
          /* A synthetic UnmapNotify is the client's withdraw notice to the window manager;
           * the real one is when the server took the window off the screen. */
          if (ev.xunmap.event == ev.xunmap.window && !ev.xunmap.send_event) {
            Tracked *w = find(ev.xunmap.window);
            if (w) {
              w->mapped = 0;
              printf("%.3f unmap 0x%lx\n", t, w->id);
            }
          }
          break;
        case DestroyNotify:
          if (ev.xdestroywindow.event == ev.xdestroywindow.window) {
            Tracked *w = find(ev.xdestroywindow.window);
            if (w) {
              w->gone = 1;
              printf("%.3f destroy 0x%lx\n", t, w->id);
            }
          }
          break;
        default:
          break;
      }
    }
  }
}
