#include "platform/gtk/report.h"

#include <cstdarg>
#include <cstring>

namespace torvel::platform::gtk {

void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_autofree char* text = g_strdup_vprintf(format, args);
  va_end(args);
  const std::size_t length = std::strlen(text);
  // One write, so that lines from the engine's threads cannot cut into it.
  g_printerr("TORVEL Launcher: %s%s\n", text, length > 0 && text[length - 1] == '.' ? "" : ".");
}

}  // namespace torvel::platform::gtk
