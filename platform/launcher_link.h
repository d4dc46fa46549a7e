// The link through which the program controls its own launcher window.
#pragma once

#include "async/async.h"

namespace torvel::platform {

class LauncherLink {
 public:
  virtual ~LauncherLink() = default;
  // Binds the link to the launcher window; completes once it can hide and close it.
  virtual async::Future<void> bind() = 0;
  // Both are requests: nothing waits for them, and they do nothing once the launcher has gone.
  virtual void hide() = 0;
  virtual void close() = 0;
};

}  // namespace torvel::platform
