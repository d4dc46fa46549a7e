// What the launcher button does: open the service front-end in its own window, hide the
// launcher shortly after, and end the application when the service window closes.
#pragma once

#include <chrono>
#include <string_view>

#include "async/async.h"
#include "platform/platform.h"

namespace torvel::handoff {

inline constexpr std::chrono::milliseconds handOffDelay = std::chrono::seconds(2);

// The service front-end, fixed when the program is built.
extern const std::string_view frontEndAddress;

// Runs in the service window's page once the hand-off is done.
extern const std::string_view devToolsGuardScript;

// Lets the web-view window component get ready for the window a hand-off opens, before the
// viewer asks for it.
void prepareHandOff(platform::WebViewWindows& windows);

async::Task<void> handOff(platform::WebViewWindows& windows, platform::LauncherLink& launcher,
                          platform::Clock& clock);

}  // namespace torvel::handoff
