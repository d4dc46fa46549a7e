// The program's own texts (the error page, the frozen page's notice, the site bar) say each
// thing in Russian first and in English after it, laid out left to right whatever the desktop's
// language: the service's viewers read Russian, and the English is there for everyone else.
// The engine's own texts (menus, dialogs) follow the viewer's language instead.
#pragma once

#include <string>

namespace torvel::platform::gtk {

// One text of the program's, in both its languages.
struct TwoLanguages {
  const char* russian;
  const char* english;
};

// Both on one line, as a button or a short label has them: "Russian · English".
inline std::string oneLine(const TwoLanguages& text) {
  return std::string(text.russian) + " · " + text.english;
}

// Where the two stand on lines of their own, the style class that marks the English one, in
// the service windows' style sheet (page/service_window.css) and the error page's
// (page/error.html) alike: it is the quieter of the two.
inline constexpr const char* englishClass = "english";

}  // namespace torvel::platform::gtk
