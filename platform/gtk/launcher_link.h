// The launcher link: hides and closes the launcher window on the program's behalf.
#pragma once

#include <functional>

#include "platform/gtk/glib_handles.h"
#include "platform/launcher_link.h"

namespace torvel::platform::gtk {

class LauncherWindow;

class GtkLauncherLink : public LauncherLink {
 public:
  // `launcher` gives the launcher window while it is open, else null.
  explicit GtkLauncherLink(std::function<LauncherWindow*()> launcher)
      : launcher(std::move(launcher)) {}

  async::Future<void> bind() override;
  void hide() override;
  void close() override;

 private:
  std::function<LauncherWindow*()> launcher;
  Timer pendingHide;
};

}  // namespace torvel::platform::gtk
