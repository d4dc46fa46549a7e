// The GTK 4 / WebKitGTK host. This header names no toolkit type, so the entry point can use it.
#pragma once

#include <functional>

#include "async/async.h"
#include "platform/ending.h"
#include "platform/platform.h"

namespace torvel::platform::gtk {

using StartUp = std::function<async::Task<void>(Platform&)>;

// Runs the application until its launcher window has closed; returns the exit status.
// `makeEnding` makes what decides how the run ends, from the host's side of it.
int runHost(const StartUp& startUp, const MakeEnding& makeEnding);

}  // namespace torvel::platform::gtk
