/* The engine's floor: the least a WebKitGTK 6.0 program can do between a viewer's click and
 * the page. A 1280x720 window (the service window's first size) whose only child is a web view
 * made at start and shown on an empty page; the first click or key press in the window loads
 * the page into that view. No launcher, no second window, no view made at the click: what is
 * left between the input and the page is the engine's.
 *
 *   engine_floor URL              the floor itself
 *   engine_floor --new-view URL   the click makes a new view (related to the one shown, so on
 *                                 its page process), puts it in the window and loads the page
 *                                 there, as the program's service window does: what a view's
 *                                 first navigation costs above a view that has shown a page
 *
 * It draws the way the program does on a display without a graphics card, where the
 * benchmark runs: GTK without OpenGL and with its cairo renderer, the engine's own software
 * drawing, and the view's background the service window's dark colour (#0b0b10), so that both
 * paint the same way up to the page.
 *
 * Prints "<ms> input" (CLOCK_MONOTONIC, as bench/xwatch's lines) when it takes the input,
 * which tells the benchmark how long the click took to arrive.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit/webkit.h>

static gboolean loading;
static const char *page;
static WebKitWebView *view;
static gboolean new_view;
static const GdkRGBA dark = {0x0b / 255.0f, 0x0b / 255.0f, 0x10 / 255.0f, 1.0f};

static void load_page(void) {
  if (loading) {
    return;
  }
  loading = TRUE;
  printf("%.3f input\n", g_get_monotonic_time() / 1e3);
  fflush(stdout);
  if (new_view) {
    WebKitWebView *next = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view,
                                                       NULL));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(next),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_web_view_set_background_color(next, &dark);
    gtk_window_set_child(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view))), GTK_WIDGET(next));
    view = next;
  }
  webkit_web_view_load_uri(view, page);
}

/* On the release, where a button activates, as the launcher's does. */
static void on_released(GtkGestureClick *gesture, int n_press, double x, double y,
                        gpointer data) {
  (void)gesture;
  (void)n_press;
  (void)x;
  (void)y;
  (void)data;
  load_page();
}

static gboolean on_key(GtkEventControllerKey *keys, guint keyval, guint keycode,
                       GdkModifierType state, gpointer data) {
  (void)keys;
  (void)keyval;
  (void)keycode;
  (void)state;
  (void)data;
  load_page();
  return TRUE;
}

int main(int argc, char **argv) {
  new_view = argc == 3 && strcmp(argv[1], "--new-view") == 0;
  if (argc != 2 + new_view) {
    fprintf(stderr, "usage: engine_floor [--new-view] URL\n");
    return 2;
  }
  page = argv[argc - 1];
  /* Read by GTK and the engine as they start: set first. GTK 4.16 renamed its switch. */
  setenv("GSK_RENDERER", "cairo", 0);
  if (gtk_get_minor_version() >= 16) {
    setenv("GDK_DISABLE", "gl", 0);
  } else {
    setenv("GDK_DEBUG", "gl-disable", 0);
  }
#if WEBKIT_CHECK_VERSION(2, 52, 0)
  /* Else the engine sets OpenGL up in this process to ask about graphics buffers. */
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
#endif
  gtk_init();

  GtkWidget *window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "bench engine floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_web_view_set_background_color(view, &dark);
  webkit_web_view_load_uri(view, "about:blank");
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));

  /* Ahead of the view, which takes the pointer's and the keyboard's events for the page. */
  GtkGesture *click = gtk_gesture_click_new();
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
  g_signal_connect(click, "released", G_CALLBACK(on_released), NULL);
  gtk_widget_add_controller(window, GTK_EVENT_CONTROLLER(click));
  GtkEventController *keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key), NULL);
  gtk_widget_add_controller(window, keys);

  /* Closed (the benchmark closes it as a user does), the window is destroyed. */
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  return 0;
}
