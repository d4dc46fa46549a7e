// The settings the service window is created with.
#pragma once

#include <string>
#include <string_view>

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

struct ServiceWindowSettings {
  int width = 0;  // logical pixels
  int height = 0;
  std::string title;
  int titleBarHeight = 0;
  int titleBarTopPadding = 0;
  // Name of the folder in which the embedded browser keeps its profile between runs.
  std::string userDataFolder;

  bool operator==(const ServiceWindowSettings&) const = default;
};

inline constexpr int serviceWindowWidth = 1280;
inline constexpr int serviceWindowHeight = 720;
inline constexpr std::string_view serviceWindowTitle = "TORVEL";
inline constexpr std::string_view userDataFolderName = "webview_window_WebView2";

// macOS draws its window buttons inside the title-bar area, so the page starts lower there.
constexpr int titleBarTopPaddingFor(HostOs os) {
  return os == HostOs::macOS ? 20 : 0;
}

ServiceWindowSettings fillServiceWindowSettings(HostOs os = thisHostOs());

}  // namespace torvel::handoff
