#include "platform/gtk/xdg_folders.h"

#include <glib.h>

#include "platform/gtk/report.h"

namespace torvel::platform::gtk {

std::string keepXdgFoldersSound() {
  std::string dataProblem;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR"}) {
    const char* value = g_getenv(name);
    if (value == nullptr || *value == '\0') {
      continue;
    }
    const bool absolute = g_path_is_absolute(value);
    // A folder that does not exist yet is made where it is needed; only something else in its
    // place is wrong.
    if (absolute &&
        (g_file_test(value, G_FILE_TEST_IS_DIR) || !g_file_test(value, G_FILE_TEST_EXISTS))) {
      continue;
    }
    const std::string problem = std::string(name) + " (" + value + ") is " +
                                (absolute ? "not a folder" : "not an absolute path");
    if (absolute && g_str_equal(name, "XDG_DATA_HOME")) {
      // Said with the profile's warning, which says what it costs: a relative one is only
      // ignored, and the profile is where it is without it.
      dataProblem = problem;
    } else {
      report("%s; it is ignored", problem.c_str());
    }
    g_unsetenv(name);
  }
  for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
    const char* value = g_getenv(name);
    if (value == nullptr || *value == '\0') {
      continue;
    }
    // Lists: only their relative entries go.
    gchar** entries = g_strsplit(value, ":", -1);
    std::string kept;
    bool dropped = false;
    for (gchar** entry = entries; *entry != nullptr; ++entry) {
      if (**entry != '\0' && !g_path_is_absolute(*entry)) {
        dropped = true;
        continue;
      }
      kept += (kept.empty() ? "" : ":") + std::string(*entry);
    }
    g_strfreev(entries);
    if (dropped) {
      report("%s holds paths that are not absolute; they are ignored", name);
      if (kept.empty()) {
        g_unsetenv(name);
      } else {
        g_setenv(name, kept.c_str(), TRUE);
      }
    }
  }
  return dataProblem;
}

}  // namespace torvel::platform::gtk
