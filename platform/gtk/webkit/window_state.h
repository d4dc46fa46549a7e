// How the service window comes back on the next start: at the size and maximized state the last
// one had when it closed, and at the zoom last chosen. Never fullscreen, and never at a position:
// where a window goes is the desktop's to choose (under Wayland only the compositor knows). Kept
// between runs in a small key file in the viewer's state folder; free of widgets, so that it is
// tested on its own.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace torvel::platform::gtk {

// The zoom levels the zoom keys step through, as browsers do. A kept zoom lies between the
// first and the last.
inline constexpr std::array zoomLevels{0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                       1.25, 1.5,  1.75, 2.0, 2.5, 3.0};

// Whether `zoom` lies within the zoom keys' range; NaN does not.
constexpr bool withinZoomKeys(double zoom) {
  return zoom >= zoomLevels.front() && zoom <= zoomLevels.back();
}

struct WindowState {
  // The window's own size in logical pixels: as it is when neither maximized nor fullscreen, and
  // as it comes back when the viewer leaves either.
  int width = 0;
  int height = 0;
  bool maximized = false;
  double zoom = 1.0;

  bool operator==(const WindowState&) const = default;
};

// The key file's text for `state`.
std::string windowStateText(const WindowState& state);

// The state a key file's text holds; without one, `problem` says why: not a key file, a value
// missing or of the wrong type, a size that is not positive, a zoom beyond the zoom keys' range.
// Groups and keys it does not know are left alone, for a later release's.
struct ParsedWindowState {
  std::optional<WindowState> state;
  std::string problem;
};
ParsedWindowState parseWindowState(std::string_view text);

// `state` with each side of its size no longer than the area's: a window kept from a larger
// screen comes up within this one.
WindowState fittedInto(WindowState state, int areaWidth, int areaHeight);

// The file: `window-state` in the application's folder under XDG_STATE_HOME.
std::string windowStatePath();

// The state between runs: read from its file once, changed as windows close and the viewer
// zooms, and written back only where it differs from what the file holds. Whatever the file is
// (missing, unreadable, damaged), this holds a state: the first start's where the file has none.
class KeptWindowState {
 public:
  // Reads `path`. `firstStart` is what a first start opens, and what a file that is missing,
  // cannot be read or is damaged means; the last two say so on stderr, in one line each.
  KeptWindowState(std::string path, const WindowState& firstStart);

  const WindowState& state() const { return current; }
  // A size that is not positive is no window's and changes nothing.
  void keepWindow(int width, int height, bool maximized);
  // A zoom beyond the zoom keys' range changes nothing.
  void keepZoom(double zoom);
  // Writes the state where it differs from the file's: atomically (a file beside it, renamed
  // over it), readable by the owner only, in a folder made for the owner only. A failure says so
  // on stderr, once.
  void save();

 private:
  const std::string path;
  WindowState current;
  // What the file holds: the first start's state where there is none; nothing where it could
  // not be read or is damaged, so that the next save writes it afresh.
  std::optional<WindowState> onDisk;
  bool toldWriteFailure = false;
};

}  // namespace torvel::platform::gtk
