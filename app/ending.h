// How a run of the program ends: every window off the screen at once, the pages kept a moment
// to write out what they stored, then closed; and then the program quits, or shows its
// launcher again when the viewer started it once more meanwhile.
#pragma once

#include <chrono>
#include <memory>

#include "async/async.h"
#include "platform/clock.h"
#include "platform/ending.h"

namespace torvel::app {

// The host's side of the ending and why a run ends, named here too for the ending's users.
using platform::EndCause;
using platform::EndingHost;

// While the run ends: how often it looks whether every page has started, and for how long at
// most it waits for that.
inline constexpr std::chrono::milliseconds pagePoll{50};
inline constexpr std::chrono::milliseconds pageStartWait{5000};
// A page process goes on setting itself up a moment after its first page has started (its
// accessibility connection, say); one the ending had to wait for gets this long besides.
inline constexpr std::chrono::milliseconds pageSettle{500};
// Once the pages are closed, the engine's processes get this long to see them go and end in
// order: ended at once, a page process still starting up finds its connections cut and logs
// criticals.
inline constexpr std::chrono::milliseconds shutdownGrace{300};

class Ending final : public platform::Ending {
 public:
  // `keepPages`: how long the pages stay, out of sight, to write out what they stored.
  Ending(EndingHost& host, platform::Clock& clock, async::Scope& scope,
         std::chrono::milliseconds keepPages)
      : host(host), clock(clock), scope(scope), keepPages(keepPages) {}

  void end(EndCause cause) override;
  bool startedAgain() override;
  bool ending() const { return state != State::running; }

 private:
  async::Task<void> finish();

  enum class State { running, ending, endingThenStartOver, endingFinal };
  EndingHost& host;
  platform::Clock& clock;
  async::Scope& scope;
  const std::chrono::milliseconds keepPages;
  State state = State::running;
};

// The host's way to make this ending (platform::MakeEnding), handed to it by main().
std::unique_ptr<platform::Ending> makeEnding(EndingHost& host, platform::Clock& clock,
                                             async::Scope& scope,
                                             std::chrono::milliseconds keepPages);

}  // namespace torvel::app
