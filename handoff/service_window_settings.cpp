/*
 * Fills the service window's settings from the header's constants; only the top padding varies
 * with `os`, 20 on macOS and 0 elsewhere.
 */
#include "handoff/service_window_settings.h"

namespace torvel::handoff {

ServiceWindowSettings fillServiceWindowSettings(HostOs os) {
  return ServiceWindowSettings{
      .width = serviceWindowWidth,
      .height = serviceWindowHeight,
      .title = std::string(serviceWindowTitle),
      .titleBarHeight = 0,
      .titleBarTopPadding = titleBarTopPaddingFor(os),
      .userDataFolder = std::string(userDataFolderName),
  };
}

}  // namespace torvel::handoff
