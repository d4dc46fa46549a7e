// The settings the service window is created with.
#pragma once

#include <string>
#include <string_view>

#include "platform/web_view_window.h"

namespace torvel::handoff {

enum class HostOs { linux_, windows, macOS, other };

constexpr HostOs thisHostOs() {
#if defined(__APPLE__)
  return HostOs::macOS;
#elif defined(_WIN32)
  return HostOs::windows;
#elif defined(__linux__)
  return HostOs::linux_;
#else
  return HostOs::other;
#endif
}

// The web-view window component's settings, filled by the hand-off.
using platform::ServiceWindowSettings;

inline constexpr int serviceWindowWidth = 1280;
inline constexpr int serviceWindowHeight = 720;
inline constexpr std::string_view serviceWindowTitle = "TORVEL";
// The profile's folder keeps the name the Windows build's WebView2 backend gives it, which earlier
// releases and the other platforms' builds use too: the viewer's profile stays where it has
// always been, and its layout is one on every platform. Renaming it would sign every viewer out.
inline constexpr std::string_view userDataFolderName = "webview_window_WebView2";

// macOS draws its window buttons inside the title-bar area, so the page starts lower there.
constexpr int titleBarTopPaddingFor(HostOs os) {
  return os == HostOs::macOS ? 20 : 0;
}

ServiceWindowSettings fillServiceWindowSettings(HostOs os = thisHostOs());

}  // namespace torvel::handoff
