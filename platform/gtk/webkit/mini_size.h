// Where the mini player goes and how large it is, free of widgets so that it is tested on its
// own (mini_player.cpp puts the window there).
#pragma once

namespace torvel::platform::gtk {

// A part of the screen, or a window in it, in the desktop's logical pixels.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The mini window for a video of `videoWidth` × `videoHeight` (its picture's shape; 16:9 where
// it has none yet) in the screen's `area`: the video's shape, at most a quarter of the area's
// width and a third of its height, in its bottom right corner, a little way in from the edges.
ScreenRect miniPlayerPlace(ScreenRect area, int videoWidth, int videoHeight);

}  // namespace torvel::platform::gtk
