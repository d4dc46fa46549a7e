#include "app/ending.h"

namespace torvel::app {

void Ending::end(EndCause cause) {
  const bool final = cause != EndCause::closed;
  switch (state) {
    case State::running:
      state = final ? State::endingFinal : State::ending;
      scope.spawn(finish());
      return;
    case State::ending:
    case State::endingThenStartOver:
      if (final) {
        state = State::endingFinal;
      }
      return;
    case State::endingFinal:
      return;
  }
}

bool Ending::startedAgain() {
  switch (state) {
    case State::running:
      return false;
    case State::ending:
      state = State::endingThenStartOver;
      return true;
    case State::endingThenStartOver:
    case State::endingFinal:
      return true;
  }
  return false;
}

async::Task<void> Ending::finish() {
  host.takeWindowsAway();
  const bool held = host.engineStarted();
  if (held) {
    // Otherwise the application ends by itself the moment its last window is destroyed (a
    // hidden launcher does not count), before the engine is done.
    host.keepRunning();
    // The engine may be up with no page opened (prepared ahead of a click that never came):
    // nothing to write out then, and nothing to wait for but a page process still starting.
    const bool opened = host.pagesOpened();
    if (opened) {
      co_await clock.sleep(keepPages);
    }
    auto waited = std::chrono::milliseconds{0};
    for (; !host.pagesStarted() && waited < pageStartWait; waited += pagePoll) {
      co_await clock.sleep(pagePoll);
    }
    if (waited > std::chrono::milliseconds{0}) {
      co_await clock.sleep(pageSettle);
    }
    host.closePages();
    if (opened || waited > std::chrono::milliseconds{0}) {
      co_await clock.sleep(shutdownGrace);
    }
  }
  if (state == State::endingThenStartOver) {
    state = State::running;
    host.startOver();
  } else {
    host.quit();
  }
  if (held) {
    host.letRunningGo();
  }
}

std::unique_ptr<platform::Ending> makeEnding(EndingHost& host, platform::Clock& clock,
                                             async::Scope& scope,
                                             std::chrono::milliseconds keepPages) {
  return std::make_unique<Ending>(host, clock, scope, keepPages);
}

}  // namespace torvel::app
