// How a run of the program ends: every window off the screen at once, the pages kept a moment
// to write out what they stored, then closed; and then the program quits, or shows its
// launcher again when the viewer started it once more meanwhile.
#pragma once

#include <chrono>

#include "async/async.h"
#include "platform/clock.h"

namespace torvel::app {

// What the ending asks of the host.
class EndingHost {
 public:
  virtual ~EndingHost() = default;
  // No new windows, every window hidden, the launcher retired.
  virtual void takeWindowsAway() = 0;
  // Whether the engine has started: only then are there pages to keep and close.
  virtual bool engineStarted() const = 0;
  // Whether a page was opened (a service window made) since the pages were last closed: only
  // then may one still be writing out what it stored.
  virtual bool pagesOpened() const = 0;
  // Whether every page process has got past starting: one cut off half-way logs criticals.
  virtual bool pagesStarted() const = 0;
  virtual void closePages() = 0;
  // Keeps the application running while its last windows go, and lets it go again.
  virtual void keepRunning() = 0;
  virtual void letRunningGo() = 0;
  virtual void quit() = 0;
  // Shows the launcher again, in place of quitting.
  virtual void startOver() = 0;
};

enum class EndCause {
  closed,  // the viewer closed the launcher or the last service window
  failed,  // the start-up failed
  signal,  // SIGTERM, SIGINT or SIGHUP: a logout, Ctrl+C, kill
};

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

class Ending {
 public:
  // `keepPages`: how long the pages stay, out of sight, to write out what they stored.
  Ending(EndingHost& host, platform::Clock& clock, async::Scope& scope,
         std::chrono::milliseconds keepPages)
      : host(host), clock(clock), scope(scope), keepPages(keepPages) {}

  // Ends the run. While it is ending already, only a signal or a failure still counts: it
  // makes the ending final, whatever start came meanwhile.
  void end(EndCause cause);
  // The program was started again. While the run is ending, its launcher is shown again
  // afterwards, unless the ending is final; returns whether the start was taken so.
  bool startedAgain();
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

}  // namespace torvel::app
