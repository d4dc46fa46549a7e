#include "platform/gtk/webkit/mini_size.h"

#include <algorithm>
#include <cmath>

namespace torvel::platform::gtk {

namespace {

// Away from the screen's edges, so that the desktop's hot corners and the window's own resize
// edges stay within reach.
constexpr int margin = 16;
// A shape more extreme than a cinema's (a banner, a one-pixel strip) would make a window the
// viewer can neither see nor grab.
constexpr double widest = 3.0;
constexpr double tallest = 1.0 / 3.0;
// Below this the picture says nothing; smaller screens get what they have.
constexpr int smallestWidth = 160;

}  // namespace

ScreenRect miniPlayerPlace(ScreenRect area, int videoWidth, int videoHeight) {
  double shape = videoWidth > 0 && videoHeight > 0
                     ? static_cast<double>(videoWidth) / static_cast<double>(videoHeight)
                     : 16.0 / 9.0;
  shape = std::clamp(shape, tallest, widest);
  const double boxWidth = std::max(area.width / 4, std::min(smallestWidth, area.width));
  const double boxHeight = std::max(area.height / 3, 1);
  double width = boxWidth;
  double height = width / shape;
  if (height > boxHeight) {
    height = boxHeight;
    width = height * shape;
  }
  ScreenRect place;
  place.width = std::max(1, static_cast<int>(std::lround(width)));
  place.height = std::max(1, static_cast<int>(std::lround(height)));
  const int inset = std::min(
      margin, std::max(0, std::min(area.width - place.width, area.height - place.height) / 2));
  place.x = area.x + area.width - place.width - inset;
  place.y = area.y + area.height - place.height - inset;
  return place;
}

}  // namespace torvel::platform::gtk
