// Scheduler and clock on the GLib main loop.
#pragma once

#include "async/async.h"
#include "platform/clock.h"

namespace torvel::platform::gtk {

class GlibScheduler : public async::Scheduler {
 public:
  void post(std::function<void()> work) override;
};

class GlibClock : public Clock {
 public:
  async::Future<void> sleep(std::chrono::milliseconds delay) override;
};

}  // namespace torvel::platform::gtk
