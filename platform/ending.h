// How a run of the program ends, as the host sees it: the host says why and when the program
// was started again, and does what the ending asks of it; the application decides the order
// and the timing (app/ending.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "async/async.h"
#include "platform/clock.h"

namespace torvel::platform {

enum class EndCause {
  closed,  // the viewer closed the launcher or the last service window
  failed,  // the start-up failed
  signal,  // SIGTERM, SIGINT or SIGHUP: a logout, Ctrl+C, kill
};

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

// What the host tells the ending.
class Ending {
 public:
  virtual ~Ending() = default;
  // Ends the run. While it is ending already, only a signal or a failure still counts: it
  // makes the ending final, whatever start came meanwhile.
  virtual void end(EndCause cause) = 0;
  // The program was started again. While the run is ending, its launcher is shown again
  // afterwards, unless the ending is final; returns whether the start was taken so.
  virtual bool startedAgain() = 0;
};

// Makes the ending once the host is up: `scope` runs its sequences and is the host's, and
// `keepPages` is how long the pages stay, out of sight, to write out what they stored.
using MakeEnding = std::function<std::unique_ptr<Ending>(
    EndingHost& host, Clock& clock, async::Scope& scope, std::chrono::milliseconds keepPages)>;

}  // namespace torvel::platform
