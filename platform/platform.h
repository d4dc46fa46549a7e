// Everything the application needs from its host, as interfaces.
#pragma once

#include "platform/clock.h"
#include "platform/ui.h"
#include "platform/web_view_window.h"
#include "platform/window_manager.h"

namespace torvel::platform {

struct Platform {
  Toolkit& toolkit;
  WindowManager& windowManager;
  WebViewWindows& webViewWindows;
  Clock& clock;
};

}  // namespace torvel::platform
