// The UI toolkit as the application sees it: a declarative description of the launcher shell,
// the root component that builds it, and the toolkit that shows it and runs detached sequences.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/async.h"

namespace torvel::platform {

struct Color {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Color&) const = default;
};

enum class ThemeMode { system, light, dark };
enum class ContentFit { cover, contain, fill };

// A picture painted as the background of a box that fills the page.
struct BackgroundPicture {
  std::string asset;
  ContentFit fit = ContentFit::cover;
  bool centred = true;
  double opacity = 1.0;
  bool operator==(const BackgroundPicture&) const = default;
};

// A flat text button (no fill, no border) centred at the bottom of the page.
struct BottomTextButton {
  std::string label;
  Color labelColor;
  double fontSize = 0;   // logical pixels
  int bottomMargin = 0;  // logical pixels between the button and the page's bottom edge
  bool enabled = true;
  bool autofocus = false;
  bool clipContent = false;
  std::function<void()> onPressed;

  bool operator==(const BottomTextButton& o) const {
    // Handlers have no identity worth comparing; the tree's look and behaviour are the fields.
    return label == o.label && labelColor == o.labelColor && fontSize == o.fontSize &&
           bottomMargin == o.bottomMargin && enabled == o.enabled && autofocus == o.autofocus &&
           clipContent == o.clipContent &&
           static_cast<bool>(onPressed) == static_cast<bool>(o.onPressed);
  }
};

struct Page {
  BackgroundPicture background;
  BottomTextButton button;
  bool operator==(const Page&) const = default;
};

struct AppShell {
  std::string title;
  ThemeMode themeMode = ThemeMode::system;
  bool hasDarkTheme = false;  // with no dark theme given, the light one is used in every mode
  std::vector<std::string> supportedLocales;
  Page home;
  bool operator==(const AppShell&) const = default;
};

class ComponentState {
 public:
  virtual ~ComponentState() = default;
  virtual AppShell build() = 0;
};

class StatefulComponent {
 public:
  virtual ~StatefulComponent() = default;
  virtual std::unique_ptr<ComponentState> createState() = 0;
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // Makes sure the binding to the host is up, so the host can be called before the first frame:
  // throws where it is not.
  virtual void requireInitialized() = 0;
  // Attaches `root` to the launcher window: the toolkit has it make its state, then build.
  virtual void runApp(std::unique_ptr<StatefulComponent> root) = 0;
  // Runs a sequence that nobody awaits; an error it ends with goes to the toolkit's handler for
  // uncaught asynchronous errors.
  virtual void spawn(async::Task<void> sequence) = 0;
};

}  // namespace torvel::platform
