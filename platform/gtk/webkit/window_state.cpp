#include "platform/gtk/webkit/window_state.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "app_id.h"
#include "platform/gtk/report.h"
#include "platform/gtk/webkit/profile.h"

namespace torvel::platform::gtk {

namespace {

constexpr const char* group = "ServiceWindow";
constexpr const char* fileName = "window-state";
// Far more than the few lines the program writes: anything larger is not its file.
constexpr off_t largestFile = 64 * 1024;

struct KeyFile {
  GKeyFile* file = g_key_file_new();
  ~KeyFile() { g_key_file_free(file); }
};

// Text from the file system or the file itself as the viewer can read it on one line: control
// characters, quotes and backslashes escaped, letters of any language as they are.
std::string escaped(const std::string& text) {
  std::string keep;
  for (int byte = 0x80; byte <= 0xff; ++byte) {
    keep.push_back(static_cast<char>(byte));
  }
  g_autofree char* escaped = g_strescape(text.c_str(), keep.c_str());
  return escaped;
}

std::string shown(const std::string& path) {
  return "\"" + escaped(path) + "\"";
}

// GLib's messages end in a full stop, which the line they go into has further on.
std::string withoutFullStop(std::string text) {
  if (!text.empty() && text.back() == '.') {
    text.pop_back();
  }
  return text;
}

std::string number(double value) {
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_dtostr(text, sizeof text, value);
}

// The file's text, or why it cannot be read; `missing` where there is no file at all. Opened
// without waiting and read only if it is a plain file of a sensible size: a pipe or a device put
// there must not hold the program up.
std::optional<std::string> readSmallFile(const std::string& path, std::string& problem,
                                         bool& missing) {
  missing = false;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    missing = errno == ENOENT;
    problem = g_strerror(errno);
    return std::nullopt;
  }
  std::optional<std::string> text;
  struct stat info = {};
  if (fstat(fd, &info) != 0) {
    problem = g_strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = "not a plain file";
  } else if (info.st_size > largestFile) {
    problem = "far too large";
  } else {
    std::string read(static_cast<size_t>(info.st_size), '\0');
    size_t got = 0;
    ssize_t n = 0;
    while (got < read.size() && ((n = ::read(fd, read.data() + got, read.size() - got)) > 0 ||
                                 (n < 0 && errno == EINTR))) {
      got += n > 0 ? static_cast<size_t>(n) : 0;
    }
    if (got == read.size()) {
      text = std::move(read);
    } else {
      problem = n < 0 ? g_strerror(errno) : "it grew shorter while being read";
    }
  }
  close(fd);
  return text;
}

}  // namespace

std::string windowStateText(const WindowState& state) {
  KeyFile keys;
  g_key_file_set_comment(keys.file, nullptr, nullptr,
                         " The TORVEL service window as it last closed, and its zoom.", nullptr);
  g_key_file_set_integer(keys.file, group, "width", state.width);
  g_key_file_set_integer(keys.file, group, "height", state.height);
  g_key_file_set_boolean(keys.file, group, "maximized", state.maximized);
  // As short as the zoom keys' steps are written, where GLib's own writes seventeen digits.
  char zoom[G_ASCII_DTOSTR_BUF_SIZE];
  g_key_file_set_value(keys.file, group, "zoom",
                       g_ascii_formatd(zoom, sizeof zoom, "%.6g", state.zoom));
  gsize length = 0;
  g_autofree char* data = g_key_file_to_data(keys.file, &length, nullptr);
  return std::string(data, length);
}

