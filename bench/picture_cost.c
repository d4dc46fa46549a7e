/* What the launcher's picture costs before anything is on screen: connecting GTK to the
 * display, and turning the compiled-in PNG into a texture, the call GtkPicture makes for a
 * resource. Prints one line per step, in milliseconds, and the texture's size in memory.
 *
 *   picture_cost [repeats]     (DISPLAY must point at an X server)
 *
 * Built by bench/profile.sh with the same resource bundle as the floor.
 */
#include <gtk/gtk.h>
#include <stdlib.h>

extern void floor_assets_register_resource(void);

static double now_ms(void) { return g_get_monotonic_time() / 1000.0; }

int main(int argc, char **argv) {
  int repeats = argc > 1 ? atoi(argv[1]) : 5;
  double t = now_ms();
  floor_assets_register_resource();
  gtk_init();
  printf("gtk_init %.1f ms\n", now_ms() - t);

  const char *path = "/tv/torvel/Launcher/images/splash.png";
  for (int i = 0; i < repeats; i++) {
    t = now_ms();
    GdkTexture *texture = gdk_texture_new_from_resource(path);
    double decode = now_ms() - t;
    int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
    printf("texture_from_resource %.1f ms (%dx%d, %.1f MB as 4-byte pixels)\n", decode, w, h,
           w * (double)h * 4 / (1 << 20));
    g_object_unref(texture);
  }
  for (int i = 0; i < repeats; i++) {
    t = now_ms();
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_resource(path, NULL);
    printf("pixbuf_from_resource %.1f ms\n", now_ms() - t);
    g_object_unref(pixbuf);
  }
  /* What a picture of the window's own size would cost to decode instead. */
  GBytes *bytes = g_resources_lookup_data(path, 0, NULL);
  for (int i = 0; i < repeats; i++) {
    t = now_ms();
    GInputStream *in = g_memory_input_stream_new_from_bytes(bytes);
    GdkPixbuf *scaled = gdk_pixbuf_new_from_stream_at_scale(in, 960, 540, TRUE, NULL, NULL);
    printf("pixbuf_at_960x540 %.1f ms\n", now_ms() - t);
    g_object_unref(scaled);
    g_object_unref(in);
  }
  g_bytes_unref(bytes);
  return 0;
}
