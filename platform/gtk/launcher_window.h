// The launcher window and the screen it shows: the picture covering the window and the one
// button over it, in the toolkit's light theme whatever the desktop's.
#pragma once

#include <gtkmm.h>

#include <string>

#include "platform/ui.h"

namespace torvel::platform::gtk {

class LauncherWindow {
 public:
  // Makes the window, in `app`, not shown yet; `onClose` runs when the viewer closes it, and
  // the window stays until the application ends.
  LauncherWindow(const Glib::RefPtr<Gtk::Application>& app, std::function<void()> onClose);
  LauncherWindow(const LauncherWindow&) = delete;
  LauncherWindow& operator=(const LauncherWindow&) = delete;

  // Builds the screen `shell` describes and shows the window.
  void show(const AppShell& shell);

  // The window while it is open, shown or hidden: null once the application is ending.
  Gtk::Window* windowWhileOpen() { return retired ? nullptr : &window; }
  // Hides it for good: from now on it is no longer open.
  void retire();
  // Opens it again, shown, after retire(), for a run that starts over.
  void reopen(const Glib::RefPtr<Gtk::Application>& app);
  // Hides it, letting go of what only a shown window needs.
  void hide();
  bool shown() const { return !retired && window.get_visible(); }

 private:
  Gtk::Widget* buildPage(const Page& page);
  void dropPicture();
  void restorePicture();

  Gtk::Window window;
  Gtk::Picture* picture = nullptr;
  std::string pictureName;
  bool retired = false;
};

}  // namespace torvel::platform::gtk
