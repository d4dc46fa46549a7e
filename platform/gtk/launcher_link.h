// The window-management link: controls the launcher window on the program's behalf.
#pragma once

#include <functional>

#include "platform/gtk/glib_handles.h"
#include "platform/window_manager.h"

namespace torvel::platform::gtk {

class LauncherWindow;

class LauncherLink : public WindowManager {
 public:
  // `launcher` gives the launcher window while it is open, else null.
  explicit LauncherLink(std::function<LauncherWindow*()> launcher)
      : launcher(std::move(launcher)) {}

  async::Future<void> ensureInitialized() override;
  void hide() override;
  void close() override;

 private:
  std::function<LauncherWindow*()> launcher;
  Timer pendingHide;
};

}  // namespace torvel::platform::gtk
