/* Writes a smaller rendition of a picture at build time, so that a launcher on an ordinary
 * screen decodes and keeps a quarter of the pixels of the 4K original.
 * Usage: scale_picture IN.png WIDTH HEIGHT OUT.png */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s IN.png WIDTH HEIGHT OUT.png\n", argv[0]);
    return 2;
  }
  GError* error = NULL;
  GdkPixbuf* scaled =
      gdk_pixbuf_new_from_file_at_scale(argv[1], atoi(argv[2]), atoi(argv[3]), TRUE, &error);
  if (!scaled || !gdk_pixbuf_save(scaled, argv[4], "png", &error, "compression", "9", NULL)) {
    fprintf(stderr, "%s: %s\n", argv[0], error ? error->message : "failed");
    return 1;
  }
  g_object_unref(scaled);
  return 0;
}
