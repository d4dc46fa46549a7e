#include "app/my_app.h"

#include "handoff/hand_off.h"

namespace torvel::app {

namespace {

constexpr platform::Color white{255, 255, 255, 255};

class MyAppState : public platform::ComponentState {
 public:
  explicit MyAppState(platform::Platform& platform) : platform(platform) {}

  platform::AppShell build() override {
    return platform::AppShell{
        .title = "",
        .themeMode = platform::ThemeMode::system,
        .hasDarkTheme = false,
        .supportedLocales = {"en-US"},
        .home = launcherScreen(),
    };
  }

 private:
  platform::Page launcherScreen() {
    return platform::Page{
        .background = {.asset = "images/splash.png",
                       .fit = platform::ContentFit::cover,
                       .centred = true,
                       .opacity = 1.0},
        .button = {.label = "Смотреть сейчас",
                   .labelColor = white,
                   .fontSize = 32,
                   .bottomMargin = 32,
                   .enabled = true,
                   .autofocus = false,
                   .clipContent = false,
                   // The screen neither waits for the hand-off nor looks at how it ended.
                   .onPressed = [this] { platform.toolkit.spawn(onTap()); }},
    };
  }

  async::Task<void> onTap() {
    return handoff::handOff(platform.webViewWindows, platform.launcher, platform.clock);
  }

  platform::Platform& platform;
};

}  // namespace

std::unique_ptr<platform::ComponentState> MyApp::createState() {
  return std::make_unique<MyAppState>(platform);
}

async::Task<void> startUp(platform::Platform& platform) {
  platform.toolkit.requireInitialized();
  co_await platform.launcher.bind();
  platform.toolkit.runApp(std::make_unique<MyApp>(platform));
  // The viewer came to watch: most starts end in a click on the button.
  handoff::prepareHandOff(platform.webViewWindows);
}

}  // namespace torvel::app
