// A pointer for a headless Wayland compositor, which has no input device of its own: one
// virtual pointer (wlroots' protocol) that stays for as long as this runs, so the seat keeps
// its pointer and clients keep their wl_pointer between one test's clicks and the next.
//
//   wlpointer WIDTH HEIGHT     the size of the output layout the positions are in
//
// Reads one command a line from stdin and answers "ok" on stdout once the compositor has
// handled it (a round trip), so that the caller knows the event is in before it looks:
//   move X Y        the pointer to (X, Y) of the layout
//   press BUTTON    1 left, 2 middle, 3 right
//   release BUTTON
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "virtual-pointer-unstable-v1-client-protocol.h"

static struct wl_seat* seat;
static struct zwlr_virtual_pointer_manager_v1* manager;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0 && !seat) {
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  }
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static uint32_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Linux input event codes (linux/input-event-codes.h) of the buttons, numbered as X11 numbers
// them: the three, and the side buttons, back (8) and forward (9).
static int button_code(int button) {
  switch (button) {
    case 1:
      return 0x110;
    case 2:
      return 0x112;
    case 3:
      return 0x111;
    case 8:
      return 0x113;
    case 9:
      return 0x114;
    default:
      return -1;
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  const unsigned width = (unsigned)strtoul(argv[1], NULL, 10);
  const unsigned height = (unsigned)strtoul(argv[2], NULL, 10);
  if (width == 0 || height == 0) {
    fprintf(stderr, "wlpointer: the layout's size must be positive\n");
    return 2;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "wlpointer: cannot connect to the Wayland display: %s\n", strerror(errno));
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!manager) {
    fprintf(stderr, "wlpointer: the compositor offers no virtual pointer\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  if (wl_display_roundtrip(display) < 0) {
    fprintf(stderr, "wlpointer: the compositor refused the virtual pointer\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);

  char line[128];
  while (fgets(line, sizeof line, stdin)) {
    unsigned x = 0;
    unsigned y = 0;
    int button = 0;
    if (sscanf(line, "move %u %u", &x, &y) == 2) {
      zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x < width ? x : width - 1,
                                              y < height ? y : height - 1, width, height);
    } else if (sscanf(line, "press %d", &button) == 1 && button_code(button) >= 0) {
      zwlr_virtual_pointer_v1_button(pointer, now_ms(), (uint32_t)button_code(button),
                                     WL_POINTER_BUTTON_STATE_PRESSED);
    } else if (sscanf(line, "release %d", &button) == 1 && button_code(button) >= 0) {
      zwlr_virtual_pointer_v1_button(pointer, now_ms(), (uint32_t)button_code(button),
                                     WL_POINTER_BUTTON_STATE_RELEASED);
    } else {
      fprintf(stderr, "wlpointer: unknown command: %s", line);
      printf("error\n");
      fflush(stdout);
      continue;
    }
    zwlr_virtual_pointer_v1_frame(pointer);
    if (wl_display_roundtrip(display) < 0) {
      fprintf(stderr, "wlpointer: lost the Wayland display\n");
      return 1;
    }
    printf("ok\n");
    fflush(stdout);
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
