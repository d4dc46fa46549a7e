// The web-view window component: separate top-level windows that host an embedded browser.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "async/async.h"

namespace torvel::platform {

enum class Appearance { light, dark };

// What a web-view window is created with.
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

// A handle to one web-view window. Requests made after the window has closed do nothing, so a
// sequence holding a handle never touches a window that has gone.
class WebViewWindow {
 public:
  virtual ~WebViewWindow() = default;
  virtual void setAppearance(Appearance appearance) = 0;
  // Loads the service's front-end at `address`: from then on its site, and the one it lands on
  // after redirects, are the service's, for this window and every other.
  virtual void loadService(std::string_view address) = 0;
  // Runs `source` in the service's pages of every window: in this window's current page if it
  // is one, and at the start of every one loaded after it in any window, so that a reload or a
  // window the page opens does not escape it. Other sites' pages are left as they are. The
  // outcome is not reported.
  virtual void runScriptInEveryWindow(std::string_view source) = 0;
  // `action` runs once, from the event loop, when the window has closed for any reason. If it
  // has closed already, it runs on the next turn of the loop.
  virtual void onClosed(std::function<void()> action) = 0;
};

class WebViewWindows {
 public:
  virtual ~WebViewWindows() = default;
  // Opens a new top-level window; the future yields its handle once the window is up, or an
  // error if it could not be made.
  virtual async::Future<std::shared_ptr<WebViewWindow>> create(
      const ServiceWindowSettings& settings) = 0;
  // Gets ready for a create() with `settings` that may come soon, so that it has less to do
  // then: nothing is shown and nothing is asked of the network. A component may ignore it.
  virtual void prepare(const ServiceWindowSettings& settings) { (void)settings; }
};

}  // namespace torvel::platform
