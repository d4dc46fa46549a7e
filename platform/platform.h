// Everything the application needs from its host, as interfaces.
#pragma once

#include "platform/clock.h"
#include "platform/launcher_link.h"
#include "platform/ui.h"
#include "platform/web_view_window.h"

namespace torvel::platform {

struct Platform {
  Toolkit& toolkit;
  LauncherLink& launcher;
  WebViewWindows& webViewWindows;
  Clock& clock;
};

}  // namespace torvel::platform
