/* Clicks the first mouse button where the pointer is, through the X server's XTEST extension,
 * and prints when it sent the press and the release. The benchmark times its click figures
 * from the release, the moment a button activates (bench/bench.py).
 *
 *   xclick            DISPLAY from the environment
 *
 * Lines: "<ms> press" and "<ms> release", <ms> being CLOCK_MONOTONIC in milliseconds (the
 * clock of xwatch's lines and of Python's time.monotonic()), each read right before the event
 * is queued and flushed to the server.
 *
 * The stamps are this program's own, taken where the input is made: a caller that stamps the
 * moment a click tool returns counts the tool's own exit after the release too (for xdotool,
 * about 100 ms; bench/README.md).
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <time.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Sends one button event and flushes it; returns the moment just before. */
static double send_button(Display *dpy, Bool press) {
  double t = now_ms();
  XTestFakeButtonEvent(dpy, 1, press, CurrentTime);
  XFlush(dpy);
  return t;
}

int main(void) {
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "xclick: cannot open display\n");
    return 1;
  }
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
    fprintf(stderr, "xclick: the X server has no XTEST extension\n");
    return 1;
  }
  double pressed = send_button(dpy, True);
  /* A hand holds a button down for some tens of milliseconds; what the program under the
   * pointer does with the press (a button's pressed look) gets that time, as it would. */
  struct timespec hold = {0, 30 * 1000 * 1000};
  nanosleep(&hold, NULL);
  double released = send_button(dpy, False);
  /* The server has both before anyone is told the click is done. */
  XSync(dpy, False);
  printf("%.3f press\n%.3f release\n", pressed, released);
  XCloseDisplay(dpy);
  return 0;
}
