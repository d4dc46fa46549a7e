// Prints a fresh XDG activation token from the Wayland compositor, as a desktop's launcher asks
// for one to hand to the program it starts (in XDG_ACTIVATION_TOKEN).
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

static struct xdg_activation_v1* activation;
static char* token;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
  }
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static void done(void* data, struct xdg_activation_token_v1* t, const char* value) {
  (void)data;
  (void)t;
  token = strdup(value);
}

static const struct xdg_activation_token_v1_listener token_listener = {done};

int main(void) {
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "wltoken: cannot connect to the Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!activation) {
    fprintf(stderr, "wltoken: the compositor offers no activation tokens\n");
    return 1;
  }
  struct xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(activation);
  xdg_activation_token_v1_add_listener(request, &token_listener, NULL);
  xdg_activation_token_v1_commit(request);
  while (!token && wl_display_dispatch(display) >= 0) {
  }
  if (!token) {
    fprintf(stderr, "wltoken: no token came\n");
    return 1;
  }
  printf("%s\n", token);
  xdg_activation_token_v1_destroy(request);
  wl_display_disconnect(display);
  return 0;
}