ParsedWindowState parseWindowState(std::string_view text) {
  KeyFile keys;
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_load_from_data(keys.file, text.data(), text.size(), G_KEY_FILE_NONE, &error)) {
    return {std::nullopt, "not a key file: " + withoutFullStop(error->message)};
  }
  if (!g_key_file_has_group(keys.file, group)) {
    return {std::nullopt, std::string("no [") + group + "] group"};
  }
  // Each value, or the first problem; GLib's messages name the key and the value.
  auto take = [&](auto get, const char* key, auto& into) {
    if (error) {
      return;
    }
    into = get(keys.file, group, key, &error);
  };
  WindowState state;
  take(g_key_file_get_integer, "width", state.width);
  take(g_key_file_get_integer, "height", state.height);
  gboolean maximized = FALSE;
  take(g_key_file_get_boolean, "maximized", maximized);
  take(g_key_file_get_double, "zoom", state.zoom);
  if (error) {
    return {std::nullopt, withoutFullStop(error->message)};
  }
  state.maximized = maximized;
  if (state.width <= 0 || state.height <= 0) {
    return {std::nullopt, "a size of " + std::to_string(state.width) + " x " +
                              std::to_string(state.height) + " is no window's"};
  }
  if (!withinZoomKeys(state.zoom)) {
    return {std::nullopt, "a zoom of " + number(state.zoom) + " is beyond the zoom keys' " +
                              number(zoomLevels.front()) + " to " + number(zoomLevels.back())};
  }
  return {state, {}};
}

WindowState fittedInto(WindowState state, int areaWidth, int areaHeight) {
  if (areaWidth > 0) {
    state.width = std::min(state.width, areaWidth);
  }
  if (areaHeight > 0) {
    state.height = std::min(state.height, areaHeight);
  }
  return state;
}

std::string windowStatePath() {
  g_autofree char* path =
      g_build_filename(g_get_user_state_dir(), applicationId, fileName, nullptr);
  return path;
}

KeptWindowState::KeptWindowState(std::string path, const WindowState& firstStart)
    : path(std::move(path)), current(firstStart) {
  std::string problem;
  bool missing = false;
  const std::optional<std::string> text = readSmallFile(this->path, problem, missing);
  if (missing) {
    // A first start: nothing to say.
    onDisk = firstStart;
    return;
  }
  const std::string opens = "; the service window opens at " + std::to_string(firstStart.width) +
                            " x " + std::to_string(firstStart.height) + " and " +
                            number(firstStart.zoom * 100) + " %.";
  if (!text) {
    // Said, since the viewer would otherwise wonder why the window never comes back as it was;
    // the next save puts a readable file in its place where the folder allows.
    report("cannot read %s (%s)%s", shown(this->path).c_str(), escaped(problem).c_str(),
           opens.c_str());
    return;
  }
  ParsedWindowState parsed = parseWindowState(*text);
  if (!parsed.state) {
    report("ignoring %s (%s)%s", shown(this->path).c_str(), escaped(parsed.problem).c_str(),
           opens.c_str());
    return;
  }
  current = *parsed.state;
  onDisk = current;
}

void KeptWindowState::keepWindow(int width, int height, bool maximized) {
  if (width > 0 && height > 0) {
    current.width = width;
    current.height = height;
    current.maximized = maximized;
  }
}

void KeptWindowState::keepZoom(double zoom) {
  if (withinZoomKeys(zoom)) {
    current.zoom = zoom;
  }
}

void KeptWindowState::save() {
  if (onDisk == current) {
    return;
  }
  g_autofree char* folder = g_path_get_dirname(path.c_str());
  std::string problem = makePrivateFolder(folder);
  if (problem.empty()) {
    const std::string text = windowStateText(current);
    g_autoptr(GError) error = nullptr;
    // Renamed over the old file: whatever happens meanwhile, the file is the old state or the new.
    if (g_file_set_contents_full(
            path.c_str(), text.data(), static_cast<gssize>(text.size()),
            static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                               G_FILE_SET_CONTENTS_ONLY_EXISTING),
            0600, &error)) {
      onDisk = current;
      return;
    }
    problem = withoutFullStop(error->message);
  }
  if (!std::exchange(toldWriteFailure, true)) {
    report("cannot write %s (%s); the service window's size and zoom are not kept",
           shown(path).c_str(), escaped(problem).c_str());
  }
}

}  // namespace torvel::platform::gtk
