#include "platform/gtk/webkit/mini_size.h"

#include <gtest/gtest.h>

namespace torvel::platform::gtk {
namespace {

constexpr ScreenRect fullHd{0, 0, 1920, 1080};

TEST(MiniPlayerPlace, KeepsTheVideosShapeWithinAQuarterOfTheWidth) {
  struct Case {
    const char* what;
    ScreenRect area;
    int videoWidth;
    int videoHeight;
    ScreenRect expected;
  };
  const Case cases[] = {
      {"16:9 film", fullHd, 1280, 720, {1424, 794, 480, 270}},
      {"no picture yet: 16:9", fullHd, 0, 0, {1424, 794, 480, 270}},
      {"4:3", fullHd, 640, 480, {1424, 704, 480, 360}},
      // A third of the height bounds a tall picture, not its width.
      {"portrait 9:16", fullHd, 1080, 1920, {1701, 704, 203, 360}},
      {"a strip is held to 3:1", fullHd, 4000, 10, {1424, 904, 480, 160}},
      {"work area below a panel, on a second monitor",
       ScreenRect{1920, 32, 2560, 1408},
       1920,
       800,
       {3824, 1157, 640, 267}},
      {"4K", ScreenRect{0, 0, 3840, 2160}, 1920, 1080, {2864, 1604, 960, 540}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(miniPlayerPlace(c.area, c.videoWidth, c.videoHeight), c.expected) << c.what;
  }
}

TEST(MiniPlayerPlace, StaysOnATinyScreen) {
  for (const ScreenRect area : {ScreenRect{0, 0, 320, 240}, ScreenRect{10, 10, 100, 60}}) {
    const ScreenRect place = miniPlayerPlace(area, 1920, 1080);
    EXPECT_GE(place.x, area.x);
    EXPECT_GE(place.y, area.y);
    EXPECT_LE(place.x + place.width, area.x + area.width);
    EXPECT_LE(place.y + place.height, area.y + area.height);
    EXPECT_GT(place.width, place.height);
  }
}

}  // namespace
}  // namespace torvel::platform::gtk
