// The service windows' dark colour. The window, the view before the page paints and the
// program's own error page all show it, so that nothing flashes between them.
#pragma once

#include <gdk/gdk.h>

#include <cstdio>
#include <string>

namespace torvel::platform::gtk {

struct Rgb {
  unsigned char red, green, blue;

  constexpr GdkRGBA gdk() const { return {red / 255.0f, green / 255.0f, blue / 255.0f, 1.0f}; }
  std::string css() const {
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", red, green, blue);
    return hex;
  }
};

inline constexpr Rgb serviceDark{0x0b, 0x0b, 0x10};

}  // namespace torvel::platform::gtk
