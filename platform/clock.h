#pragma once

#include <chrono>

#include "async/async.h"

namespace torvel::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Completes after `delay`, from the event loop; other events run meanwhile.
  virtual async::Future<void> sleep(std::chrono::milliseconds delay) = 0;
};

}  // namespace torvel::platform
