/* The toolkit floor: the least a GTK 4 program can do to show the launcher's picture. A
 * 960x540 window with the picture cover-fitted across it and nothing else: no GApplication
 * (so no D-Bus name), no button, no styling, no browser engine.
 *
 * The picture comes from the same compiled-in resource as the launcher's
 * (assets/assets.gresource.xml, built into this binary by bench/run.sh), so both programs
 * decode the same bytes through the same GTK call.
 *
 *   floor                  the floor itself
 *   floor --app            the same window inside a GtkApplication with an application id,
 *                          to see what registering on the session bus costs
 *   floor [--app] PATH     another picture from the bundle (bench/profile.sh tries a smaller
 *                          rendition this way)
 */
#include <gtk/gtk.h>
#include <string.h>

extern void floor_assets_register_resource(void);

static gboolean done;
static const char *resource = "/tv/torvel/Launcher/images/splash.png";

static GtkWidget *make_window(void) {
  GtkWidget *window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "bench floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 540);
  GtkWidget *picture = gtk_picture_new();
  gtk_picture_set_resource(GTK_PICTURE(picture), resource);
  gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_COVER);
  gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
  gtk_window_set_child(GTK_WINDOW(window), picture);
  return window;
}

static gboolean on_close(GtkWindow *window, gpointer data) {
  (void)window;
  (void)data;
  done = TRUE;
  g_main_context_wakeup(NULL);
  return FALSE;
}

static void on_activate(GtkApplication *app, gpointer data) {
  (void)data;
  GtkWidget *window = make_window();
  gtk_window_set_application(GTK_WINDOW(window), app);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char **argv) {
  floor_assets_register_resource();
  gboolean app_mode = FALSE;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--app") == 0) {
      app_mode = TRUE;
    } else if (argv[i][0] == '/') {
      resource = argv[i];
    }
  }
  if (app_mode) {
    GtkApplication *app = gtk_application_new("tv.torvel.BenchFloor", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
    int status = g_application_run(G_APPLICATION(app), 1, argv);
    g_object_unref(app);
    return status;
  }
  gtk_init();
  GtkWidget *window = make_window();
  g_signal_connect(window, "close-request", G_CALLBACK(on_close), NULL);
  gtk_window_present(GTK_WINDOW(window));
  while (!done) {
    g_main_context_iteration(NULL, TRUE);
  }
  return 0;
}
