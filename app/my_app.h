// The root component of the launcher and the start-up sequence that runs it.
#pragma once

#include <memory>

#include "async/async.h"
#include "platform/platform.h"

namespace torvel::app {

class MyApp : public platform::StatefulComponent {
 public:
  // The platform is how the button reaches the hand-off's windows, link and clock.
  explicit MyApp(platform::Platform& platform) : platform(platform) {}
  std::unique_ptr<platform::ComponentState> createState() override;

 private:
  platform::Platform& platform;
};

// Brings the toolkit up, waits for the launcher-window link, then attaches `MyApp`.
async::Task<void> startUp(platform::Platform& platform);

}  // namespace torvel::app
