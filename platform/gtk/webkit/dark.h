// The service windows' dark colours, owned here alone. The window, the view before the page
// paints and the program's own error page all show serviceDark, so that nothing flashes between
// them; the site bar, the frozen page's notice and the error page draw the rest on it, so that
// the program's own surfaces look the same.
#pragma once

#include <gdk/gdk.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/gtk/webkit/page_files.h"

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
// serviceDark as the engine takes a view's background.
inline constexpr GdkRGBA serviceDarkRgba = serviceDark.gdk();
// Text on serviceDark, and the quieter text (the English line, a note, a subtitle).
inline constexpr Rgb darkText{0xe8, 0xe6, 0xf0};
inline constexpr Rgb darkQuietText{0xa9, 0xa6, 0xb8};
// A rule under the site bar; the frozen page's second button.
inline constexpr Rgb darkLine{0x34, 0x31, 0x3f};
// The buttons that act, under the pointer, and the focus ring around them.
inline constexpr Rgb darkAccent{0x6b, 0x3f, 0xd4};
inline constexpr Rgb darkAccentHover{0x7d, 0x52, 0xe6};
inline constexpr Rgb darkFocus{0xc8, 0xb6, 0xff};

// `text` (a style sheet or page of page/) with its {{serviceDark}}-style places filled with
// these colours: the files name them, this header alone says what they are.
inline std::string inDarkColours(std::string_view text) {
  const std::string values[] = {serviceDark.css(), darkText.css(),   darkQuietText.css(),
                                darkLine.css(),    darkAccent.css(), darkAccentHover.css(),
                                darkFocus.css()};
  return filled(text, {{"dark", values[0]},
                       {"darkText", values[1]},
                       {"darkQuietText", values[2]},
                       {"darkLine", values[3]},
                       {"darkAccent", values[4]},
                       {"darkAccentHover", values[5]},
                       {"darkFocus", values[6]}});
}

}  // namespace torvel::platform::gtk
